-- The script class Stream, the Entity method delete and the MD5 digest functions.

local function withStream(body)
    local s = createStream()
    body(s)
    delete(s)
end

test("createStream makes a Stream", function()
    local a, b = createStream(), createStream()
    assertTrue(a > 0)
    assertTrue(a ~= b)
    assertEquals(0, streamGetWriteOffset(a))
    assertEquals(0, streamGetReadOffset(a))
    assertEquals(0, streamGetNumOfUnreadBits(a))
    local address, port = streamGetIpAndPort(a)
    assertEquals("0.0.0.0", address)
    assertEquals(0, port)
    delete(a)
    delete(b)
end)

test("values written read back", function()
    -- write function, value, read function, value read, bits written
    local cases = {
        { streamWriteBool, { true }, streamReadBool, true, 1 },
        { streamWriteBool, { false }, streamReadBool, false, 1 },
        { streamWriteInt8, { -100 }, streamReadInt8, -100, 8 },
        { streamWriteInt8, { 200 }, streamReadInt8, -56, 8 },
        { streamWriteUInt8, { 200 }, streamReadUInt8, 200, 8 },
        { streamWriteUInt8, { 0x1FF }, streamReadUInt8, 255, 8 },
        { streamWriteInt16, { 0x1234 }, streamReadInt16, 4660, 16 },
        { streamWriteInt16, { -2 }, streamReadInt16, -2, 16 },
        { streamWriteUInt16, { 65535 }, streamReadUInt16, 65535, 16 },
        { streamWriteInt32, { -123456789 }, streamReadInt32, -123456789, 32 },
        { streamWriteInt32, { 4294967295 }, streamReadInt32, -1, 32 },
        { streamWriteIntN, { -5, 8 }, streamReadIntN, -5, 8, { 8 } },
        { streamWriteIntN, { 1000, 12 }, streamReadIntN, 1000, 12, { 12 } },
        { streamWriteIntN, { 0, 1 }, streamReadIntN, 0, 2, { 2 } },
        { streamWriteIntN, { -2147483647, 32 }, streamReadIntN, -2147483647, 32, { 32 } },
        { streamWriteIntN, { 9, 4 }, streamReadIntN, 1, 4, { 4 } }, -- magnitude loses its high bit
        { streamWriteUIntN, { 5, 3 }, streamReadUIntN, 5, 3, { 3 } },
        { streamWriteUIntN, { 1, 0 }, streamReadUIntN, 1, 1, { 1 } },
        { streamWriteUIntN, { -1, 40 }, streamReadUIntN, -1, 32, { 32 } },
        { streamWriteFloat32, { 1.5 }, streamReadFloat32, 1.5, 32 },
        { streamWriteFloat32, { -0.25 }, streamReadFloat32, -0.25, 32 },
        { streamWriteString, { "hello" }, streamReadString, "hello", 16 + 40 },
        { streamWriteString, { "" }, streamReadString, "", 16 },
    }
    for i, case in ipairs(cases) do
        withStream(function(s)
            -- an odd start puts every value at an unaligned offset
            streamWriteBool(s, true)
            assertEquals(true, streamReadBool(s))
            case[1](s, unpack(case[2]))
            local expectedBits = case[5]
            if case[1] == streamWriteString and case[2][1] ~= "" then expectedBits = expectedBits + 7 end
            assertEquals(1 + expectedBits, streamGetWriteOffset(s), "bits written, case " .. i)
            assertEquals(case[4], case[3](s, unpack(case[6] or {})), "case " .. i)
            assertEquals(0, streamGetNumOfUnreadBits(s), "case " .. i)
            assertEquals(nil, case[3](s, unpack(case[6] or {})), "read past the end, case " .. i)
        end)
    end
end)

test("bit layout", function()
    withStream(function(s)
        streamWriteIntN(s, -5, 8)
        streamWriteUIntN(s, 1, 1)
        streamWriteUIntN(s, 0x55, 7)
        streamWriteInt16(s, 0x1234)
        assertEquals(0x85, streamReadUInt8(s))
        assertEquals(0xD5, streamReadUInt8(s))
        assertEquals(0x34, streamReadUInt8(s)) -- little-endian bytes
        assertEquals(0x12, streamReadUInt8(s))
    end)
    withStream(function(s)
        streamWriteInt32(s, -1)
        assertEquals(-1, streamReadUIntN(s, 32))
    end)
end)

test("failed reads leave the read offset", function()
    withStream(function(s)
        streamWriteUIntN(s, 3, 5)
        assertEquals(nil, streamReadInt8(s))
        assertEquals(nil, streamReadIntN(s, 8))
        assertEquals(nil, streamReadFloat32(s))
        assertEquals(0, streamGetReadOffset(s))
        assertEquals(3, streamReadUIntN(s, 5))
    end)
end)

