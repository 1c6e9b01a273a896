-- Scene nodes through the script functions: the hierarchy, names, flags, transforms,
-- user attributes, delete listeners and the answers to bad ids and indices.

local halfPi = math.pi / 2
local eps = 1e-5

local function assertVector(x, y, z, ax, ay, az, message)
    assertNear(x, ax, eps, message)
    assertNear(y, ay, eps, message)
    assertNear(z, az, eps, message)
end

local function childNames(parent)
    local names = {}
    for i = 0, getNumOfChildren(parent) - 1 do
        names[#names + 1] = getName(getChildAt(parent, i))
    end
    return table.concat(names, ",")
end

test("a new transform group is unlinked, named and at rest", function()
    local node = createTransformGroup("barn")
    assertTrue(node > 0)
    assertEquals(27, getClassId(node))
    assertEquals("barn", getName(node))
    assertEquals(nil, getParent(node))
    assertEquals(-1, getChildIndex(node))
    assertEquals(0, getNumOfChildren(node))
    assertVector(0, 0, 0, getTranslation(node))
    assertVector(0, 0, 0, getRotation(node))
    assertVector(1, 1, 1, getScale(node))
    assertEquals(true, getVisibility(node))
    assertEquals(false, getCullOverride(node))
    assertEquals("", getName(createTransformGroup()))
    assertEquals("", takeLog())
end)

test("setName renames a node and ignores a name that is not text", function()
    local node = createTransformGroup("old")
    setName(node, "new name")
    assertEquals("new name", getName(node))
    setName(node, "")
    assertEquals("", getName(node))
    setName(node, nil)
    assertEquals("", getName(node))
    setName(node, "again")
    local parent = createTransformGroup("parent")
    link(parent, node)
    assertEquals(node, getChild(parent, "again"))
end)

test("link places children by index and unlink takes them out", function()
    local parent = createTransformGroup("parent")
    local a, b, c, d = createTransformGroup("a"), createTransformGroup("b"),
        createTransformGroup("c"), createTransformGroup("d")
    link(parent, a)
    link(parent, b)
    assertEquals("a,b", childNames(parent))
    link(parent, c, 1.9) -- truncated toward zero
    assertEquals("a,c,b", childNames(parent))
    link(parent, d, -5) -- negative: appended
    assertEquals("a,c,b,d", childNames(parent))
    link(parent, d, 0) -- relinking moves it
    assertEquals("d,a,c,b", childNames(parent))
    link(parent, a, 100)
    assertEquals("d,c,b,a", childNames(parent))
    link(parent, b, "first") -- not a number: appended
    assertEquals("d,c,a,b", childNames(parent))
    assertEquals(parent, getParent(c))
    assertEquals(1, getChildIndex(c))
    assertEquals(c, getChild(parent, "c"))
    assertEquals(0, getChild(parent, "C"))
    unlink(c)
    assertEquals("d,a,b", childNames(parent))
    assertEquals(nil, getParent(c))
    unlink(c) -- already loose
    assertEquals("", takeLog())
end)

test("getChildAt refuses indices outside the children", function()
    local parent = createTransformGroup("parent")
    local child = createTransformGroup("child")
    link(parent, child)
    assertEquals(child, getChildAt(parent, 0))
    for _, index in ipairs({-1, 1, 2 ^ 31, -2 ^ 31, 4294967295}) do
        assertEquals(0, getChildAt(parent, index), tostring(index))
        local log = takeLog()
        assertTrue(string.find(log, "^Error: getChildAt index out of range\n"), log)
    end
end)

test("a link that would make a cycle is refused", function()
    local root = createTransformGroup("root")
    local child = createTransformGroup("child")
    link(root, child)
    link(child, root)
    link(child, child)
    takeLog() -- the scene graph says why
    assertEquals(nil, getParent(root))
    assertEquals(root, getParent(child))
    assertEquals(0, getNumOfChildren(child))
end)

test("bad ids reach no memory", function()
    local parent = createTransformGroup("parent")
    link(parent, 987654321)
    link(parent, 0)
    assertEquals(0, getNumOfChildren(parent))
    -- an object of another class is not a node: linking it does nothing
    local file = createXMLFile("file", "f.xml", "root")
    link(parent, file)
    assertEquals(0, getNumOfChildren(parent))
    assertEquals("", takeLog())

    getTranslation(987654321)
    local log = takeLog()
    assertTrue(string.find(log, "^Lua: Unknown entity id: 987654321 method name: getTranslation\n"), log)
    local gone = createTransformGroup("gone")
    delete(gone)
    setTranslation(gone, 1, 2, 3)
    log = takeLog()
    assertTrue(string.find(log, "^Lua: Unknown entity id: " .. gone .. " method name: setTranslation\n"), log)
end)

test("node methods on an object that only claims a node class do nothing", function()
    local fake = newTestEntity(27, "fake")
    local child = createTransformGroup("child")
    link(fake, child)
    assertEquals(nil, getParent(child))
    assertEquals(0, getNumOfChildren(fake))
    setTranslation(fake, 1, 2, 3)
    assertEquals(nil, getTranslation(fake))
    setUserAttribute(fake, "a", "Integer", 1)
    assertEquals(nil, getUserAttribute(fake, "a"))
    assertEquals(0, getChildAt(fake, 0))
    takeLog()
end)

test("local transforms are read back as set", function()
    local node = createTransformGroup("node")
    setTranslation(node, 1, -2, 3.5)
    setRotation(node, 0.1, 0.2, 0.3)
    setScale(node, 2, 3, 4)
    assertVector(1, -2, 3.5, getTranslation(node))
    assertVector(0.1, 0.2, 0.3, getRotation(node))
    assertVector(2, 3, 4, getScale(node))
    assertEquals("", takeLog())
end)

test("world transforms follow the parent chain", function()
    local parent = createTransformGroup("parent")
    local child = createTransformGroup("child")
    link(parent, child)
    setTranslation(parent, 10, 0, 0)
    setRotation(parent, 0, 0, halfPi)
    setTranslation(child, 1, 0, 0)
    setRotation(child, 0, 0, math.pi / 4)
    assertVector(10, 1, 0, getWorldTranslation(child))
    assertVector(0, 0, 3 * math.pi / 4, getWorldRotation(child))
    local s = math.sin(3 * math.pi / 8)
    local x, y, z, w = getWorldQuaternion(child)
    assertVector(0, 0, s, x, y, z)
    assertNear(math.cos(3 * math.pi / 8), w, eps)

    local cases = {
        {localToWorld, {0, 2, 0}, {8, 0, 0}},
        {worldToLocal, {8, 0, 0}, {0, 2, 0}},
        {localDirectionToWorld, {1, 0, 0}, {0, 1, 0}},
        {worldDirectionToLocal, {0, 1, 0}, {1, 0, 0}},
    }
    for i, case in ipairs(cases) do
        local p, e = case[2], case[3]
        local x, y, z = case[1](parent, p[1], p[2], p[3])
        assertVector(e[1], e[2], e[3], x, y, z, "case " .. i)
    end

    -- moving the parent moves the child's world position
    setTranslation(parent, 0, 0, 5)
    assertVector(0, 1, 5, getWorldTranslation(child))
    -- directions carry scale and no translation
    setScale(parent, 2, 2, 2)
    assertVector(0, 2, 0, localDirectionToWorld(parent, 1, 0, 0))
    assertVector(0.5, 0, 0, worldDirectionToLocal(parent, 0, 1, 0))
    -- a singular world matrix gives no answer
    setScale(parent, 0, 1, 1)
    assertEquals(nil, worldToLocal(parent, 1, 2, 3))
    assertEquals("", takeLog())
end)

test("quaternions in and out in the order x, y, z, w", function()
    local node = createTransformGroup("node")
    local x, y, z, w = getQuaternion(node)
    assertVector(0, 0, 0, x, y, z)
    assertNear(1, w, eps)
    local h = math.sqrt(0.5)
    setRotation(node, 0, 0, halfPi)
    x, y, z, w = getQuaternion(node)
    assertVector(0, 0, h, x, y, z)
    assertNear(h, w, eps)
    setQuaternion(node, h, 0, 0, h)
    assertVector(halfPi, 0, 0, getRotation(node))
end)

test("rotateAboutLocalAxis turns in the node's own frame", function()
    local node = createTransformGroup("node")
    setTranslation(node, 1, 2, 3)
    setRotation(node, halfPi, 0, 0) -- local z now points along world -y
    rotateAboutLocalAxis(node, halfPi, 0, 0, 1)
    -- local x is turned toward local y, which points along world z
    assertVector(0, 0, 1, localDirectionToWorld(node, 1, 0, 0))
    assertVector(1, 2, 3, getTranslation(node))
    local rx, ry, rz = getRotation(node)
    rotateAboutLocalAxis(node, 1, 0, 0, 0) -- zero axis: nothing turns
    assertVector(rx, ry, rz, getRotation(node))
    rotateAboutLocalAxis(node, -halfPi, 0, 0, 5) -- axis length does not matter
    assertVector(halfPi, 0, 0, getRotation(node))
end)

test("setDirection aims local z, keeps the position and resets the scale", function()
    local node = createTransformGroup("node")
    setTranslation(node, 4, 5, 6)
    setScale(node, 2, 2, 2)
    setDirection(node, 1, 0, 0, 0, 1, 0)
    assertVector(1, 0, 0, localDirectionToWorld(node, 0, 0, 1))
    assertVector(0, 1, 0, localDirectionToWorld(node, 0, 1, 0))
    assertVector(0, 0, -1, localDirectionToWorld(node, 1, 0, 0))
    assertVector(4, 5, 6, getTranslation(node))
    assertVector(1, 1, 1, getScale(node))
end)

test("visibility and cull override", function()
    local parent = createTransformGroup("parent")
    local child = createTransformGroup("child")
    link(parent, child)
    setVisibility(parent, false)
    assertEquals(false, getVisibility(parent))
    assertEquals(true, getVisibility(child)) -- the child's own switch
    setVisibility(parent, true)
    assertEquals(true, getVisibility(parent))
    setCullOverride(child, true)
    assertEquals(true, getCullOverride(child))
    setCullOverride(child, false)
    assertEquals(false, getCullOverride(child))
end)

test("user attributes of every type", function()
    local node = createTransformGroup("node")
    local cases = {
        {"count", "Integer", 7, 7},
        {"truncated", "Integer", 2.7, 2},
        {"negative", "Integer", -2.7, -2},
        {"speed", "Float", 1.5, 1.5},
        {"label", "String", "wheat", "wheat"},
        {"on", "Boolean", true, true},
        {"off", "Boolean", false, false},
    }
    for _, case in ipairs(cases) do
        setUserAttribute(node, case[1], case[2], case[3])
        assertEquals(case[4], getUserAttribute(node, case[1]), case[1])
    end
    setUserAttribute(node, "count", "String", "seven") -- the type is replaced
    assertEquals("seven", getUserAttribute(node, "count"))
    setUserAttribute(node, "lower", "integer", 1)
    assertEquals(nil, getUserAttribute(node, "lower"))
    assertEquals(nil, getUserAttribute(node, "missing"))
    assertEquals("", takeLog())
end)

-- Called as a global, or found in the listener's table with the table as self.
local deleted = {}
function onDeleted(self) deleted[#deleted + 1] = self and self.name or "none" end

test("delete listeners are called when their node goes", function()
    deleted = {}
    local node = createTransformGroup("node")
    local child = createTransformGroup("child")
    link(node, child)
    local first = addDeleteListener(node, "onDeleted", {name = "node", onDeleted = onDeleted})
    local second = addDeleteListener(child, "onDeleted")
    assertTrue(second > first)
    local removed = addDeleteListener(node, "onDeleted", {name = "removed", onDeleted = onDeleted})
    removeDeleteListener(node, removed)
    assertEquals("", takeLog())
    delete(node)
    assertEquals("node,none", table.concat(deleted, ","))
    assertEquals("", takeLog())
    -- a listener ends with its node: its id names nothing any more
    local other = createTransformGroup("other")
    removeDeleteListener(other, first)
    assertEquals("Error: invalid delete listener id " .. first .. "\n", takeLog())
end)

test("a node being deleted is unknown to its delete listener's callback", function()
    local node = createTransformGroup("node")
    _G.touchDying = function() _G.dyingTranslation = {getTranslation(node)} end
    addDeleteListener(node, "touchDying")
    delete(node)
    assertEquals(0, #dyingTranslation)
    local log = takeLog()
    assertTrue(string.find(log, "^Lua: Unknown entity id: " .. node .. " method name: getTranslation\n"), log)
end)

test("removeDeleteListener refuses ids that are not this node's listeners", function()
    deleted = {}
    local node = createTransformGroup("node")
    local other = createTransformGroup("other")
    local listener = addDeleteListener(node, "onDeleted")
    local timer = addTimer(10, "onDeleted")
    for _, id in ipairs({listener + 1000, timer}) do
        removeDeleteListener(node, id)
        assertEquals("Error: invalid delete listener id " .. id .. "\n", takeLog())
    end
    removeDeleteListener(other, listener)
    assertEquals("Error: invalid delete listener id " .. listener .. "\n", takeLog())
    removeDeleteListener(node, listener)
    assertEquals("", takeLog())
    removeDeleteListener(node, listener) -- gone now
    assertEquals("Error: invalid delete listener id " .. listener .. "\n", takeLog())
    delete(node)
    assertEquals(0, #deleted)
    advanceTimers(10) -- the timer still runs
    assertEquals(1, #deleted)
    removeTimer(timer)
    takeLog()
end)
