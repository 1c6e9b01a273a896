-- The stepping switches through frames of the main loop's physics update: pausing, extra
-- time, what a script sees of the step in sequential and overlapped mode, and queries whose
-- callbacks delete what they hit while no step runs.

startPhysics()
takeLog()

local Frame = 16.666666
local Step = 16.666

-- The head of a scene file whose shape 1 is a box of side 1.
local function sceneHead(name)
    return [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="]] .. name .. [[" version="1.6">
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
]]
end

writeTestFile("scenes/stepping.y3d", sceneHead("stepping") .. [[  <Scene>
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

-- Ray casts and overlaps whose callbacks delete nodes or take them out of physics while no
-- step runs: the query goes on over live shapes and reports nothing of a released body.
writeTestFile("scenes/column.y3d", sceneHead("column") .. [[  <Scene>
    <Shape name="top" shapeId="1" materialIds="1" static="true" translation="0 5 0"/>
    <Shape name="middle" shapeId="1" materialIds="1" static="true" translation="0 3 0"/>
    <Shape name="bottom" shapeId="1" materialIds="1" static="true" translation="0 1 0"/>
  </Scene>
</y3D>
]])

local column, boxes, reported, victimOf

-- What a callback does to the column when it is handed the node id.
local actions = {
    deleteReported = function(id) delete(id) end,
    removeReported = function(id) removeFromPhysics(id) end,
    -- The first callback takes every other box: none of them is reported after it.
    deleteOthers = function(id)
        for _, box in ipairs(boxes) do
            if box ~= id then delete(box) end
        end
    end,
    removeOthers = function(id)
        for _, box in ipairs(boxes) do
            if box ~= id then removeFromPhysics(box) end
        end
    end,
    deleteColumn = function() if column ~= 0 then delete(column); column = 0 end end,
}

function onQuery(id)
    reported[#reported + 1] = id
    victimOf(id)
    return true
end

local queries = {
    raycastAll = function() raycastAll(0, 10, 0, 0, -1, 0, "onQuery", 20) end,
    raycastClosest = function() raycastClosest(0, 10, 0, 0, -1, 0, "onQuery", 20) end,
    overlapSphere = function() overlapSphere(0, 3, 0, 3, "onQuery") end,
    overlapBox = function() overlapBox(0, 3, 0, 0, 0, 0, 1, 3, 1, "onQuery") end,
}

-- Each query with each action, on a fresh column: how many boxes the callback is handed
-- (the rays come down from above: the top box first).
local cases = {
    -- query, action, reported
    { "raycastAll", "deleteReported", 3 },
    { "raycastAll", "removeReported", 3 },
    { "raycastAll", "deleteOthers", 1 },
    { "raycastAll", "removeOthers", 1 },
    { "raycastAll", "deleteColumn", 1 },
    { "raycastClosest", "deleteReported", 1 },
    { "raycastClosest", "removeReported", 1 },
    { "raycastClosest", "deleteColumn", 1 },
    { "overlapSphere", "deleteReported", 3 },
    { "overlapSphere", "removeReported", 3 },
    { "overlapSphere", "deleteOthers", 1 },
    { "overlapSphere", "removeOthers", 1 },
    { "overlapSphere", "deleteColumn", 1 },
    { "overlapBox", "deleteReported", 3 },
    { "overlapBox", "removeOthers", 1 },
    { "overlapBox", "deleteColumn", 1 },
}

local function runCases(phase)
    for _, c in ipairs(cases) do
        local name = phase .. ": " .. c[1] .. " " .. c[2]
        column = loadY3DFile("scenes/column.y3d", true, false, false)
        link(getRootNode(), column)
        boxes = { getChild(column, "top"), getChild(column, "middle"), getChild(column, "bottom") }
        reported, victimOf = {}, actions[c[2]]
        queries[c[1]]()
        assertEquals(c[3], #reported, name)
        if c[1]:sub(1, 7) == "raycast" then assertEquals(boxes[1], reported[1], name) end
        -- Every body is gone, or goes now: nothing of the column answers afterwards.
        if column ~= 0 then delete(column) end
        reported, victimOf = {}, function() end
        queries[c[1]]()
        assertEquals(0, #reported, name .. ", afterwards")
    end
    assertEquals("", takeLog())
end

test("queries survive callbacks that delete or remove nodes before the first step", function()
    runCases("before the first step")
end)

test("queries survive callbacks that delete or remove nodes while the simulation is off",
     function()
         simulatePhysics(false)
         stepPhysics(2)
         runCases("simulation off")
         simulatePhysics(true)
     end)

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
