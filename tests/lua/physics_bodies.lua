-- Rigid bodies from a script: body types, masses, centres of mass, forces, velocities,
-- masks, adding to and removing from physics, rays, overlaps, triggers and contacts.

startPhysics()
takeLog()

-- An IndexedTriangleSet element of a box of half sizes hx, hy, hz.
local function boxSet(name, id, hx, hy, hz)
    local v = {}
    for i = 0, 7 do
        local x = (i % 2 == 1) and hx or -hx
        local y = (math.floor(i / 2) % 2 == 1) and hy or -hy
        local z = (math.floor(i / 4) == 1) and hz or -hz
        v[#v + 1] = string.format('<v p="%g %g %g"/>', x, y, z)
    end
    local faces = { 0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5 }
    local t = {}
    for i = 1, 36, 3 do
        t[#t + 1] = string.format('<t vi="%d %d %d"/>', faces[i], faces[i + 1], faces[i + 2])
    end
    return string.format('<IndexedTriangleSet name="%s" shapeId="%d"><Vertices count="8">%s'
        .. '</Vertices><Triangles count="12">%s</Triangles><Subsets count="1"><Subset '
        .. 'firstVertex="0" numVertices="8" firstIndex="0" numIndices="36"/></Subsets>'
        .. '</IndexedTriangleSet>', name, id, table.concat(v), table.concat(t))
end

writeTestFile("scenes/bodies.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="bodies" version="1.6">
  <Materials><Material name="plain" materialId="1" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>]] .. boxSet("box", 1, 0.5, 0.5, 0.5) .. boxSet("floor", 2, 10, 0.5, 10) .. [[</Shapes>
  <Scene>
    <Shape name="floor" shapeId="2" materialIds="1" static="true" translation="0 -0.5 0"/>
    <Shape name="crate" shapeId="1" materialIds="1" dynamic="true" translation="0 0.5 0"/>
    <Shape name="lift" shapeId="1" materialIds="1" kinematic="true" translation="6 4 0"/>
    <Shape name="gate" shapeId="1" materialIds="1" static="true" trigger="true" translation="-6 3 0"/>
    <TransformGroup name="plain"/>
  </Scene>
</y3D>
]])

local root = loadY3DFile("scenes/bodies.y3d", false, false, false)
local floor, crate = getChild(root, "floor"), getChild(root, "crate")
local lift, gate, plain = getChild(root, "lift"), getChild(root, "gate"), getChild(root, "plain")

-- A copy of a node, in physics or not, placed at x, y, z.
local function copyOf(node, physics, x, y, z)
    local copy = clone(node, false, false, false)
    setTranslation(copy, x, y, z)
    link(root, copy)
    if physics then
        addToPhysics(copy)
        stepPhysics(1) -- the scene simulates between frames: the add waits for the next one
    end
    return copy
end

test("types, masks and masses before the bodies exist", function()
    local cases = {
        -- node, type, mask, mass
        { floor, "Static", 255, 0 }, { crate, "Dynamic", 255, 0 },
        { lift, "Kinematic", 255, 0 }, { plain, "NoRigidBody", 0, 0 },
    }
    for i, c in ipairs(cases) do
        assertEquals(c[2], getRigidBodyType(c[1]), "case " .. i)
        assertEquals(c[3], getCollisionMask(c[1]), "case " .. i)
        assertEquals(c[4], getMass(c[1]), "case " .. i)
    end
    assertEquals(nil, (getCenterOfMass(floor)))
    assertEquals(nil, (getLinearVelocity(floor)))
    local x, y, z = getLinearVelocity(crate)
    assertEquals(0, x + y + z)
    addToPhysics(root)
    assertNear(1, getMass(crate), 1e-5)
    assertEquals(0, getMass(floor))
    assertEquals("", takeLog())
end)

