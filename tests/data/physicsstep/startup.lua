-- The start-up script of a game folder for the physics step tests: nodes deleted and taken
-- out of physics while the physics step runs. Copies of the sample's physics yard stand
-- 100 m apart; each has a breakable wall with a 500 kg block above it. The blocks are
-- thrown onto the walls in one frame, and the walls (with their yards) are deleted one a
-- frame after it, while their joints break: a break in the step after a wall went reaches
-- nothing of it. One more yard stays as a witness that the blocks break the walls. A yard
-- loaded while the step runs and taken out of physics at once gets no bodies.
-- Started with -afterDebugView, the script waits for the debug-view key (F5) before its first
-- frame: the physics lines are then drawn in the apply step after each deletion, while the
-- deleted walls' actors still wait there for their release.

local Yard = "maps/physicsYard/physicsYard.y3d"
local Spacing = 100 -- within the physics world's bounds
local Deleted = 16      -- yards deleted, one a frame from the throw on
local Witness = Deleted -- the yard index of the witness
local Removed = Deleted + 1
local ThrowFrame = 4
local CheckFrame = ThrowFrame + Deleted + 150

local DebugViewKey = 286

local yards = {}
local frame = 0
local waiting = false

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

-- The blocks become dynamic in one frame and are thrown down in the next.
local function forEachBlock(action)
    for index = 0, Witness do action(getChild(yards[index], "wallBlock")) end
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
    if frame == 1 then
        for index = 0, Witness do yards[index] = loadYard(index) end
    elseif frame == 2 then
        -- Loaded while the step runs: its nodes wait for the next apply step.
        yards[Removed] = loadYard(Removed)
        removeFromPhysics(yards[Removed])
    elseif frame == ThrowFrame - 1 then
        forEachBlock(function(block) setRigidBodyType(block, "Dynamic") end)
    elseif frame == ThrowFrame then
        forEachBlock(function(block) setLinearVelocity(block, 0, -10, 0) end)
    elseif frame > ThrowFrame and frame <= ThrowFrame + Deleted then
        delete(yards[frame - ThrowFrame - 1])
    elseif frame == CheckFrame then
        check()
    end
end

function draw()
end
