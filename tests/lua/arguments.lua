-- Conversion of arguments by the kind of script value and the declared type code, and the
-- declared number of results, through global functions of every argument code.

test("arguments convert by their kind and the declared code", function()
    local t = {}
    local f = function() end
    local cases = {
        -- code, argument, type code that arrives, value handed back
        { 1, 2.5, 1, 2 },
        { 1, 3.5, 1, 4 },
        { 1, -2.5, 1, -2 },
        { 1, 2.7, 1, 3 },
        { 1, -2.7, 1, -3 },
        { 1, "5", 4, "5" },
        { 1, true, 2, true },
        { 0, 2.5, 3, 2.5 },
        { 2, 1, 3, 1 },
        { 3, 2.5, 3, 2.5 },
        { 3, 16777217, 3, 16777217 },
        { 4, 5, 3, 5 },
        { 4, "text", 4, "text" },
        { 0, false, 2, false },
        { 5, 1.5, 3, 1.5 },
        { 6, "p", 4, "p" },
        { 7, t, 7, t },
        { 0, t, 7, t },
        { 8, 1.5, 3, 1.5 },
        { 9, true, 2, true },
        { 0, nil, 0, nil },
        { 0, f, 0, nil },
        { 7, f, 0, nil },
        { 0, newproxy(), 0, nil },
        { 0, coroutine.create(f), 0, nil },
    }
    for i, case in ipairs(cases) do
        local code, argument, arrives, value = case[1], case[2], case[3], case[4]
        local label = "case " .. i .. ": code " .. code .. " with " .. tostring(argument)
        local n = select("#", _G["testArgument" .. code](argument))
        local gotType, gotValue = _G["testArgument" .. code](argument)
        assertEquals(2, n, label)
        assertEquals(arrives, gotType, label)
        assertEquals(value, gotValue, label)
    end
end)

test("extra arguments are ignored, missing ones arrive as type 0", function()
    local cases = {
        { { 1, 2, 3, 4, 5 }, 5, { 1, 3, 0 } },
        { { 1, 2 }, 2, { 1, 3, 0 } },
        { { 1 }, 1, { 1, 0, 0 } },
        { {}, 0, { 0, 0, 0 } },
        { { "a", {} }, 2, { 4, 7, 0 } },
    }
    for i, case in ipairs(cases) do
        local results = { testArgumentTypes(unpack(case[1], 1, case[2])) }
        for slot = 1, 3 do
            assertEquals(case[3][slot], results[slot], "case " .. i .. " slot " .. slot)
        end
    end
end)

test("every declared result is handed back, unwritten ones as nil", function()
    assertEquals(4, select("#", testArgumentTypes(1, 2)))
    assertEquals(nil, select(4, testArgumentTypes(1, 2)))
    assertEquals(2, select("#", testArgument0()))
    assertEquals("", takeLog())
end)