test("a mass set before the actor exists is not applied; one set after is", function()
    local copy = copyOf(crate, false, 3, 0.5, 3)
    setMass(copy, 5)
    addToPhysics(copy)
    stepPhysics(1)
    assertNear(1, getMass(copy), 1e-5)
    setMass(copy, 3)
    stepPhysics(1)
    assertNear(3, getMass(copy), 1e-5)
    setMass(floor, 3)
    assertEquals(0, getMass(floor))
    delete(copy)
end)

test("a cloned dynamic node gets a body of its own", function()
    local copy = copyOf(crate, true, 3, 5, -3)
    assertNear(1, getMass(copy), 1e-5)
    setLinearVelocity(copy, 2, 0, 0)
    stepPhysics(2)
    assertNear(2, (getLinearVelocity(copy)), 0.05) -- less the damping
    assertNear(0, (getLinearVelocity(crate)), 1e-3)
    delete(copy)
end)

test("centres of mass, solver counts and masks", function()
    setCenterOfMass(crate, 0.1, 0, 0)
    local x, y, z = getCenterOfMass(crate)
    assertNear(0.1, x, 1e-6)
    assertEquals(0, y + z)
    setCenterOfMass(floor, 1, 1, 1)
    assertEquals(nil, (getCenterOfMass(floor)))
    setSolverIterationCount(crate, 8)
    setCollisionMask(crate, 4294967295)
    assertEquals(4294967295, getCollisionMask(crate))
    stepPhysics(1)
    setCollisionMask(crate, 255)
    setCenterOfMass(crate, 0, 0, 0)
    stepPhysics(1)
    assertEquals("", takeLog())
end)

test("values that are not finite are refused", function()
    local nan = 0 / 0
    setMass(crate, nan)
    setCenterOfMass(crate, math.huge, 0, 0)
    addForce(crate, nan, 0, 0, 0, 0, 0, true)
    setLinearVelocity(crate, 0, -math.huge, 0)
    assertEquals("Physics: refused a non-finite mass\n"
        .. "Physics: refused a non-finite centre of mass\n"
        .. "Physics: refused a non-finite force\n"
        .. "Physics: refused a non-finite velocity\n", takeLog())
    assertNear(1, getMass(crate), 1e-5)
end)

test("body types: a lower-case name removes the body; kinematic bodies queue impulses", function()
    local gone = copyOf(crate, true, -3, 0.5, 3)
    setRigidBodyType(gone, "dynamic")
    assertEquals("NoRigidBody", getRigidBodyType(gone))
    assertEquals(0, getMass(gone))
    delete(gone)
    -- addImpulse queues for any body, addForce only for dynamic ones: once the lift turns
    -- dynamic (before the queued forces are applied) only the impulse moves it.
    local pushed, forced = copyOf(lift, true, 8, 4, 0), copyOf(lift, true, 9, 4, 0)
    addImpulse(pushed, 0, 0, 5, 0, 0, 0, true)
    addForce(forced, 0, 0, 5, 0, 0, 0, true)
    setRigidBodyType(pushed, "Dynamic")
    setRigidBodyType(forced, "Dynamic")
    stepPhysics(1)
    assertNear(5, select(3, getLinearVelocity(pushed)), 1e-4)
    assertNear(0, select(3, getLinearVelocity(forced)), 1e-4)
    delete(pushed)
    delete(forced)
end)

test("removeFromPhysics then addToPhysics rebuilds the body", function()
    removeFromPhysics(crate)
    assertEquals(0, getMass(crate))
    addToPhysics(crate)
    stepPhysics(1)
    assertNear(1, getMass(crate), 1e-5)
end)

test("a node taken out while its ancestor's add waits is not built with it", function()
    local group = createTransformGroup("pendingGroup")
    link(root, group)
    local kept, removed = clone(crate, false, false, false), clone(crate, false, false, false)
    setTranslation(kept, -8, 0.5, -8)
    setTranslation(removed, -8, 0.5, 8)
    link(group, kept)
    link(group, removed)
    addToPhysics(group) -- waits for the next frame's physics update
    removeFromPhysics(removed)
    stepPhysics(1)
    assertNear(1, getMass(kept), 1e-5)
    assertEquals(0, getMass(removed))
    -- added again, it is built like any other node
    addToPhysics(removed)
    stepPhysics(1)
    assertNear(1, getMass(removed), 1e-5)
    delete(group)
    assertEquals("", takeLog())
end)

