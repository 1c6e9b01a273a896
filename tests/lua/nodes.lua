-- Scene nodes through the script functions: the hierarchy, names, flags, transforms,
-- user attributes, delete listeners, clip distances and masks, cameras and the light
-- methods, and the answers to wrong classes, bad ids and indices. (Lights come only from
-- scene files; the light methods on real lights are tested from C++.)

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

test("a delete listener may delete an ancestor of its node", function()
    -- root -> g -> p -> {a -> {c}, s}; a's listener deletes its parent, then its grandparent.
    for _, victim in ipairs({"p", "g"}) do
        deleted = {}
        local root = createTransformGroup("root")
        local nodes = {}
        for _, entry in ipairs({{"g", root}, {"p", "g"}, {"a", "p"}, {"c", "a"}, {"s", "p"}}) do
            local name, parent = entry[1], entry[2]
            nodes[name] = createTransformGroup(name)
            link(nodes[parent] or parent, nodes[name])
            addDeleteListener(nodes[name], "onDeleted", {name = name, onDeleted = onDeleted})
        end
        addDeleteListener(nodes.a, "onDeleted", {onDeleted = function()
            delete(nodes[victim])
        end})
        delete(nodes.a)
        local expected = victim == "p" and "p,s,a,c" or "g,p,s,a,c"
        assertEquals(expected, table.concat(deleted, ","), victim)
        assertEquals(victim == "p" and 1 or 0, getNumOfChildren(root), victim)
        assertEquals("", takeLog(), victim)
        delete(root)
    end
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

test("createCamera makes an unlinked camera with the given projection", function()
    local camera = createCamera("eye", 60, 0.5, 900)
    assertTrue(camera > 0)
    assertEquals(20, getClassId(camera))
    assertEquals("Camera", getClassName(camera))
    assertEquals(true, getHasClassId(camera, 27))
    assertEquals("eye", getName(camera))
    assertEquals(nil, getParent(camera))
    assertNear(60, getFovy(camera), eps)
    assertNear(0.5, getNearClip(camera), eps)
    assertNear(900, getFarClip(camera), eps)
    -- transform-group methods are inherited
    setTranslation(camera, 1, 2, 3)
    assertVector(1, 2, 3, getWorldTranslation(camera))
    assertEquals("", getName(createCamera()))
    assertEquals("", takeLog())
end)

test("camera values are stored as given", function()
    local camera = createCamera("eye", 45, 1, 100)
    for _, case in ipairs({
        {setFovy, getFovy, 75}, {setFovy, getFovy, -10},
        {setNearClip, getNearClip, 0.1}, {setNearClip, getNearClip, 500},
        {setFarClip, getFarClip, 20000}, {setFarClip, getFarClip, 0},
    }) do
        case[1](camera, case[3])
        assertNear(case[3], case[2](camera), eps)
    end
    setEyeSeparation(camera, 0.2)
    setFocalDistance(camera, 5)
    assertEquals("", takeLog())
end)

test("aimCamera pulls toward the target and steps back along the camera's z", function()
    local camera = createCamera("eye", 60, 1, 1000)
    setTranslation(camera, 0, 0, 10)
    aimCamera(camera, 0, 0, 0, 5, 1, 1)
    assertVector(0, 0, 5, getWorldTranslation(camera))
    assertVector(0, 0, 0, getRotation(camera)) -- it never turns

    -- half way there with factor 0.5 and no bias term worth speaking of
    setTranslation(camera, 8, 0, 0)
    aimCamera(camera, 0, 0, 0, 0, 0.5, 1)
    assertVector(4, 0, 0, getWorldTranslation(camera))

    -- within the square root of 0.001 of the target only the step along z is taken
    setTranslation(camera, 0, 0.01, 0)
    aimCamera(camera, 0, 0, 0, 2, 1, 1)
    assertVector(0, 0.01, 2, getWorldTranslation(camera))

    -- under a turned parent the camera keeps its world orientation
    local parent = createTransformGroup("parent")
    link(parent, camera)
    setRotation(parent, 0, math.pi / 2, 0)
    setTranslation(camera, 0, 0, 0)
    setRotation(camera, 0, 0, 0)
    local before = {getWorldRotation(camera)}
    aimCamera(camera, 10, 0, 0, 3, 1, 1)
    assertVector(before[1], before[2], before[3], getWorldRotation(camera))
    -- the world z axis of the camera is the parent's: +x
    assertVector(13, 0, 0, getWorldTranslation(camera))
    assertEquals("", takeLog())
end)

test("clip distances and masks of transform groups", function()
    local node = createTransformGroup("node")
    assertEquals(1000000, getClipDistance(node))
    assertEquals(0, getMinClipDistance(node))
    assertEquals(65535, getObjectMask(node))
    setClipDistance(node, 250.5)
    setMinClipDistance(node, 12)
    assertNear(250.5, getClipDistance(node), eps)
    assertNear(12, getMinClipDistance(node), eps)
    for _, mask in ipairs({0, 1, 0x8000, 0xFFFFFFFF, 0x80000001}) do
        setObjectMask(node, mask)
        assertEquals(mask, getObjectMask(node))
    end
    -- every node class has them
    local camera = createCamera("eye", 60, 1, 100)
    setClipDistance(camera, 40)
    assertNear(40, getClipDistance(camera), eps)
    assertEquals("", takeLog())
end)

test("camera and light methods do nothing on other classes", function()
    local node = createTransformGroup("node")
    -- a transform group has no such methods: nothing happens and nothing is said
    setFovy(node, 30)
    assertEquals(nil, getFovy(node))
    setLightRange(node, 5)
    assertEquals(nil, getLightRange(node))
    local camera = createCamera("eye", 60, 1, 100)
    setLightDiffuseColor(camera, 1, 0, 0)
    assertEquals(nil, getLightDiffuseColor(camera))
    assertEquals("", takeLog())

    -- objects that only claim the class are not touched
    local fakeCamera = newTestEntity(20, "fakeCamera")
    setFovy(fakeCamera, 30)
    assertEquals(nil, getFovy(fakeCamera))
    aimCamera(fakeCamera, 0, 0, 0, 1, 1, 1)
    local fakeLight = newTestEntity(21, "fakeLight")
    setLightRange(fakeLight, 5)
    assertEquals(nil, getLightRange(fakeLight))
    setLightSpecularColor(fakeLight, 1, 1, 1)
    assertEquals(nil, getLightSpecularColor(fakeLight))
    local fakeGroup = newTestEntity(27, "fakeGroup")
    setClipDistance(fakeGroup, 5)
    setObjectMask(fakeGroup, 3)
    assertEquals(nil, getClipDistance(fakeGroup))
    assertEquals(nil, getObjectMask(fakeGroup))
    takeLog()
end)

test("bad ids reach no memory", function()
    for _, call in ipairs({
        {"getFovy", function(id) return getFovy(id) end},
        {"setFarClip", function(id) return setFarClip(id, 1) end},
        {"aimCamera", function(id) return aimCamera(id, 0, 0, 0, 1, 1, 1) end},
        {"getLightRange", function(id) return getLightRange(id) end},
        {"setClipDistance", function(id) return setClipDistance(id, 1) end},
    }) do
        assertEquals(nil, call[2](987654321))
        local log = takeLog()
        assertTrue(string.find(log, "^Lua: Unknown entity id: 987654321 method name: " .. call[1] .. "\n"), log)
    end
    local camera = createCamera("gone", 60, 1, 100)
    delete(camera)
    assertEquals(nil, getFovy(camera))
    local log = takeLog()
    assertTrue(string.find(log, "^Lua: Unknown entity id: " .. camera .. " method name: getFovy\n"), log)
end)
