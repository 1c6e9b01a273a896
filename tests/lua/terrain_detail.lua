-- The terrain detail script functions on the sample's field (the detail layer "field" of
-- scenes/terrain.y3d, made by scripts/make-terrain.py): 2 channels over a 256 x 256 map of
-- 2 m pixels, no type index. Areas are given in the terrain's local units.

local scene = loadY3DFile("scenes/terrain.y3d", true)
local terrain = getChild(scene, "terrain")
local field = getChild(terrain, "field")

-- Three small areas far apart, and one that covers them all.
local Areas = {
    { -100, -100, 4, 0, 0, 4 },
    { 0, 40, 4, 0, 0, 4 },
    { 100, -60, 4, 0, 0, 4 },
}
local All = { -200, -200, 400, 0, 0, 400 }

local function area(a, ...)
    return a[1], a[2], a[3], a[4], a[5], a[6], ...
end

local function clearField()
    setDensityCompareParams(field, "between", 0, 3, 0, 0)
    setDensityParallelogram(field, area(All, 0, 2, 0))
end

test("the layer's map and settings", function()
    assertTrue(field ~= 0)
    assertEquals(256, getDensityMapSize(field))
    assertEquals(2, getTerrainDetailNumChannels(field))
    assertEquals(120, getTerrainDetailViewDistance(field))
    assertEquals("field_density.png", getDensityMapFileName(field))
    assertEquals(nil, getDensityMapSize(terrain))
end)

test("compare operators", function()
    clearField()
    for i, a in ipairs(Areas) do
        setDensityParallelogram(field, area(a, 0, 2, i))
    end
    local cases = {
        { "greater", 1, nil, { false, true, true } },
        { "between", 2, nil, { false, true, true } },
        { "between", 1, 2, { true, true, false } },
        { "equal", 3, nil, { false, false, true } },
    }
    for _, c in ipairs(cases) do
        setDensityCompareParams(field, c[1], c[2], c[3], 0, 0)
        for i, a in ipairs(Areas) do
            local sum, passed, total = getDensityParallelogram(field, area(a, 0, 2))
            assertTrue(total > 0)
            assertEquals(c[4][i] and total or 0, passed, c[1] .. " " .. c[2] .. " area " .. i)
            assertEquals(c[4][i] and total * i or 0, sum)
        end
    end
    -- A lower bound above every value: nothing passes, the area still counts.
    setDensityCompareParams(field, "greater", 5, nil, 0, 0)
    local sum, passed, total = getDensityParallelogram(field, area(Areas[3], 0, 2))
    assertEquals(0, sum)
    assertEquals(0, passed)
    assertEquals(getDensityParallelogramArea(field, area(Areas[3])), total)
    -- Include and exclude bits.
    setDensityCompareParams(field, "between", 0, 3, 2, 1)
    assertEquals(select(3, getDensityParallelogram(field, area(Areas[2], 0, 2))),
                 select(2, getDensityParallelogram(field, area(Areas[2], 0, 2))))
    assertEquals(0, select(2, getDensityParallelogram(field, area(Areas[3], 0, 2))))
end)

test("adding clamps and reports the change", function()
    clearField()
    setDensityParallelogram(field, area(Areas[1], 0, 2, 3))
    local sum, written, change, total = addDensityParallelogram(field, area(Areas[1], 0, 2, -5))
    assertEquals(3 * total, sum)
    assertEquals(total, written)
    assertEquals(-3 * total, change)
    assertEquals(0, select(1, getDensityParallelogram(field, area(Areas[1], 0, 2))))
    sum, written, change = addDensityParallelogram(field, area(Areas[1], 0, 1, 7))
    assertEquals(total, change)
    assertEquals(total, select(1, getDensityParallelogram(field, area(Areas[1], 0, 2))))
    -- The return shift is added before summing; negative values add nothing.
    setDensityReturnValueShift(field, 2)
    assertEquals(3 * total, select(1, getDensityParallelogram(field, area(Areas[1], 0, 2))))
    setDensityReturnValueShift(field, -5)
    assertEquals(0, select(1, getDensityParallelogram(field, area(Areas[1], 0, 2))))
    setDensityReturnValueShift(field, 0)
end)