local hits = {}
function onHit(id, x, y, z, distance, nx, ny, nz, piece)
    hits[#hits + 1] = { id = id, y = y, distance = distance, ny = ny, piece = piece }
    return hitAnswer
end

test("rays: closest, all, stopping, masks and zero directions", function()
    stepPhysics(1)
    local cases = {
        -- function, answer, mask, result, calls, first id
        { raycastClosest, false, nil, 1, 1, crate },
        { raycastAll, true, nil, 2, 2, crate },
        { raycastAll, nil, nil, 1, 1, crate },
        -- A text answer stops the query too; the host's copy of it is freed (leak check).
        { raycastAll, "more", nil, 1, 1, crate },
        { raycastAll, true, 0, 0, 0 },
        { raycastAll, true, 4294967295.0, 2, 2, crate },
    }
    for i, c in ipairs(cases) do
        hits, hitAnswer = {}, c[2]
        assertEquals(c[4], c[1](0, 10, 0, 0, -5, 0, "onHit", 100, nil, c[3], true), "case " .. i)
        assertEquals(c[5], #hits, "case " .. i)
        if c[6] then
            assertEquals(c[6], hits[1].id, "case " .. i)
            assertNear(1, hits[1].y, 0.05, "case " .. i)
            assertNear(9, hits[1].distance, 0.05, "case " .. i)
            assertNear(1, hits[1].ny, 1e-3, "case " .. i)
            assertEquals(-1, hits[1].piece, "case " .. i)
        end
    end
    hits = {}
    assertEquals(0, raycastClosest(50, 10, 0, 0, -1, 0, "onHit", 100))
    assertEquals(0, raycastAll(0, 10, 0, 0, 0, 0, "onHit", 100))
    assertEquals(0, #hits)
end)

test("overlaps report every shape with the target table", function()
    local seen = { ids = {} }
    function seen.onShape(self, id, piece)
        self.ids[#self.ids + 1] = id
        assertEquals(-1, piece)
    end
    assertEquals(2, overlapSphere(0, 0.2, 0, 0.5, "onShape", seen))
    assertEquals(2, #seen.ids)
    seen.ids = {}
    -- A thin box turned a quarter about z stands upright: it meets the lift above it.
    assertEquals(1, overlapBox(6, 4, 0, 0, 0, math.pi / 2, 3, 0.1, 0.1, "onShape", seen))
    assertEquals(lift, seen.ids[1])
    assertEquals(0, overlapSphere(100, 100, 100, 1, "onShape", seen))
end)

local triggerCalls = {}
function onGate(...)
    triggerCalls[#triggerCalls + 1] = { n = select('#', ...), ... }
end

test("a trigger reports enter and leave once each, with seven arguments", function()
    local before = getNumOfTriggers()
    addTrigger(crate, "onGate")
    assertEquals("Physics: Add trigger callback failed, object crate is not a physics trigger\n",
        takeLog())
    assertEquals(before, getNumOfTriggers())
    removeTrigger(crate)
    addTrigger(gate, "onGate")
    assertEquals(before + 1, getNumOfTriggers())
    local ball = copyOf(crate, true, -6, 6, 0)
    stepPhysics(90)
    assertEquals(2, #triggerCalls)
    for i, flags in ipairs({ { true, false }, { false, true } }) do
        local c = triggerCalls[i]
        assertEquals(7, c.n)
        assertEquals(gate, c[1])
        assertEquals(ball, c[2])
        assertEquals(flags[1], c[3])
        assertEquals(flags[2], c[4])
        assertEquals(false, c[5])
        assertEquals(ball, c[6])
        assertEquals(-1, c[7])
    end
    delete(ball)
end)

-- A gate of its own and a dynamic compound of two boxes, "low" and "high", above it; built
-- at once while no step runs, or waiting for the next frame like any add between frames.
local function compoundOverGate(atOnce)
    writeTestFile("scenes/pair.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="pair" version="1.6">
  <Materials><Material name="plain" materialId="1" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>]] .. boxSet("box", 1, 0.5, 0.5, 0.5) .. [[</Shapes>
  <Scene>
    <TransformGroup name="pair" dynamic="true" compound="true" translation="3 9 -6">
      <Shape name="low" shapeId="1" materialIds="1" compoundChild="true" translation="0 -1.5 0"/>
      <Shape name="high" shapeId="1" materialIds="1" compoundChild="true" translation="0 1.5 0"/>
    </TransformGroup>
  </Scene>
</y3D>
]])
    local file = loadY3DFile("scenes/pair.y3d", false, false, false)
    local pair = getChild(file, "pair")
    link(root, pair)
    if atOnce then
        simulatePhysics(false)
        stepPhysics(2) -- nothing runs any more
    end
    addToPhysics(pair)
    simulatePhysics(true)
    return file, pair, copyOf(gate, true, 3, 3, -6)
end

test("a deleted child of a compound leaves its shapes, mass and trigger reports", function()
    -- Deleted before the steps, or by the gate's callback as it enters during a step; the
    -- compound built at once or in the next frame.
    for _, case in ipairs({ { false, false }, { true, false }, { false, true }, { true, true } }) do
        local fromCallback, atOnce = case[1], case[2]
        local file, pair, pairGate = compoundOverGate(atOnce)
        local low, high = getChild(pair, "low"), getChild(pair, "high")
        local mass = getMass(pair)
        local after = {}
        function onPairGate(...)
            local call = { ... }
            if call[6] == low and call[3] then
                delete(low)
            else
                after[#after + 1] = call
            end
        end
        addTrigger(pairGate, "onPairGate")
        if not fromCallback then delete(low) end
        stepPhysics(120)
        assertNear(mass / 2, getMass(pair), 1e-4)
        -- Only the child left passes through the gate, once in and once out.
        assertEquals(2, #after)
        for _, c in ipairs(after) do
            assertEquals(pair, c[2])
            assertEquals(high, c[6])
        end
        removeTrigger(pairGate)
        delete(pairGate)
        delete(pair)
        delete(file)
    end
end)

test("a trigger added twice and removed once still warns when deleted", function()
    local door = copyOf(gate, true, -8, 3, 0)
    addTrigger(door, "onGate", nil, true)
    addTrigger(door, "onGate")
    removeTrigger(door)
    local count = getNumOfTriggers()
    delete(door)
    assertEquals("Warning: Deleting object 'gate' before all triggers are removed\n", takeLog())
    assertEquals(count, getNumOfTriggers())
end)

local contacts = {}
function onContact(a, b, start, force, friction)
    contacts[#contacts + 1] = { a = a, b = b, start = start, force = force }
end

test("a contact report starts with the resting body's weight", function()
    addContactReport(crate, 0, "onContact")
    assertEquals(1, getNumOfContactReports())
    stepPhysics(30)
    assertTrue(#contacts > 0)
    assertEquals(crate, contacts[1].a)
    assertEquals(floor, contacts[1].b)
    assertEquals(true, contacts[1].start)
    assertNear(9.81, contacts[1].force, 0.5)
    removeContactReport(crate)
    assertEquals(0, getNumOfContactReports())
    local box = copyOf(crate, true, 6, 0.5, 6)
    addContactReport(box, 0, "onContact")
    delete(box)
    assertEquals(0, getNumOfContactReports())
    addContactReport(plain, 0, "onContact")
    assertEquals("Physics: Add contact report callback failed, object plain is not a physics object\n",
        takeLog())
end)

test("setPairCollision lets one body fall through another", function()
    local low, high = copyOf(crate, true, 4, 0.5, -6), copyOf(crate, true, 4, 1.5, -6)
    setPairCollision(low, high, false)
    stepPhysics(60)
    local _, y = getWorldTranslation(high)
    assertNear(0.5, y, 0.05)
    delete(low)
    delete(high)
end)
