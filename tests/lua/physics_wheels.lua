-- Wheel shapes from a script: creation and its failure value, controls, tyre functions and
-- the readings of a wheel.

startPhysics()
takeLog()

-- A box of half sizes h as an IndexedTriangleSet element: corner i has bit 0 for +x, bit 1
-- for +y, bit 2 for +z.
local function boxElement(name, id, hx, hy, hz)
    local corners, triangles = {}, {}
    for i = 0, 7 do
        corners[#corners + 1] = string.format('<v p="%g %g %g"/>', i % 2 == 1 and hx or -hx,
            i % 4 >= 2 and hy or -hy, i >= 4 and hz or -hz)
    end
    for _, t in ipairs({ "0 2 1", "1 2 3", "4 5 6", "5 7 6", "0 1 4", "1 5 4", "2 6 3", "3 6 7",
        "0 4 2", "2 4 6", "1 3 5", "3 7 5" }) do
        triangles[#triangles + 1] = '<t vi="' .. t .. '"/>'
    end
    return ('<IndexedTriangleSet name="' .. name .. '" shapeId="' .. id .. '"><Vertices count="8">'
        .. table.concat(corners) .. '</Vertices><Triangles count="12">' .. table.concat(triangles)
        .. '</Triangles><Subsets count="1"><Subset firstVertex="0" numVertices="8" firstIndex="0" '
        .. 'numIndices="36"/></Subsets></IndexedTriangleSet>')
end

writeTestFile("scenes/wheels.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="wheels" version="1.6">
  <Materials><Material name="plain" materialId="1" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>]] .. boxElement("body", 1, 1, 0.3, 2) .. boxElement("ground", 2, 50, 0.5, 50) .. [[</Shapes>
  <Scene>
    <Shape name="ground" shapeId="2" materialIds="1" static="true" translation="0 -0.5 0"/>
    <Shape name="car" shapeId="1" materialIds="1" dynamic="true" translation="0 1.5 0"/>
    <Shape name="flyer" shapeId="1" materialIds="1" dynamic="true" translation="20 200 0"/>
  </Scene>
</y3D>
]])

local root = loadY3DFile("scenes/wheels.y3d", false, false, false)
local ground, car, flyer = getChild(root, "ground"), getChild(root, "car"), getChild(root, "flyer")
addToPhysics(root)

test("a wheel on a static body gives -1 and a log line", function()
    assertEquals(-1, createWheelShape(ground, 0, 0, 0, 0.4, 0.3, 100, 10, 20))
    assertEquals("Physics: enqueueCreateWheelShape failed, object ground is not dynamic or "
        .. "kinematic\n", takeLog())
    assertEquals(-1, createWheelShape(car, 0, 0, 0, 0.4, 0.3, 100, 10, 0))
    assertEquals("Physics: enqueueCreateWheelShape failed, object car has a wheel mass that is "
        .. "not positive\n", takeLog())
end)

local wheels = {}

test("four wheels of radius 0, which become 1, carry the car", function()
    local spots = { { -0.9, 1.4 }, { 0.9, 1.4 }, { -0.9, -1.4 }, { 0.9, -1.4 } }
    for i, spot in ipairs(spots) do
        wheels[i] = createWheelShape(car, spot[1], -0.3, spot[2], 0, 0.6,
            500, 20, 1, 255)
        assertEquals(i - 1, wheels[i])
    end
    stepPhysics(90)
    for i = 1, 4 do
        local px, py, pz = getWheelShapeContactPoint(car, wheels[i])
        local cx, cy, cz = getWheelShapePosition(car, wheels[i])
        assertNear(0, py, 1e-3, "wheel " .. i)
        assertNear(1, cy - py, 1e-3, "wheel " .. i)
        assertNear(px, cx, 1e-3)
        assertNear(pz, cz, 1e-3)
        local longitudinal, lateral = getWheelShapeSlip(car, wheels[i])
        assertNear(0, longitudinal, 0.05)
        assertNear(0, lateral, 0.05)
    end
    assertEquals("", takeLog())
end)

test("a motor drives the car forward along +z and the axles turn with it", function()
    for i = 1, 4 do setWheelShapeProps(car, wheels[i], 5, 0, 0) end
    stepPhysics(60)
    local vx, vy, vz = getLinearVelocity(car)
    assertTrue(vz > 0.5, "speed " .. vz)
    local axle = getWheelShapeAxleSpeed(car, wheels[1])
    assertNear(vz * 180 / math.pi, axle, 0.15 * axle)
    for i = 1, 4 do setWheelShapeProps(car, wheels[i], 0, 100000, 0) end
    stepPhysics(120)
    assertNear(0, (getLinearVelocity(car)), 0.05)
    assertEquals("", takeLog())
end)

test("an axle turning at pi radians per second reads 180", function()
    -- Mass 2 and radius 1 give the wheel an inertia of 1: one step of this torque is pi.
    local wheel = createWheelShape(flyer, 0, 0, 0, 1, 0.5, 10, 1, 2)
    stepPhysics(1)
    setWheelShapeProps(flyer, wheel, math.pi / 0.016666, 0, 0)
    stepPhysics(1)
    setWheelShapeProps(flyer, wheel, 0, 0, 0)
    stepPhysics(2)
    assertNear(180, getWheelShapeAxleSpeed(flyer, wheel), 180 * 2e-6)
    assertEquals(nil, (getWheelShapeContactPoint(flyer, wheel)))
    assertEquals("", takeLog())
end)

test("tyre functions are taken; a wheel that does not exist reads as nothing", function()
    setWheelShapeTireFunction(car, wheels[1], true, 1, 0.02, 2, 0.01, 1000)
    setWheelShapeTireFunction(car, wheels[1], false, 1, 0.02, 2, 0.01, 1000)
    stepPhysics(1)
    assertEquals("", takeLog())
    assertEquals(0, getWheelShapeAxleSpeed(car, 99))
    local longitudinal, lateral = getWheelShapeSlip(car, 99)
    assertEquals(0, longitudinal)
    assertEquals(0, lateral)
    assertEquals(nil, (getWheelShapePosition(car, 99)))
    assertEquals(nil, (getWheelShapeContactPoint(car, 99)))
    local line = "Physics: wheel shape not found, object car wheelShapeIndex 99\n"
    assertEquals(line:rep(4), takeLog())
    setWheelShapeProps(car, 99, 1, 0, 0)
    stepPhysics(1)
    assertEquals(line .. "Physics: enqueueControlWheelShape failed, wheel shape with index 99 "
        .. "doesn't exist\n", takeLog())
end)
