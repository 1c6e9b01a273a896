-- The stepping switches through frames of the main loop's physics update: pausing, extra
-- time and what a script sees of the step in sequential and overlapped mode.

startPhysics()
takeLog()

local Frame = 16.666666
local Step = 16.666

writeTestFile("scenes/stepping.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="stepping" version="1.6">
  <Materials><Material name="plain" materialId="1" diffuseColor="1 1 1 1"/></Materials>
  <Shapes>
    <IndexedTriangleSet name="box" shapeId="1"><Vertices count="8">
      <v p="-0.5 -0.5 -0.5"/><v p="0.5 -0.5 -0.5"/><v p="-0.5 0.5 -0.5"/><v p="0.5 0.5 -0.5"/>
      <v p="-0.5 -0.5 0.5"/><v p="0.5 -0.5 0.5"/><v p="-0.5 0.5 0.5"/><v p="0.5 0.5 0.5"/>
    </Vertices><Triangles count="12">
      <t vi="0 2 1"/><t vi="1 2 3"/><t vi="4 5 6"/><t vi="5 7 6"/><t vi="0 1 4"/><t vi="1 5 4"/>
      <t vi="2 6 3"/><t vi="3 6 7"/><t vi="0 4 2"/><t vi="2 4 6"/><t vi="1 3 5"/><t vi="3 7 5"/>
    </Triangles><Subsets count="1"><Subset firstVertex="0" numVertices="8" firstIndex="0"
      numIndices="36"/></Subsets></IndexedTriangleSet>
  </Shapes>
  <Scene>
    <Shape name="stone" shapeId="1" materialIds="1" dynamic="true" translation="0 100 0"/>
  </Scene>
</y3D>
]])

local root = loadY3DFile("scenes/stepping.y3d", true, false, false)
local stone = getChild(root, "stone")

local function height()
    return select(2, getWorldTranslation(stone))
end

-- Frames until a step started before this test is fetched and applied.
local function settle()
    stepPhysics(2)
end

test("a paused simulation reports no time from its second frame on and moves nothing", function()
    settle()
    simulatePhysics(false)
    stepPhysics(1) -- applies the step started before the pause
    local y = height()
    for _ = 1, 3 do
        stepPhysics(1)
        assertEquals(0, getPhysicsDt())
        assertEquals(y, height())
    end
    extraUpdatePhysics(100) -- worked off, but nothing is simulated
    stepPhysics(1)
    assertEquals(0, getPhysicsDt())
    assertEquals(y, height())
    simulatePhysics(true)
    stepPhysics(2)
    assertNear(Frame, getPhysicsDt(), 1e-3)
    assertTrue(height() < y, "falls again")
end)

test("extra time asked for twice in a frame adds up", function()
    settle()
    extraUpdatePhysics(50)
    stepPhysics(1)
    -- One chunk of two steps and a leftover of 16.668 ms, then the frame.
    assertNear(50 + Frame, getPhysicsDt(), 1e-2)
    stepPhysics(1)
    extraUpdatePhysics(50)
    extraUpdatePhysics(50)
    stepPhysics(1)
    -- Three chunks of two steps (the leftover of 0.004 ms is dropped), then the frame.
    assertNear(3 * 2 * Step + Frame, getPhysicsDt(), 1e-2)
    stepPhysics(1)
    assertNear(Frame, getPhysicsDt(), 1e-3)
end)

test("sequential stepping shows this frame's step, overlapped stepping the previous one's", function()
    for _, overlapped in ipairs({ false, true }) do
        setPhysicsOverlapped(overlapped)
        settle()
        simulatePhysics(false)
        stepPhysics(2) -- nothing runs any more
        setTranslation(stone, 0, 100, 0)
        setLinearVelocity(stone, 0, 0, 0)
        stepPhysics(1)
        local y = height()
        simulatePhysics(true)
        stepPhysics(1)
        if overlapped then
            assertEquals(y, height(), "the step of this frame runs until the next one")
            stepPhysics(1)
        end
        assertTrue(height() < y, overlapped and "overlapped" or "sequential")
    end
    assertEquals("", takeLog())
end)
