-- Scene-wide rendering values: distance coefficients, shadow quality, ambient colour, the
-- culling grids' extents and the foliage growing switch.

startEngine()
takeLog()

test("the shadow quality is 1.0 before any call", function()
    assertEquals(1, getShadowQuality())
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

test("degenerate extents are refused and leave the grid as it was", function()
    setShapeCullingWorldProperties(-100, 0, -100, 100, 10, 100, 32)
    takeLog()
    local extents = {
        { 0, 0, -100, 0, 10, 100 },     -- no width in x
        { -100, 0, 100, 100, 10, -100 }, -- z reversed
        { 0 / 0, 0, -100, 100, 10, 100 }, -- NaN
    }
    for i, box in ipairs(extents) do
        setShapeCullingWorldProperties(box[1], box[2], box[3], box[4], box[5], box[6], 8)
        assertEquals(32, cullingGridResolution(), "case " .. i)
        assertTrue(takeLog():find("Warning: ", 1, true) == 1, "case " .. i)
    end
end)
