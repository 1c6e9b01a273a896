-- Navigation paths and navigation meshes through the script functions, on the sample
-- yard's navigation mesh (made by Recast: a 40 x 40 ground with a barn over x -12 to -4,
-- z -10 to 2, a silo and four bales along z 8 to 9.5).

-- The mesh node as the sample's scene file declares it; the bare node has no mesh at all,
-- which no scene file can give.
local scene = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
local mesh = getChild(scene, "yardNavigation")
local bare = newBareNavigationMeshNode()

-- The expected point, then the three results of a call (its last arguments).
local function assertPoint(x, y, z, ax, ay, az)
    assertNear(x, ax, 1e-5)
    assertNear(y, ay, 1e-5)
    assertNear(z, az, 1e-5)
end

local function built(path, ...)
    buildNavPath(path, mesh, -15, 0, 15, 15, 0, 15, ...)
    return path
end

test("the mesh node is a NavigationMesh named as in its scene file", function()
    assertEquals("NavigationMesh", getClassName(mesh))
    assertEquals(22, getClassId(mesh))
    assertEquals("yardNavigation", getName(mesh))
end)

test("a path never built answers with zeros", function()
    local path = createNavPath("unbuilt")
    assertTrue(path > 0)
    assertEquals("NavigationPath", getClassName(path))
    assertEquals(false, getNavPathIsValid(path))
    assertEquals(0, getNavPathNumOfWaypoints(path))
    assertEquals(0, getNavPathLength(path))
    assertPoint(0, 0, 0, getNavPathPosition(path, 0.5))
    assertPoint(0, 0, 0, getNavPathDirection(path, 0.5))
    assertPoint(0, 0, 0, getNavPathOrientation(path, 0.5))
    assertPoint(0, 0, 0, getNavPathWaypoint(path, 0))
    assertEquals(true, getNavPathHasValidSlope(path, 0.1, 0.2))
    delete(path)
end)

test("a built path runs from the requested start to the requested end", function()
    local path = built(createNavPath("walk"))
    assertEquals(true, getNavPathIsValid(path))
    local count = getNavPathNumOfWaypoints(path)
    assertTrue(count > 60, "steps of 0.5 over 30 m")
    assertPoint(-15, 0, 15, getNavPathWaypoint(path, 0))
    assertPoint(15, 0, 15, getNavPathWaypoint(path, count - 1))
    local sx, sy, sz = getNavPathWaypoint(path, 1)
    assertNear(-15, sx, 0.01, "the snapped start")
    assertNear(0.2, sy, 0.21, "on the ground polygons")
    assertNear(30, getNavPathLength(path), 0.5)
    assertPoint(15, 0, 15, getNavPathPosition(path, 1))
    assertPoint(-15, 0, 15, getNavPathPosition(path, -3))
    local dx, dy, dz = getNavPathDirection(path, 0.5)
    assertNear(1, dx, 0.01)
    local rx, ry, rz = getNavPathOrientation(path, 0.5)
    assertNear(math.pi / 2, ry, 0.02, "turned a quarter about y to face along +x")
    delete(path)
end)

test("false as second argument leaves out the requested end, other values keep it", function()
    local with = built(createNavPath("with"))
    local without = built(createNavPath("without", false))
    local number = built(createNavPath("number", 5))
    local count = getNavPathNumOfWaypoints(with)
    assertEquals(count - 1, getNavPathNumOfWaypoints(without))
    assertEquals(count, getNavPathNumOfWaypoints(number))
    local x, y, z = getNavPathWaypoint(without, count - 2)
    assertNear(15, x, 0.01, "the snapped end")
    assertTrue(y > 0.05, "on the mesh, not the requested height")
    for _, path in ipairs({with, without, number}) do delete(path) end
end)

test("optional arguments that are not numbers take their defaults", function()
    local default = built(createNavPath("default"))
    local strings = built(createNavPath("strings"), "2", "x", "y", "z")
    local longSteps = built(createNavPath("long"), 2)
    assertEquals(getNavPathNumOfWaypoints(default), getNavPathNumOfWaypoints(strings))
    assertTrue(getNavPathNumOfWaypoints(longSteps) < getNavPathNumOfWaypoints(default) / 3)
    for _, path in ipairs({default, strings, longSteps}) do delete(path) end
end)