test("offsets", function()
    withStream(function(s)
        streamWriteUIntN(s, 1, 3)
        streamAlignWriteToByteBoundary(s)
        assertEquals(8, streamGetWriteOffset(s))
        streamWriteUInt8(s, 7)
        assertEquals(1, streamReadUIntN(s, 3))
        streamAlignReadToByteBoundary(s)
        assertEquals(8, streamGetReadOffset(s))
        assertEquals(7, streamReadUInt8(s))
        streamSetReadOffset(s, 8)
        assertEquals(8, streamGetNumOfUnreadBits(s))
        streamSetReadOffset(s, 20)
        assertEquals(-4, streamGetNumOfUnreadBits(s))
        assertEquals(nil, streamReadBool(s))
        streamSetWriteOffset(s, 0)
        assertEquals(0, streamGetWriteOffset(s))
    end)
end)

test("offsets far outside the buffer stay harmless", function()
    withStream(function(s)
        streamSetReadOffset(s, 2000000000)
        assertEquals(nil, streamReadInt32(s))
        assertEquals(nil, streamReadString(s))
        streamSetReadOffset(s, -8)
        assertEquals(nil, streamReadUInt8(s))
        streamSetWriteOffset(s, -8) -- 4294967288 bits: far past the end
        takeLog()
        assertEquals(0, streamGetWriteOffset(s))
    end)
end)

test("a write offset more than 64 KiB past the stream's end is refused", function()
    withStream(function(s)
        streamWriteUInt8(s, 5)
        -- a byte written there would grow the stream to 250 MB
        streamSetWriteOffset(s, 2000000000)
        assertEquals("Error: streamSetWriteOffset: offset 2000000000 is more than 524288 bits "
            .. "past the end of the stream (4096 bits)\n", takeLog())
        assertEquals(8, streamGetWriteOffset(s))
        streamSetWriteOffset(s, 4096 + 524289)
        takeLog()
        assertEquals(8, streamGetWriteOffset(s))
        -- up to the bound the offset moves, and a write there grows the stream
        streamSetWriteOffset(s, 4096 + 524288)
        streamWriteUInt8(s, 9)
        assertEquals("", takeLog())
        assertEquals(4096 + 524296, streamGetWriteOffset(s))
        streamSetReadOffset(s, 4096 + 524288)
        assertEquals(9, streamReadUInt8(s))
    end)
end)

test("streamWriteStream", function()
    local source, target = createStream(), createStream()
    for i = 1, 5 do streamWriteUInt8(source, i) end
    assertEquals(1, streamReadUInt8(source))
    -- count, from read side, bits moved, source bits unread afterwards
    streamWriteStream(target, source, 12, true)
    assertEquals(12, streamGetWriteOffset(target))
    assertEquals(20, streamGetNumOfUnreadBits(source))
    streamWriteStream(target, source, -1, true)
    assertEquals(32, streamGetWriteOffset(target))
    assertEquals(0, streamGetNumOfUnreadBits(source))
    for i = 2, 5 do assertEquals(i, streamReadUInt8(target)) end
    -- the write side of an own stream is the same bit stream
    streamSetReadOffset(source, 0)
    streamWriteStream(target, source, 100, false)
    assertEquals(72, streamGetWriteOffset(target))
    -- ids that name no stream do nothing
    streamWriteStream(target, 0, -1, true)
    streamWriteStream(target, target + 1000, -1, true)
    assertEquals(72, streamGetWriteOffset(target))
    -- a stream copied onto itself
    streamWriteStream(target, target, 8, true)
    assertEquals(80, streamGetWriteOffset(target))
    delete(source)
    delete(target)
end)

test("a string of 64 KiB is refused", function()
    withStream(function(s)
        takeLog()
        streamWriteString(s, string.rep("x", 65536))
        assertEquals(0, streamGetWriteOffset(s))
        assertTrue(takeLog():find("^Error: ") ~= nil)
        streamWriteString(s, string.rep("y", 65535))
        assertEquals(16 + 65535 * 8, streamGetWriteOffset(s))
        assertEquals(string.rep("y", 65535), streamReadString(s))
    end)
end)

test("delete removes the stream", function()
    local s = createStream()
    delete(s)
    takeLog()
    assertEquals(nil, streamGetWriteOffset(s))
    local log = takeLog()
    assertTrue(log:find("^Lua: Unknown entity id: " .. s .. " method name: streamGetWriteOffset\n") ~= nil, log)
end)

test("getMD5", function()
    -- RFC 1321 test suite
    local cases = {
        { "", "d41d8cd98f00b204e9800998ecf8427e" },
        { "a", "0cc175b9c0f1b6a831c399e269772661" },
        { "abc", "900150983cd24fb0d6963f7d28e17f72" },
        { "message digest", "f96b697d7cb7938d525a2f31aaf161d0" },
        { "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b" },
        { "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
          "d174ab98d277d9f5a5611c2c9f419d9f" },
        { string.rep("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a" },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], getMD5(case[1]))
    end
end)

test("getFileMD5 of a missing file", function()
    assertEquals(nil, getFileMD5("/nonexistent/brennick/file", ""))
end)
