-- The start-up script of a game folder for the physics step tests: nodes deleted and taken
-- out of physics while the physics step runs. Copies of the sample's physics yard stand
-- 100 m apart; each has a breakable wall with a 500 kg block above it. The blocks are
-- thrown onto the walls in one frame, and the walls (with their yards) are deleted one
-- physics step apart after it, while their joints break: a break in the step after a wall
-- went reaches nothing of it. One more yard stays as a witness that the blocks break the
-- walls. A yard loaded while the step runs and taken out of physics at once gets no bodies.
-- Every action waits for the physics steps actually simulated (getPhysicsDt), not for a
-- number of frames: a slow frame runs several steps, a fast one none.
-- Started with -afterDebugView, the script waits for the debug-view key (F5) before its first
-- frame: the physics lines are then drawn in the apply step after each deletion, while the
-- deleted walls' actors still wait there for their release.

local Yard = "maps/physicsYard/physicsYard.y3d"
local Spacing = 100 -- within the physics world's bounds
local Deleted = 16      -- yards deleted, one a step from the throw on
local Witness = Deleted -- the yard index of the witness
local Removed = Deleted + 1
local SettleSteps = 2   -- steps between the yards' bodies and the throw
local CheckSteps = Deleted + 150 -- steps from the throw to the check

local StepMs = 16.666 -- the fixed physics step
local DebugViewKey = 286

local yards = {}
local frame = 0
local waiting = false
local simulatedMs = 0 -- physics time simulated since the first frame
local loadedAt, thrownAt -- steps simulated when the yards got bodies and when the blocks flew
local thrown = false
local nextDeleted = 0
local checked = false

local function say(text, ...)
    print("Physics step test: " .. string.format(text, ...))
end

local function loadYard(index)
    local yard = loadY3DFile(Yard, true, false, false)
    link(getRootNode(), yard)
    setTranslation(yard, index * Spacing, 0, 0)
    return yard
end

-- The wall of yard index stands at (x, 0..2, -7).
local function hitsAtWall(index)
    return raycastClosest(index * Spacing, 10, -7, 0, -1, 0, "onRay", 20)
end

function onRay()
    return false
end

function init(commandLine)
    waiting = string.find(commandLine, "%-afterDebugView") ~= nil
    say("init")
end

function keyEvent(unicode, sym, modifier, isDown)
    if waiting and isDown and sym == DebugViewKey then
        waiting = false
        say("debug view on")
    end
end

local function forEachBlock(action)
    for index = 0, Witness do action(getChild(yards[index], "wallBlock")) end
end

-- Whole steps only: the time of a frame too short for one waits for the next.
local function stepsSimulated()
    return math.floor(simulatedMs / StepMs + 1e-3)
end

-- The blocks become dynamic and get their speed in the same apply step, before the next
-- step; the yards' bodies have stood where the script put them for a few steps by then.
local function throw()
    thrown = true
    forEachBlock(function(block)
        setRigidBodyType(block, "Dynamic")
        setLinearVelocity(block, 0, -10, 0)
    end)
end

-- Yard k goes in the first frame after the k-th step of the flight, while the step that
-- follows still runs with its actors.
local function deleteYards(steps)
    while nextDeleted < Deleted and nextDeleted <= steps do
        delete(yards[nextDeleted])
        nextDeleted = nextDeleted + 1
    end
end

local function check()
    local _, y = getTranslation(getChild(yards[Witness], "wallBlock"))
    if y < 1.5 then say("the witness wall broke") else say("the witness wall stands, block at %.2f", y) end
    if hitsAtWall(Removed) == 0 then say("the removed yard has no bodies") end
    if hitsAtWall(Witness) == 1 then say("the witness yard has its bodies") end
    say("done")
    requestExit()
end

function update(dt)
    if waiting then return end
    frame = frame + 1
    simulatedMs = simulatedMs + getPhysicsDt()
    local steps = stepsSimulated()
    if frame == 1 then
        for index = 0, Witness do yards[index] = loadYard(index) end
    elseif frame == 2 then
        -- The yards got their bodies in this frame's apply step, after its steps.
        loadedAt = steps
        -- Loaded while the step runs: its nodes wait for the next apply step.
        yards[Removed] = loadYard(Removed)
        removeFromPhysics(yards[Removed])
    elseif not thrown then
        if steps >= loadedAt + SettleSteps then throw() end
    elseif thrownAt == nil then
        -- The blocks flew from this frame's apply step on, after its steps.
        thrownAt = steps
        deleteYards(0)
    elseif steps - thrownAt < CheckSteps then
        deleteYards(steps - thrownAt)
    elseif not checked then
        checked = true
        check()
    end
end

function draw()
end
