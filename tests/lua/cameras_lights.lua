-- Cameras, the light methods and the clip distances and masks of transform groups through
-- the script functions, with the answers to wrong classes and bad ids. (Lights come only
-- from scene files; the light methods on real lights are tested from C++.)

local eps = 1e-4

local function assertVector(x, y, z, ax, ay, az, message)
    assertNear(x, ax, eps, message)
    assertNear(y, ay, eps, message)
    assertNear(z, az, eps, message)
end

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
