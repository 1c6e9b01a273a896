-- Bit operations, the Euler-angle conversion, UTF-8 text functions and print.

test("bit operations", function()
    local cases = {
        { bitAND, { 12, 10 }, 8 },
        { bitAND, { 4294967295, 255 }, 255 },
        { bitOR, { 12, 10 }, 14 },
        { bitOR, { 2147483648, 1 }, -2147483647 },
        { bitNOT, { 0 }, -1 },
        { bitNOT, { -1 }, 0 },
        { bitNOT, { 4294967295 }, 0 },
        { bitXOR, { 12, 10 }, 6 },
        { bitShiftLeft, { 1, 4 }, 16 },
        { bitShiftLeft, { 1, 33 }, 2 },
        { bitShiftLeft, { 1, 31 }, -2147483648 },
        { bitShiftRight, { -1, 28 }, 15 },
        { bitShiftRight, { 256, 36 }, 16 },
        { bitShiftRight, { 2147483648, 31 }, 1 },
        { bitHighestSet, { 0 }, 0 },
        { bitHighestSet, { 1 }, 0 },
        { bitHighestSet, { 2 }, 1 },
        { bitHighestSet, { 1024 }, 10 },
        { bitHighestSet, { 1025 }, 10 },
        { bitHighestSet, { 2147483647 }, 30 },
        { bitHighestSet, { 2147483648 }, 31 },
        { bitHighestSet, { -1 }, 31 },
        { bitHighestSet, { -1000 }, 31 },
    }
    for i, case in ipairs(cases) do
        assertEquals(case[3], case[1](unpack(case[2])), "case " .. i)
    end
end)

test("integer arguments are rounded half to even", function()
    assertEquals(2, bitOR(2.5, 0))
    assertEquals(3, bitOR(2.7, 0))
    assertEquals(-2, bitOR(-2.5, 0))
end)

test("every highest set bit", function()
    for bit = 0, 31 do
        assertEquals(bit, bitHighestSet(bitShiftLeft(1, bit)), "bit " .. bit)
        assertEquals(bit, bitHighestSet(bitOR(bitShiftLeft(1, bit), 1)), "bit " .. bit .. " and 1")
    end
end)

test("mathEulerToQuaternion", function()
    local h = math.sqrt(0.5)
    local cases = {
        { { 0, 0, 0 }, { 0, 0, 0, 1 } },
        { { math.pi / 2, 0, 0 }, { h, 0, 0, h } },
        { { 0, math.pi / 2, 0 }, { 0, h, 0, h } },
        { { 0, 0, math.pi / 2 }, { 0, 0, h, h } },
        { { 0, 0, math.pi }, { 0, 0, 1, 0 } },
        -- Rz(z)·Ry(y)·Rx(x) = qz·qy·qx
        { { 0.3, -0.5, 1.1 }, { 0.2513019, -0.1328684, 0.5322706, 0.7974217 } },
    }
    for i, case in ipairs(cases) do
        local q = { mathEulerToQuaternion(unpack(case[1])) }
        assertEquals(4, #q, "case " .. i)
        -- q and -q are the same rotation
        local sign = (q[1] * case[2][1] + q[2] * case[2][2] + q[3] * case[2][3] + q[4] * case[2][4]) < 0 and -1 or 1
        for k = 1, 4 do
            assertNear(case[2][k], sign * q[k], 1e-5, "case " .. i .. " component " .. k)
        end
    end
end)

test("asciiToUtf8", function()
    local cases = {
        { "abc", "abc" },
        { "", "" },
        { "caf\233", "caf\195\169" },
        { "\255\128", "\195\191\194\128" },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], asciiToUtf8(case[1]))
    end
    assertEquals(nil, asciiToUtf8(nil))
end)

test("unicodeToUtf8", function()
    local cases = {
        { 65, "A" },
        { 0xE9, "\195\169" },
        { 0x20AC, "\226\130\172" },
        { 0x1F600, "\240\159\152\128" },
        { 0x1FFFFF, "\247\191\191\191" },
        { 0x200000, "" },
        { -1, "" },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], unicodeToUtf8(case[1]), "code point " .. case[1])
    end
end)

test("utf8Strlen", function()
    local cases = {
        { "", 0 },
        { "abc", 3 },
        { "caf\195\169", 4 },
        { "\226\130\172\240\159\152\128", 2 },
        { "a\128b", 0 },        -- a lone continuation byte
        { "\226\130", 0 },      -- a sequence cut short
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], utf8Strlen(case[1]))
    end
end)

test("utf8Substr", function()
    local text = "a\195\169\226\130\172z" -- a é € z
    local cases = {
        { { text, 0 }, text },
        { { text, 1 }, "\195\169\226\130\172z" },
        { { text, 1, 2 }, "\195\169\226\130\172" },
        { { text, 1, 1.9 }, "\195\169" },
        { { text, 1, -1 }, "\195\169\226\130\172z" },
        { { text, 2, "x" }, "\226\130\172z" },
        { { text, 0, 0 }, "" },
        { { text, 3, 10 }, "z" },
        { { text, 4 }, "" },
        { { "a\128b", 2 }, "" },
    }
    for i, case in ipairs(cases) do
        assertEquals(case[2], utf8Substr(unpack(case[1])), "case " .. i)
    end
end)

test("print", function()
    takeLog()
    local cases = {
        { { "a", 1, true }, "a1.000000true\n" },
        { { false, 0.5, -2 }, "false0.500000-2.000000\n" },
        { { 4294967295 }, "4294967295.000000\n" },
        { { nil, {}, print, "x" }, "x\n" },
        { { 1, 2, 3, 4, 5, 6, 7 }, "1.0000002.0000003.0000004.0000005.0000006.000000\n" },
        { {}, "\n" },
    }
    for i, case in ipairs(cases) do
        print(unpack(case[1], 1, table.maxn(case[1])))
        assertEquals(case[2], takeLog(), "case " .. i)
    end
end)

test("printCallstack", function()
    takeLog()
    local function inner() printCallstack() end
    inner()
    local log = takeLog()
    assertTrue(log:find("^Call Stack:\n") ~= nil, log)
    assertTrue(log:find("utility_functions.lua") ~= nil, log)
end)