test("slope limits around the barn, and flat paths below a minimum slope", function()
    local path = createNavPath("around")
    buildNavPath(path, mesh, -15, 0.2, -4, 0, 0.2, -4, 0.5, -0.1, 0.1, 100)
    assertTrue(getNavPathLength(path) > 20, "around the barn")
    assertEquals(true, getNavPathHasValidSlope(path, -0.1, 0.1))
    assertEquals(false, getNavPathHasValidSlope(path, 0.1, 1.5))
    delete(path)
end)

test("a failed query keeps the previous spline; foreign ids do nothing", function()
    local path = built(createNavPath("kept"))
    local count, length = getNavPathNumOfWaypoints(path), getNavPathLength(path)
    buildNavPath(path, mesh, 100, 0, 100, 15, 0, 15)
    buildNavPath(path, mesh, -15, 0, 15, -15, 9, 15)
    buildNavPath(path, newTestEntity(27), 0, 0, 0, 5, 0, 5)
    buildNavPath(path, 0, 0, 0, 0, 5, 0, 5)
    buildNavPath(path, bare, 0, 0, 0, 5, 0, 5)
    assertEquals(count, getNavPathNumOfWaypoints(path))
    assertEquals(length, getNavPathLength(path))
    delete(path)
end)

test("waypoint indices outside the path give zeros", function()
    local path = built(createNavPath("indices"))
    local count = getNavPathNumOfWaypoints(path)
    assertPoint(0, 0, 0, getNavPathWaypoint(path, -1))
    assertPoint(0, 0, 0, getNavPathWaypoint(path, count))
    delete(path)
end)

test("distance to the wall, with the callback called globally or in its table", function()
    local distance, inside = getNavMeshDistanceToWall(mesh, 0, 0.2, 15, 1.5, "", nil)
    assertEquals(1.5, distance, "no wall within the radius")
    assertEquals(true, inside)
    local calls = {}
    function wallReport(...) calls[#calls + 1] = {...} end
    distance = getNavMeshDistanceToWall(mesh, -2.5, 0.2, -4, 2, "wallReport", 7)
    assertNear(1, distance, 0.01, "the barn's wall, widened by the agent radius")
    assertEquals(1, #calls)
    local call = calls[1]
    assertEquals(8, #call)
    assertEquals(distance, call[1])
    assertEquals(true, call[2])
    assertNear(-3.5, call[3], 0.01, "the hit on the barn's widened wall")
    assertNear(1, call[6], 1e-3, "its normal points away from the wall, along +x")
    local listener = {}
    function listener:onWall(d, isInside) self.distance = d end
    getNavMeshDistanceToWall(mesh, -2.5, 0.2, -4, 2, "onWall", listener)
    assertEquals(distance, listener.distance)
    distance, inside = getNavMeshDistanceToWall(mesh, 100, 0, 100, 2, "wallReport", nil)
    assertEquals(-1, distance, "no polygon near")
    assertEquals(false, inside)
end)

test("a node without query object answers the radius and calls nothing", function()
    local called = false
    function neverCalled() called = true end
    local distance, inside = getNavMeshDistanceToWall(bare, 0, 0, 0, 3, "neverCalled", nil)
    assertEquals(3, distance)
    assertEquals(false, inside)
    assertEquals(false, called)
    local hit, parameter = navMeshRaycast(bare, 0, 0, 0, 1, 0, 1)
    assertEquals(false, hit)
    assertEquals(nil, parameter)
end)

test("rays over the mesh stop at walls", function()
    local hit, parameter = navMeshRaycast(mesh, -15, 0.2, 15, 15, 0.2, 15)
    assertEquals(false, hit)
    assertEquals(nil, parameter)
    hit, parameter = navMeshRaycast(mesh, -15, 0.2, -4, 0, 0.2, -4)
    assertEquals(true, hit)
    assertNear((15 - 12.5) / 15, parameter, 0.01, "at the barn's widened wall")
    hit, parameter = navMeshRaycast(mesh, 100, 0, 100, 0, 0, 0)
    assertEquals(false, hit, "no polygon near the start")
    assertEquals(nil, parameter)
end)

test("the nodes go with delete", function()
    delete(scene)
    delete(bare)
    assertEquals(nil, getClassName(mesh))
    takeLog()
end)
