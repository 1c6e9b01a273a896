-- The script class BitVectorMap: creating, points and parallelograms, BRLE files and
-- streams (relative paths reach the host's temporary folder).

local function fillAll(map, first, count, value)
    return setBitVectorMapParallelogram(map, 0, 0, 1000, 0, 0, 1000, first, count, value)
end

test("a new map is empty and reads 0", function()
    local map = createBitVectorMap("empty")
    assertTrue(map > 0)
    local width, height = getBitVectorMapSize(map)
    assertEquals(0, width)
    assertEquals(0, height)
    assertEquals(0, getBitVectorMapNumChannels(map))
    assertEquals(0, getBitVectorMapPoint(map, 0, 0, 0, 1))
    assertEquals(0, getBitVectorMapParallelogram(map, 0, 0, 4, 0, 0, 4, 0, 1))
    assertEquals(0, setBitVectorMapParallelogram(map, 0, 0, 4, 0, 0, 4, 0, 1, 1))
    delete(map)
end)

test("maps filled with ones or zeros", function()
    local map = createBitVectorMap("filled")
    loadBitVectorMapNew(map, 4, 4, 3, true)
    local width, height = getBitVectorMapSize(map)
    assertEquals(4, width)
    assertEquals(4, height)
    assertEquals(3, getBitVectorMapNumChannels(map))
    for y = 0, 3 do
        for x = 0, 3 do
            assertEquals(7, getBitVectorMapPoint(map, x, y, 0, 3))
            assertEquals(1, getBitVectorMapPoint(map, x, y, 2, 1))
        end
    end
    loadBitVectorMapNew(map, 4, 4, 2, true)
    assertEquals(3, getBitVectorMapPoint(map, 3, 3, 0, 2))
    loadBitVectorMapNew(map, 4, 4, 2, false)
    assertEquals(0, getBitVectorMapPoint(map, 3, 3, 0, 2))
    delete(map)
end)

test("points outside the map read 0", function()
    local map = createBitVectorMap("outside")
    loadBitVectorMapNew(map, 5, 3, 4, true)
    assertEquals(15, getBitVectorMapPoint(map, 4, 2, 0, 4))
    assertEquals(0, getBitVectorMapPoint(map, -1, 0, 0, 4))
    assertEquals(0, getBitVectorMapPoint(map, 5, 0, 0, 4))
    assertEquals(0, getBitVectorMapPoint(map, 0, 3, 0, 4))
    assertEquals(0, getBitVectorMapPoint(map, 0, -1, 0, 4))
    delete(map)
end)

test("parallelograms cover every pixel they touch", function()
    local map = createBitVectorMap("area")
    loadBitVectorMapNew(map, 8, 8, 2, false)
    -- corner (0, 0), edges (2, 0) and (0, 1): 3 x 2 pixels with the offsets -0.5 and 0.5
    assertEquals(0, setBitVectorMapParallelogram(map, 0, 0, 2, 0, 0, 1, 0, 1, 1))
    assertEquals(6, getBitVectorMapParallelogram(map, 0, 0, 2, 0, 0, 1, 0, 1))
    assertEquals(6, setBitVectorMapParallelogram(map, 0, 0, 2, 0, 0, 1, 0, 1, 0))
    assertEquals(0, setBitVectorMapParallelogram(map, 0, 0, 2, 0, 0, 1, 0, 1, 0))
    -- value 5 in a 2-channel range stores its low two bits
    fillAll(map, 0, 2, 5)
    assertEquals(1, getBitVectorMapPoint(map, 7, 7, 0, 2))
    assertEquals(64, getBitVectorMapParallelogram(map, -10, -10, 100, 0, 0, 100, 0, 2))
    delete(map)
end)

test("channel ranges beyond the pixel are refused", function()
    local map = createBitVectorMap("ranges")
    loadBitVectorMapNew(map, 2, 2, 2, false)
    takeLog()
    assertEquals(0, fillAll(map, 1, 2, 3))
    assertEquals(0, fillAll(map, 0, 17, 3))
    assertEquals(0, fillAll(map, -1, 2, 3))
    assertEquals(0, getBitVectorMapPoint(map, 0, 0, 2, 1))
    assertEquals(0, getBitVectorMapPoint(map, 1, 1, 0, 2))
    assertTrue(string.find(takeLog(), "Error: BitVectorMap: channel range", 1, true) ~= nil)
    delete(map)
end)

-- With the offsets -0.5 and 0.5 a point on a pixel corner touches the pixels around it.
test("points touch the pixels whose squares they reach", function()
    local map = createBitVectorMap("points")
    loadBitVectorMapNew(map, 4, 4, 1, false)
    assertEquals(0, setBitVectorMapParallelogram(map, 2, 2, 0, 0, 0, 0, 0, 1, 1))
    assertEquals(4, getBitVectorMapParallelogram(map, 0, 0, 3, 0, 0, 3, 0, 1))
    assertEquals(1, getBitVectorMapPoint(map, 1, 1, 0, 1))
    assertEquals(1, getBitVectorMapPoint(map, 2, 2, 0, 1))
    assertEquals(0, getBitVectorMapPoint(map, 3, 2, 0, 1))
    assertEquals(0, setBitVectorMapParallelogram(map, 0.2, 0, 0, 0, 0, 0, 0, 1, 1))
    assertEquals(5, getBitVectorMapParallelogram(map, 0, 0, 3, 0, 0, 3, 0, 1))
    delete(map)
end)

test("maps travel through streams", function()
    local map = createBitVectorMap("sender")
    loadBitVectorMapNew(map, 3, 2, 4, false)
    for y = 0, 1 do
        for x = 0, 2 do
            setBitVectorMapParallelogram(map, x, y, 0, 0, 0, 0, 0, 4, x + 3 * y + 7)
        end
    end
    local function assertSameValues(copy)
        local width, height = getBitVectorMapSize(copy)
        assertEquals(3, width)
        assertEquals(2, height)
        assertEquals(4, getBitVectorMapNumChannels(copy))
        for y = 0, 1 do
            for x = 0, 2 do
                assertEquals(getBitVectorMapPoint(map, x, y, 0, 4), getBitVectorMapPoint(copy, x, y, 0, 4))
            end
        end
    end
    assertEquals(12, getBitVectorMapPoint(map, 2, 1, 0, 4))
    assertTrue(getBitVectorMapPoint(map, 0, 0, 0, 4) ~= 12)
    local stream = createStream()
    writeBitVectorMapToStream(map, stream)
    local received = createBitVectorMap("receiver")
    readBitVectorMapFromStream(received, stream)
    assertSameValues(received)
    assertEquals(streamGetWriteOffset(stream), streamGetReadOffset(stream))

    -- into a map of the same sizes, and a map of other sizes is resized
    local same = createBitVectorMap("same")
    loadBitVectorMapNew(same, 3, 2, 4, true)
    writeBitVectorMapToStream(map, stream)
    readBitVectorMapFromStream(same, stream)
    assertSameValues(same)
    loadBitVectorMapNew(same, 9, 9, 1, true)
    writeBitVectorMapToStream(map, stream)
    readBitVectorMapFromStream(same, stream)
    assertSameValues(same)
    delete(stream)
    delete(map)
    delete(received)
    delete(same)
end)

test("an empty map travels too", function()
    local map = createBitVectorMap("nothing")
    loadBitVectorMapNew(map, 0, 0, 4, false)
    local stream = createStream()
    writeBitVectorMapToStream(map, stream)
    assertEquals(4 * 32, streamGetWriteOffset(stream))
    local copy = createBitVectorMap("copy")
    loadBitVectorMapNew(copy, 2, 2, 4, true)
    readBitVectorMapFromStream(copy, stream)
    local width, height = getBitVectorMapSize(copy)
    assertEquals(0, width)
    assertEquals(0, height)
    assertEquals(0, getBitVectorMapPoint(copy, 0, 0, 0, 4))
    delete(stream)
    delete(map)
    delete(copy)
end)

test("twelve channels use the 16-bit code", function()
    local map = createBitVectorMap("wide")
    loadBitVectorMapNew(map, 2, 1, 12, false)
    fillAll(map, 0, 12, 4095)
    setBitVectorMapParallelogram(map, 0.2, 0, 0, 0, 0, 0, 0, 12, 4000)
    local stream = createStream()
    writeBitVectorMapToStream(map, stream)
    -- four u32 fields and two 16-bit units
    assertEquals(4 * 32 + 2 * 16, streamGetWriteOffset(stream))
    local copy = createBitVectorMap("copy")
    readBitVectorMapFromStream(copy, stream)
    assertEquals(4000, getBitVectorMapPoint(copy, 0, 0, 0, 12))
    assertEquals(4095, getBitVectorMapPoint(copy, 1, 0, 0, 12))
    delete(stream)
    delete(map)
    delete(copy)
end)

test("damaged streams change nothing", function()
    local map = createBitVectorMap("target")
    loadBitVectorMapNew(map, 2, 2, 3, true)
    local function header(stream, width, height, channels, size)
        streamWriteInt32(stream, width)
        streamWriteInt32(stream, height)
        streamWriteInt32(stream, channels)
        streamWriteInt32(stream, size)
    end
    local cases = {
        { "huge sizes", function(s) header(s, 65535, 65535, 8, 3); streamWriteUInt8(s, 1)
            streamWriteUInt8(s, 1); streamWriteUInt8(s, 255) end },
        { "fewer bytes than announced", function(s) header(s, 2, 2, 3, 100); streamWriteUInt8(s, 1) end },
        { "17 channels", function(s) header(s, 1, 1, 17, 2); streamWriteInt16(s, 1) end },
        { "no channels", function(s) header(s, 1, 1, 0, 1); streamWriteUInt8(s, 1) end },
        { "code for more values", function(s) header(s, 1, 1, 3, 2); streamWriteUInt8(s, 1)
            streamWriteUInt8(s, 2) end },
        { "code for fewer values", function(s) header(s, 2, 2, 3, 1); streamWriteUInt8(s, 1) end },
        { "cut in the header", function(s) streamWriteInt32(s, 2); streamWriteInt32(s, 2) end },
        { "empty", function(s) end },
    }
    for _, case in ipairs(cases) do
        local stream = createStream()
        case[2](stream)
        takeLog()
        readBitVectorMapFromStream(map, stream)
        assertTrue(string.find(takeLog(), "Error", 1, true) ~= nil, case[1])
        assertEquals(0, streamGetReadOffset(stream), case[1])
        local width, height = getBitVectorMapSize(map)
        assertEquals(2, width, case[1])
        assertEquals(2, height, case[1])
        assertEquals(7, getBitVectorMapPoint(map, 1, 1, 0, 3), case[1])
        delete(stream)
    end
    -- ids that name no stream do nothing
    readBitVectorMapFromStream(map, map)
    writeBitVectorMapToStream(map, map)
    readBitVectorMapFromStream(map, 999999)
    assertEquals(7, getBitVectorMapPoint(map, 0, 0, 0, 3))
    delete(map)
end)

test("maps saved to files load back", function()
    local map = createBitVectorMap("saved")
    loadBitVectorMapNew(map, 6, 5, 5, false)
    setBitVectorMapParallelogram(map, 1, 1, 2, 0, 0, 2, 0, 5, 21)
    saveBitVectorMapToFile(map, "saved.brle")
    local loaded = createBitVectorMap("loaded")
    assertEquals(true, loadBitVectorMapFromFile(loaded, "saved.brle", 5))
    local width, height = getBitVectorMapSize(loaded)
    assertEquals(6, width)
    assertEquals(5, height)
    assertEquals(5, getBitVectorMapNumChannels(loaded))
    assertEquals(21 * 16, getBitVectorMapParallelogram(loaded, 0, 0, 5, 0, 0, 4, 0, 5))
    -- more channels: the high ones stay 0
    assertEquals(true, loadBitVectorMapFromFile(loaded, "saved.brle", 9))
    assertEquals(21, getBitVectorMapPoint(loaded, 2, 2, 0, 9))

    -- a failed load keeps the map as it was
    assertEquals(false, loadBitVectorMapFromFile(loaded, "missing.brle", 5))
    assertEquals(21, getBitVectorMapPoint(loaded, 2, 2, 0, 9))
    assertEquals(9, getBitVectorMapNumChannels(loaded))
    delete(map)
    delete(loaded)
end)

test("saves stay inside the program's folders", function()
    local map = createBitVectorMap("escape")
    loadBitVectorMapNew(map, 2, 2, 1, true)
    takeLog()
    saveBitVectorMapToFile(map, "../escaped-bit-vector-map.brle")
    assertTrue(string.find(takeLog(), "Refusing", 1, true) ~= nil)
    assertEquals(false, loadBitVectorMapFromFile(map, "../escaped-bit-vector-map.brle", 1))
    -- 17 channels have no file form
    loadBitVectorMapNew(map, 2, 2, 17, true)
    takeLog()
    saveBitVectorMapToFile(map, "wide.brle")
    assertTrue(string.find(takeLog(), "Error", 1, true) ~= nil)
    assertEquals(false, loadBitVectorMapFromFile(map, "wide.brle", 1))
    delete(map)
end)