test("channels outside the layer and missing masks give zeros", function()
    clearField()
    setDensityParallelogram(field, area(Areas[2], 0, 2, 2))
    local sum, passed, total = getDensityParallelogram(field, area(Areas[2], 1, 2))
    assertEquals(0, total)
    assertEquals(0, select(2, setDensityParallelogram(field, area(Areas[2], 2, 1, 1))))
    sum, passed, total = getDensityMaskedParallelogram(field, area(Areas[2], 0, 2, field + 100000, 0, 1))
    assertEquals(0, sum)
    assertEquals(0, passed)
    assertEquals(0, total)
    assertEquals(0, select(3, getDensityMaskedParallelogram(field, area(Areas[2], 0, 2, terrain, 0, 1))))
    assertEquals(0, select(3, getDensityMaskedParallelogram(field, area(Areas[2], 0, 2, field, 1, 2))))
    local written, second = setTypeIndexMaskedParallelogram(field, area(Areas[2], field, 0, 2))
    assertEquals(0, written)
    assertEquals(0, second)
    assertEquals(0, getDensityRegion(field, 0, 0, 10, 10, 2, 1))
end)

test("masked operations follow the mask's values", function()
    clearField()
    setDensityParallelogram(field, area(Areas[2], 1, 1, 1)) -- the mask: channel 1
    setDensityMaskParams(field, "equal", 1, nil, 0, 0)
    local sum, passed, total = getDensityMaskedParallelogram(field, area(Areas[2], 0, 1, field, 1, 1))
    assertEquals(total, passed)
    local _, written = setDensityMaskedParallelogram(field, area(All, 0, 1, field, 1, 1, 1))
    assertEquals(total, written)
    local _, addWritten, change = addDensityMaskedParallelogram(field, area(All, 0, 1, field, 1, 1, -1))
    assertEquals(total, addWritten)
    assertEquals(-total, change)
end)

test("regions in pixels and in world units", function()
    clearField()
    setDensityParallelogram(field, area(Areas[3], 0, 2, 3))
    local world = getDensityRegionWorld(field, Areas[3][1], Areas[3][2], 4, 4, 0, 2)
    -- World x maps to pixels by (x + 256) / 2.
    local pixels = getDensityRegion(field, (Areas[3][1] + 256) / 2, (Areas[3][2] + 256) / 2, 2, 2, 0, 2)
    assertEquals(12, world)
    assertEquals(12, pixels)
end)

test("density through streams", function()
    clearField()
    setDensityParallelogram(field, area(Areas[1], 0, 2, 2))
    local expected = getDensityRegion(field, 0, 0, 256, 256, 0, 2)
    local s = createStream()
    writeDensityDataToStream(field, s)
    assertTrue(streamGetWriteOffset(s) > 32)
    setDensityParallelogram(field, area(Areas[2], 0, 2, 3))
    readDensityDataFromStream(field, s)
    assertEquals(expected, getDensityRegion(field, 0, 0, 256, 256, 0, 2))
    -- A stream that announces more bytes than it holds changes nothing.
    local short = createStream()
    streamWriteInt32(short, 1000)
    streamWriteInt32(short, 0)
    setDensityParallelogram(field, area(Areas[2], 0, 2, 3))
    local changed = getDensityRegion(field, 0, 0, 256, 256, 0, 2)
    readDensityDataFromStream(field, short)
    assertEquals(changed, getDensityRegion(field, 0, 0, 256, 256, 0, 2))
    -- Ids that name no stream do nothing.
    readDensityDataFromStream(field, field)
    writeDensityDataToStream(field, 0)
    delete(s)
    delete(short)
end)

