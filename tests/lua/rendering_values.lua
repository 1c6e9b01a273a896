-- Scene-wide rendering values: fog and volume fog, distance coefficients, shadow quality,
-- ambient colour, the culling grids' extents and the foliage growing switch.

startEngine()
takeLog()

test("the shadow quality is 1.0 before any call", function()
    assertEquals(1, getShadowQuality())
end)

local function assertValues(expected, actual, what)
    assertEquals(#expected, #actual, what)
    for i, value in ipairs(expected) do
        assertNear(value, actual[i], 1e-6, what .. " value " .. i)
    end
end

test("fog modes are named exactly; the colour's fourth component becomes 0", function()
    local fog, volume = fogState()
    assertValues({ 0, 0, 1, 0, 0, 1, 1, 1, 1 }, fog, "default fog")
    assertValues({ 0, 0, 0, 0, 0, 1, 1, 1, 1 }, volume, "default volume fog")
    local modes = { { "linear", 1 }, { "exp", 2 }, { "exp2", 3 }, { "Linear", 0 }, { "EXP", 0 },
        { "exp3", 0 }, { "", 0 } }
    for _, case in ipairs(modes) do
        setFog(case[1], 10, 200, 0.5, 0.25, 0.125)
        assertValues({ case[2], 10, 200, 0, 0, 0.5, 0.25, 0.125, 0 }, fogState(), case[1])
        setVolumeFog(case[1], 0.01, 50, 12, 0.1, 0.2, 0.3)
        local _, volumeFog = fogState()
        assertValues({ case[2], 0.01, 50, 12, 0, 0.1, 0.2, 0.3, 0 }, volumeFog, case[1])
    end
    setFog(nil, 1, 2, 0, 0, 0)
    assertEquals(0, fogState()[1], "no mode text")
    setFog("linear", 0, 1, 1, 1, 1)
    setVolumeFog("off", 0, 0, 0, 1, 1, 1)
    assertEquals("", takeLog())
end)

test("coefficients are stored and returned unchecked", function()
    local pairs = {
        { setViewDistanceCoeff, getViewDistanceCoeff },
        { setLODDistanceCoeff, getLODDistanceCoeff },
        { setTerrainLODDistanceCoeff, getTerrainLODDistanceCoeff },
        { setFoliageViewDistanceCoeff, getFoliageViewDistanceCoeff },
        { setShadowQuality, getShadowQuality },
    }
    for i, pair in ipairs(pairs) do
        assertEquals(1, pair[2](), "default " .. i)
        pair[1](2.5)
        assertEquals(2.5, pair[2](), "stored " .. i)
        pair[1](-1)
        assertEquals(-1, pair[2](), "negative " .. i)
        pair[1](1)
    end
    setAmbientColor(0.1, 0.2, 0.3)
    setFoliageGrowingEnabled(false)
    setFoliageGrowingEnabled(true)
    assertEquals("", takeLog())
end)

test("culling grid sizes round up to a power of two of at most 128", function()
    setShapeCullingWorldProperties(-1024, 0, -1024, 1024, 256, 1024, 100)
    assertEquals(128, cullingGridResolution())
    assertEquals("", takeLog())
    setLightCullingWorldProperties(-1024, 0, -1024, 1024, 256, 1024, 200)
    local _, light = cullingGridResolution()
    assertEquals(128, light)
    assertEquals("Warning: invalid culling grid size 256. Maximum allowed is 128\n", takeLog())
    setAudioCullingWorldProperties(-10, 0, -10, 10, 5, 10, 3)
    local _, _, audio = cullingGridResolution()
    assertEquals(4, audio)
    setAudioCullingWorldProperties(-10, 0, -10, 10, 5, 10, 3)
    assertEquals("", takeLog())
end)

test("the same values twice rebuild the grid once", function()
    local _, _, before = cullingGridBuilds()
    setAudioCullingWorldProperties(-20, 0, -20, 20, 5, 20, 16)
    setAudioCullingWorldProperties(-20, 0, -20, 20, 5, 20, 16)
    setAudioCullingWorldProperties(-20, 0, -20, 20, 5, 20, 9) -- rounds up to the same 16
    local _, _, after = cullingGridBuilds()
    assertEquals(before + 1, after)
    setAudioCullingWorldProperties(-20, 1, -20, 20, 5, 20, 16) -- y extents count too
    _, _, after = cullingGridBuilds()
    assertEquals(before + 2, after)
end)

test("degenerate extents are refused and leave the grid as it was", function()
    setShapeCullingWorldProperties(-100, 0, -100, 100, 10, 100, 32)
    takeLog()
    local extents = {
        { 0, 0, -100, 0, 10, 100 },     -- no width in x
        { -100, 0, 100, 100, 10, -100 }, -- z reversed
        { 0 / 0, 0, -100, 100, 10, 100 }, -- NaN
    }
    for i, box in ipairs(extents) do
        local builds = cullingGridBuilds()
        setShapeCullingWorldProperties(box[1], box[2], box[3], box[4], box[5], box[6], 8)
        assertEquals(32, cullingGridResolution(), "case " .. i)
        assertEquals(builds, cullingGridBuilds(), "case " .. i)
        assertTrue(takeLog():find("Warning: ", 1, true) == 1, "case " .. i)
    end
end)
