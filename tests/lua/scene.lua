-- Scene files through the script functions: loading at once and in the background, the
-- viewports' roots, cameras and rectangles, projection, and deleting loaded nodes.

startEngine()
local engineRoot = getRootNode(0)

local farm = [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="farm" version="1.6">
  <Scene>
    <TransformGroup name="yard" nodeId="1" dynamic="true">
      <TransformGroup name="barn" nodeId="2" translation="10 0 -5"/>
      <TransformGroup name="silo" nodeId="3"/>
    </TransformGroup>
  </Scene>
  <UserAttributes>
    <UserAttribute nodeId="2">
      <Attribute name="onCreate" type="scriptCallback" value="barnCreated"/>
    </UserAttribute>
  </UserAttributes>
</y3D>
]]
writeTestFile("scenes/farm.y3d", farm)
writeTestFile("scenes/broken.y3d", "<y3D version=\"1.6\"><Scene></y3D>")

local created = {}
function barnCreated(id)
    created[#created + 1] = getName(id)
end

local function childNames(parent)
    local names = {}
    for i = 1, getNumOfChildren(parent) do names[i] = getName(getChildAt(parent, i - 1)) end
    return table.concat(names, ",")
end

test("loadY3DFile with only a name adds physics, calls onCreate and logs the load", function()
    takeLog()
    created = {}
    local pending = pendingPhysicsAdds()
    local root = loadY3DFile("scenes/farm.y3d")
    assertTrue(root > 0)
    assertEquals("farm", getName(root))
    assertEquals(nil, getParent(root))
    assertEquals("yard", childNames(root))
    assertEquals("barn,silo", childNames(getChildAt(root, 0)))
    assertEquals("barn", table.concat(created, ","))
    assertEquals(pending + 4, pendingPhysicsAdds()) -- the root and the three groups below it
    assertTrue(string.find(takeLog(), "^scenes/farm.y3d %(0.00mb in [0-9.]+ ms%)\n$"))
    delete(root)
end)

test("loadY3DFile flags: 0 and false switch off, nil keeps on", function()
    created = {}
    local pending = pendingPhysicsAdds()
    local root = loadY3DFile("scenes/farm.y3d", 0, false, false)
    assertEquals(pending, pendingPhysicsAdds())
    assertEquals(0, #created)
    assertEquals("", takeLog())
    delete(root)
    root = loadY3DFile("scenes/farm.y3d", false, nil, "no")
    assertEquals("barn", table.concat(created, ","))
    assertEquals("", takeLog())
    delete(root)
end)

test("a failed load returns 0", function()
    assertEquals(0, loadY3DFile("scenes/broken.y3d"))
    assertTrue(string.find(takeLog(), "Error: Parse error in scenes/broken.y3d at line 1:\n"))
    assertEquals(0, loadY3DFile("scenes/absent.y3d"))
end)

test("scripts delete loaded roots, children and nodes that others hold", function()
    local root = loadY3DFile("scenes/farm.y3d", true, false, false)
    local yard = getChildAt(root, 0)
    local barn = getChildAt(yard, 0)
    delete(barn)
    assertEquals("silo", childNames(yard))
    assertEquals("", takeLog())
    local camera = createCamera("cam", 60, 1, 1000)
    link(getChildAt(yard, 0), camera)
    setCamera(camera, 2)
    setRootNode(root, 0)
    delete(yard) -- with the camera of viewport 2 below it
    assertEquals(0, getCamera(2))
    assertEquals("", childNames(root))
    delete(root) -- viewport 0's root, queued for physics
    assertEquals(0, getRootNode(0))
    assertEquals("", takeLog())
    renderTestFrame(640, 480)
    workStreamQueues()
end)

test("the engine's own scene root cannot be deleted", function()
    assertTrue(engineRoot > 0)
    assertEquals("RootNode", getName(engineRoot))
    takeLog()
    delete(engineRoot)
    assertTrue(string.find(takeLog(), "^Error: Can't delete object " .. engineRoot))
    assertEquals("RootNode", getName(engineRoot))
end)

-- Below another node it would go when that node is deleted.
test("the engine's own scene root is linked below no node", function()
    local loose = createTransformGroup("loose")
    local inScene = createTransformGroup("inScene")
    link(engineRoot, inScene)
    for _, parent in ipairs({ loose, inScene }) do
        link(parent, engineRoot)
        assertEquals("Error: link, the scene root can't be linked below a node\n", takeLog())
        assertEquals(nil, getParent(engineRoot))
        assertEquals(0, getNumOfChildren(parent))
        delete(parent)
        assertEquals("RootNode", getName(engineRoot))
    end
end)

test("viewports out of range give 0 and change nothing", function()
    local camera = createCamera("cam", 60, 1, 1000)
    setCamera(camera)
    assertEquals(camera, getCamera())
    assertEquals(camera, getCamera(0.9))
    assertEquals(0, getCamera(-1))
    assertEquals(0, getRootNode(8))
    setCamera(0, 8)
    setCamera(0, -1)
    assertEquals(camera, getCamera(0))
    setCamera(createTransformGroup("not a camera"), 3)
    assertEquals(0, getCamera(3))
    setCamera(0)
    assertEquals(0, getCamera(0))
    setCamera(camera, 5)
    delete(camera)
    assertEquals(0, getCamera(5))
end)

test("other viewports share viewport 0's root", function()
    local first = createTransformGroup("first")
    local second = createTransformGroup("second")
    setRootNode(first)
    assertEquals(first, getRootNode(0))
    takeLog()
    setRootNode(second, 1)
    assertEquals("Warning: Setting different root nodes per viewport is not supported.\n", takeLog())
    assertEquals(first, getRootNode(1))
    setRootNode(0, 1)
    assertEquals(0, getRootNode(1))
    delete(first)
    delete(second)
end)

test("project and unProject go through the last frame's view", function()
    local root = createTransformGroup("world")
    local camera = createCamera("eye", 60, 1, 1000)
    link(root, camera)
    setTranslation(camera, 1, 2, 3)
    setRootNode(root)
    setCamera(camera)
    setViewport(0, 0, 0, 1, 1)
    renderTestFrame(640, 480)
    local x, y, depth = project(1, 2, -7) -- straight ahead of the camera
    assertNear(0.5, x, 1e-5)
    assertNear(0.5, y, 1e-5)
    assertTrue(depth > 0 and depth < 1)
    local px, py, pz = project(3, 4, -20)
    local wx, wy, wz = unProject(px, py, pz)
    assertNear(3, wx, 1e-3)
    assertNear(4, wy, 1e-3)
    assertNear(-20, wz, 1e-2)
    setViewport(8, 0, 0, 0.5, 0.5) -- ignored
    setCamera(0)
    setRootNode(0)
    delete(root)
end)

Target = {calls = {}}
function Target:loaded(id, args)
    self.calls[#self.calls + 1] = {id = id, args = args}
end
function streamed(id, args)
    Target.calls[#Target.calls + 1] = {id = id, args = args, global = true}
end

local function waitForStreams(count)
    for _ = 1, 5000 do
        if #Target.calls >= count then return end
        workStreamQueues()
    end
end

test("streamY3DFile calls its function with the new root and the argument table", function()
    Target.calls = {}
    local args = {tag = "mine"}
    streamY3DFile("scenes/farm.y3d", "loaded", Target, args, false, false, false)
    streamY3DFile("scenes/absent.y3d", "streamed", nil, nil, false, false, false)
    streamY3DFile("scenes/farm.y3d", "streamed")
    waitForStreams(3)
    assertEquals(3, #Target.calls)
    local first = Target.calls[1]
    assertTrue(first.id > 0)
    assertEquals("farm", getName(first.id))
    assertTrue(rawequal(args, first.args))
    assertEquals(0, Target.calls[2].id)
    assertEquals(nil, Target.calls[2].args)
    assertTrue(Target.calls[3].global)
    assertTrue(Target.calls[3].id > 0)
    delete(first.id)
    delete(Target.calls[3].id)
end)
