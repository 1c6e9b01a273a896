-- The foliage script functions on the sample's crop field (the layer "crops" of
-- scenes/terrain.y3d: 900 density pixels sown in state 0, four growth states, a cycle of
-- 20 s), its growth-state file in the profile folder, its growth data in streams, and the
-- foliage state overlay over it.

startEngine()
local profile = getUserProfileAppPath()
local scene = loadY3DFile("scenes/terrain.y3d", true)
local terrain = getChild(scene, "terrain")
local crops = getChild(terrain, "crops")
link(getRootNode(), scene)
takeLog()

-- Pixels of a square (the field by default) holding value (state + 1).
local function pixelsOf(layer, value, x, z, size)
    setDensityCompareParams(layer, "equal", value)
    local _, matched = getDensityParallelogram(layer, x or 30, z or 0, size or 60, 0, 0,
                                               size or 60, 0, 3)
    setDensityCompareParams(layer, "between", 0, 2147483647)
    return matched
end

test("the layer and its growth settings", function()
    assertTrue(crops ~= 0)
    assertEquals(80, getFoliageViewDistance(crops))
    assertEquals(80, getTerrainDetailViewDistance(crops))
    assertEquals(20000, getGrowthStateTime(crops))
    assertEquals(900, pixelsOf(crops, 1))
end)

test("crops grow one state per cycle while growth is on", function()
    setGrowthStateTime(crops, 1000)
    assertEquals(1000, getGrowthStateTime(crops))
    runUpdateables(1000)
    assertEquals(900, pixelsOf(crops, 2))
    setEnableGrowth(crops, false)
    runUpdateables(1000)
    assertEquals(900, pixelsOf(crops, 2))
    setEnableGrowth(crops, true)
    runUpdateables(1000)
    assertEquals(900, pixelsOf(crops, 3))
end)

-- The pass walks the 64 x 64 cells from the terrain's corner (-256, -256) in rows, 8.192
-- cells a millisecond. 200 ms before it, a square sown at the corner is reached within 30 %
-- of the cycle and skips that visit; one at the far corner grows.
test("a field sown just before the pass reaches it skips that visit", function()
    runUpdateables(800)
    setDensityParallelogram(crops, -250, -250, 8, 0, 0, 8, 0, 3, 1)
    setDensityParallelogram(crops, 240, 240, 8, 0, 0, 8, 0, 3, 1)
    local sown = pixelsOf(crops, 1, -250, -250, 8)
    assertTrue(sown > 0)
    assertEquals(sown, pixelsOf(crops, 1, 240, 240, 8))
    runUpdateables(200)
    runUpdateables(400)
    assertEquals(sown, pixelsOf(crops, 1, -250, -250, 8))
    assertEquals(sown, pixelsOf(crops, 2, 240, 240, 8))
    runUpdateables(600)
    assertEquals(sown, pixelsOf(crops, 2, -250, -250, 8))
    assertEquals(sown, pixelsOf(crops, 3, 240, 240, 8))
end)

test("the growth-state file lies in the profile folder", function()
    runUpdateables(400)
    assertTrue(saveGrowthStateToFile(crops, profile .. "growth.xml"))
    assertEquals("", takeLog())
    assertTrue(loadGrowthStateFromFile(crops, profile .. "growth.xml"))
    assertTrue(not saveGrowthStateToFile(crops, "/tmp/foliage-growth.xml"))
    assertTrue(string.find(takeLog(), "^Error: Can't write '/tmp/foliage%-growth.xml'") ~= nil)
    assertTrue(not loadGrowthStateFromFile(crops, profile .. "missing.xml"))
end)

test("growth data travels through streams", function()
    local stream = createStream()
    setGrowthStateTime(crops, 1500)
    writeGrowthDataToStream(crops, stream)
    setGrowthStateTime(crops, 1000)
    readGrowthDataFromStream(crops, stream)
    assertEquals(1500, getGrowthStateTime(crops))
    local update = createStream()
    writeGrowthUpdateDataToStream(crops, update)
    readGrowthUpdateDataFromStream(crops, update)
    -- Hostile data: a cycle time of 0 is refused.
    local hostile = createStream()
    streamWriteFloat32(hostile, 0)
    streamWriteFloat32(hostile, 10)
    streamWriteInt32(hostile, 0)
    streamWriteInt32(hostile, 1)
    readGrowthDataFromStream(crops, hostile)
    assertEquals(1500, getGrowthStateTime(crops))
    assertTrue(string.find(takeLog(), "^Warning: ") ~= nil)
end)

test("the foliage state overlay maps the growth states", function()
    local overlay = createFoliageStateOverlay("states")
    assertTrue(overlay ~= 0)
    assertTrue(getIsFoliageStateOverlayReady(overlay))
    setFoliageStateOverlayGrowthStateColor(overlay, crops, 3, 1, 0, 0)
    setFoliageStateOverlayFruitTypeColor(overlay, crops, 0, 1, 0)
    setFoliageStateOverlayFruitTypeColor(overlay, 999999, 0, 1, 0)
    generateFoliageStateOverlayGrowthStateColors(overlay)
    assertTrue(getIsFoliageStateOverlayReady(overlay))
    generateFoliageStateOverlayFruitTypeColors(overlay)
    resetFoliageStateOverlay(overlay)
    assertTrue(getIsFoliageStateOverlayReady(overlay))
    for _, side in ipairs({0, 8193, -1, -3.4e38, 3.4e38, 2^31, 2^63}) do
        assertEquals(0, createFoliageStateOverlay("none", side, 16))
        assertTrue(string.find(takeLog(), "^Error: createFoliageStateOverlay") ~= nil)
    end
    delete(overlay)
end)