test("density read back by a second layer over its own map", function()
    -- The second field loads its map from a saved copy in the terrain load directory.
    clearField()
    local folder = getUserProfileAppPath() .. "secondField/"
    createFolder(folder)
    saveDensityMapToFile(field, folder .. "field_density.png")
    setTerrainLoadDirectory(folder)
    local scene = loadY3DFile("scenes/terrain.y3d", true)
    setTerrainLoadDirectory("")
    local second = getChild(getChild(scene, "terrain"), "field")
    assertTrue(second ~= 0 and second ~= field)
    assertEquals("field_density.brle", getDensityMapFileName(second))
    setDensityCompareParams(second, "between", 0, 3, 0, 0)
    for i, a in ipairs(Areas) do
        setDensityParallelogram(field, area(a, 0, 2, i))
    end
    assertEquals(0, getDensityRegion(second, 0, 0, 256, 256, 0, 2))
    local s = createStream()
    writeDensityDataToStream(field, s)
    setDensityParallelogram(second, area(All, 0, 2, 3))
    readDensityDataFromStream(second, s)
    for _, a in ipairs(Areas) do
        assertEquals((getDensityParallelogram(field, area(a, 0, 2))),
            (getDensityParallelogram(second, area(a, 0, 2))))
    end
    assertEquals(getDensityRegion(field, 0, 0, 256, 256, 0, 2), getDensityRegion(second, 0, 0, 256, 256, 0, 2))
    -- The maps stay apart.
    setDensityParallelogram(second, area(Areas[1], 0, 2, 0))
    assertEquals(4, getDensityRegionWorld(field, Areas[1][1], Areas[1][2], 4, 4, 0, 2))
    delete(s)
    delete(scene)
end)

test("saving the map stays in the program's folders", function()
    takeLog()
    saveDensityMapToFile(field, "/tmp/outside/field")
    assertTrue(takeLog():find("^Error: Refusing to save a density map outside") ~= nil)
    saveDensityMapToFile(field, "../field")
    assertTrue(takeLog():find("^Error: Refusing") ~= nil)
    saveDensityMapToFile(field, "saved_field.png")
    assertEquals("", takeLog())
end)

test("updaters", function()
    takeLog()
    assertEquals(0, createTerrainDetailUpdater("bad", terrain, 0, 2, 0, 3, -1, 0, 0, 0, 100))
    assertEquals("Error: invalid terrain detail with id " .. terrain .. "\n", takeLog())
    clearField()
    setDensityParallelogram(field, area(Areas[1], 0, 2, 3))
    local total = select(3, getDensityParallelogram(field, area(Areas[1], 0, 2)))
    local updater = createTerrainDetailUpdater("dry", field, 0, 2, 0, 3, -1, 0, 0, 0, 100.0)
    assertTrue(updater ~= nil and updater ~= 0)
    setUpdateMinMaxValue(updater, 16, 3, 3) -- ignored
    setUpdateMaskFromInfoLayer(updater, 0, "", 0, 1)
    setUpdateMaskFromInfoLayer(updater, terrain, "soil", 0, 1)
    assertEquals("Error: failed to find update mask info layer 'soil'\n", takeLog())
    setUpdateMaskFromInfoLayer(updater, field, "soil", 0, 1)
    assertEquals("Error: invalid terrain id " .. field .. "\n", takeLog())
    -- The first pass starts after one cycle and takes about three quarters of it.
    for _ = 1, 20 do runUpdateables(10) end
    assertEquals(2 * total, select(1, getDensityParallelogram(field, area(Areas[1], 0, 2))))
    setUpdateMinMaxValue(updater, 0, 2, 3)
    for _ = 1, 10 do runUpdateables(10) end
    assertEquals(2 * total, select(1, getDensityParallelogram(field, area(Areas[1], 0, 2))))
    setUpdateDeltaValue(updater, 0)
    setUpdateCycleTime(updater, 50)
    delete(updater)
    runUpdateables(10)
end)
