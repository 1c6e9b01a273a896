-- Spline shapes through the script functions: positions, directions, orientations, lengths
-- and control vertices of curves loaded from scene files, in world space, and the answers
-- for nodes that are no spline shapes.

startEngine()

local eps = 1e-4

local function assertVector(x, y, z, ax, ay, az, message)
    assertNear(x, ax, eps, message)
    assertNear(y, ay, eps, message)
    assertNear(z, az, eps, message)
end

local function assertNils(message, ...)
    assertEquals(3, select("#", ...), message)
    for i = 1, 3 do
        assertEquals(nil, (select(i, ...)), message)
    end
end

-- An open curve of four evenly spaced points along x, in a group lifted by 2.
writeTestFile("scenes/curve.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="curves" version="1.6">
  <Shapes>
    <NurbsCurve name="line" shapeId="1" form="open">
      <cv c="0 0 0"/><cv c="10 0 0"/><cv c="20 0 0"/><cv c="30 0 0"/>
    </NurbsCurve>
  </Shapes>
  <Scene>
    <TransformGroup name="lift" translation="0 2 0">
      <Shape name="line" shapeId="1"/>
    </TransformGroup>
  </Scene>
</y3D>
]])

local root = loadY3DFile("scenes/curve.y3d", false, false, false)
local lift = getChildAt(root, 0)
local line = getChildAt(lift, 0)

test("control vertices are in world space and end at the count", function()
    assertEquals(4, getSplineNumOfCV(line))
    assertVector(0, 2, 0, getSplineCV(line, 0))
    assertVector(30, 2, 0, getSplineCV(line, 3))
    assertNils("index = count", getSplineCV(line, 4))
    assertNils("negative index", getSplineCV(line, -1))
end)

test("a straight curve runs along its points", function()
    assertTrue(getSplineLength(line) > 29 and getSplineLength(line) <= 30)
    local x, y, z = getSplinePosition(line, 0.5)
    assertVector(15, 2, 0, x, y, z)
    assertVector(1, 0, 0, getSplineDirection(line, 0.5))
    -- The frame's -z axis is the direction of travel.
    local probe = createTransformGroup("probe")
    setRotation(probe, getSplineOrientation(line, 0.5, 0, 1, 0))
    assertVector(1, 0, 0, localDirectionToWorld(probe, 0, 0, -1))
    delete(probe)
end)

test("a moved shape gives moved positions without an update", function()
    setTranslation(lift, 5, 0, 0)
    assertVector(20, 0, 0, getSplinePosition(line, 0.5))
    assertVector(35, 0, 0, getSplineCV(line, 3))
    setTranslation(lift, 0, 2, 0)
end)

test("nodes that are no spline shapes give 0 and nils", function()
    for _, other in ipairs({lift, root, 0, 987654}) do
        local message = "id " .. other
        assertEquals(0.0, getSplineLength(other), message)
        assertEquals(0, getSplineNumOfCV(other), message)
        assertNils(message, getSplinePosition(other, 0.5))
        assertNils(message, getSplineDirection(other, 0.5))
        assertNils(message, getSplineOrientation(other, 0.5, 0, 1, 0))
        assertNils(message, getSplineCV(other, 0))
    end
end)

test("the sample farm's tractor track", function()
    local farm = loadY3DFile("scenes/farm.y3d", false, false, false)
    local track = getChild(farm, "track")
    -- A closed uniform cubic B-spline over twelve points of an ellipse of half axes 60
    -- and 40: 303.105 long when sampled densely.
    assertNear(303.105, getSplineLength(track), 0.01)
    assertEquals(12, getSplineNumOfCV(track))
    assertVector(60, 0.1, 0, getSplineCV(track, 0))
    -- Closed: it ends where it starts.
    local x0, y0, z0 = getSplinePosition(track, 0)
    assertVector(x0, y0, z0, getSplinePosition(track, 1))
    delete(farm)
end)

test("deleting the loaded curve leaves no spline shape behind", function()
    delete(root)
    assertEquals(0, getSplineNumOfCV(line))
    assertNils("deleted", getSplineCV(line, 0))
end)
