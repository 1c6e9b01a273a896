-- Debug points, lines and arrows from scripts reach the engine's debug drawer, under every
-- category mask that enables any of its nine categories.

startEngine()

local function lineCount(lines)
    return #lines / 14
end

test("a line reaches the drawer with its opaque colours", function()
    setDebugDrawMask(511)
    drawDebugLine(1, 2, 3, 0.5, 0.25, 0, 4, 5, 6, 0, 1, 0.75)
    local points, lines, mask = debugDrawState()
    assertEquals(511, mask)
    assertEquals(0, #points)
    local expected = { 1, 2, 3, 0.5, 0.25, 0, 1, 4, 5, 6, 0, 1, 0.75, 1 }
    assertEquals(#expected, #lines)
    for i, value in ipairs(expected) do
        assertEquals(value, lines[i], "value " .. i)
    end
end)

test("script primitives appear under any mask with one of the low nine bits", function()
    local cases = { { 1, true }, { 2, true }, { 8, true }, { 0x40, true }, { 0x100, true },
        { 22, true }, { 0, false }, { 0x200, false }, { 0x10000, false } }
    for _, case in ipairs(cases) do
        setDebugDrawMask(case[1])
        drawDebugPoint(1, 2, 3, 0.1, 0.2, 0.3, 0.5)
        drawDebugLine(0, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 1)
        local points, lines = debugDrawState()
        local count = case[2] and 1 or 0
        assertEquals(count * 7, #points, "points under mask " .. case[1])
        assertEquals(count, lineCount(lines), "lines under mask " .. case[1])
    end
    setDebugDrawMask(511)
    drawDebugPoint(1, 2, 3, 0.1, 0.2, 0.3, 0.5)
    local points = debugDrawState()
    assertNear(0.5, points[7], 1e-6)
end)

test("an arrow is as long as its direction vector", function()
    setDebugDrawMask(511)
    drawDebugArrow(1, 0, 0, 0, 3, 0, 1, 0, 0, 1, 0, 0)
    local _, lines = debugDrawState()
    assertEquals(5, lineCount(lines))
    -- The shaft from the start to the tip, then four head lines from the tip.
    assertEquals(1, lines[8])
    assertNear(3, lines[9], 1e-6)
    for line = 1, 4 do
        local base = line * 14
        assertNear(3, lines[base + 2], 1e-6)
        assertTrue(lines[base + 9] < 3, "head line " .. line .. " points back")
    end
end)
