-- IK chains through the script class: binding transform groups to joints, its errors,
-- and solving toward a point in world space.

local pi = math.pi

-- A base at x = offset with two links one unit apart along x, each a child of the one before.
local function makeArm(offset)
    local base = createTransformGroup("base")
    setTranslation(base, offset or 0, 0, 0)
    local elbow = createTransformGroup("elbow")
    setTranslation(elbow, 1, 0, 0)
    link(base, elbow)
    local hand = createTransformGroup("hand")
    setTranslation(hand, 1, 0, 0)
    link(elbow, hand)
    return base, elbow, hand
end

local function bind(chain, nodes)
    for i, node in ipairs(nodes) do
        chain:setJointTransformGroup(i - 1, node, -pi, pi, -pi, pi, -pi, pi, 0)
    end
end

test("a solve bends the nodes and carries on with the next joint", function()
    local base, elbow, hand = makeArm()
    local chain = IKChain:new(3)
    bind(chain, { base, elbow, hand })
    chain:solve(1, 1, 0, 1, 0.01)
    local x, y, z = getWorldTranslation(hand)
    assertNear(1, x, 1e-5)
    assertNear(1, y, 1e-5)
    assertNear(0, z, 1e-5)
    local _, _, turn = getRotation(elbow)
    assertNear(pi / 2, turn, 1e-5)
    assertEquals(0, select(3, getRotation(base)))
    assertEquals("", takeLog())
    delete(base)
end)

test("joint and node errors are logged with unsigned numbers and change nothing", function()
    local base, elbow, hand = makeArm()
    local chain = IKChain:new(2.9) -- two joints
    local cases = {
        { 2, base, "Error: invalid joint index 2\n" },
        { -1, base, "Error: invalid joint index 4294967295\n" },
        { 0, -1, "Error: invalid joint transform group id 4294967295\n" },
        { 0, 0, "Error: invalid joint transform group id 0\n" },
        { 1, newTestEntity(9), "" }, -- not a transform group: see below
    }
    for i, case in ipairs(cases) do
        chain:setJointTransformGroup(case[1], case[2], -1, 1, -1, 1, -1, 1, 0)
        local expected = case[3]
        if i == #cases then expected = "Error: invalid joint transform group id " .. case[2] .. "\n" end
        assertEquals(expected, takeLog(), "case " .. i)
    end
    chain:solve(0, 2, 0, 10, 0.001)
    assertEquals(2, (getWorldTranslation(hand)))
    delete(base)
end)

test("chains of no joints do nothing", function()
    for _, count in ipairs({ 0, "x", false }) do
        local chain = IKChain:new(count)
        chain:solve(1, 1, 1, 10, 0.01)
        chain:setJointTransformGroup(0, createTransformGroup("lone"), 0, 0, 0, 0, 0, 0, 0)
        assertEquals("Error: invalid joint index 0\n", takeLog())
    end
end)

test("a negative iteration count runs no pass", function()
    local base, elbow, hand = makeArm()
    local chain = IKChain:new(3)
    bind(chain, { base, elbow, hand })
    chain:solve(1, 1, 0, -1, 0.01)
    assertEquals(2, (getWorldTranslation(hand)))
    delete(base)
end)

test("a deleted node leaves its joint as it was", function()
    local base, elbow, hand = makeArm()
    local chain = IKChain:new(3)
    bind(chain, { base, elbow, hand })
    chain:solve(2, 0, 0, 1, 0.01) -- reached already: the joints only read their nodes
    delete(hand)
    chain:solve(1, 1, 0, 1, 0.01)
    assertNear(pi / 2, select(3, getRotation(elbow)), 1e-5)
    assertEquals("", takeLog())
    delete(base)
end)

test("the first joint is written back relative to its parent", function()
    local holder = createTransformGroup("holder")
    setTranslation(holder, 5, 0, 0)
    setRotation(holder, 0, 0, pi / 2)
    local base, elbow, hand = makeArm()
    link(holder, base)
    local chain = IKChain:new(2)
    bind(chain, { base, elbow })
    -- The elbow is at world (5, 1, 0); turning the base puts it on (4, 0, 0).
    chain:solve(4, 0, 0, 1, 0.001)
    local x, y = getWorldTranslation(elbow)
    assertNear(4, x, 1e-5)
    assertNear(0, y, 1e-5)
    assertNear(0, (getTranslation(base)), 1e-5)
    -- A parent without inverse leaves the base's own matrix as it was.
    setScale(holder, 0, 1, 1)
    local before = { getRotation(base) }
    chain:solve(5, 1, 0, 1, 0.001)
    local after = { getRotation(base) }
    for i = 1, 3 do assertNear(before[i], after[i], 1e-6) end
    delete(holder)
end)
