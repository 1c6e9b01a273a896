-- The sample game's physics yard (maps/physicsYard/physicsYard.y3d, made by
-- scripts/make-physics-yard.py): a crate resting on a static floor, a cart of two boxes, a
-- hay bale falling through a trigger gate, a gate wing on a limited hinge and a sign board
-- hung on a breakable joint with a crate falling onto it. It reports the gate's trigger calls,
-- the crate's first contact with the ground it rests on, the crate at rest, a ray cast down onto the
-- floor, where the pushed gate wing stops and the sign falling once its joint broke. The
-- dedicated server (-server) runs it; the windowed game keeps its view. Sourced last
-- by the start-up script; it adds its steps to the script's init and update. Callbacks
-- named "PhysicsSample.name" are called on the table.

PhysicsSample = {}

local Gravity = 9.81
local RestCheckFrame = 240

local yard = nil
local frame = 0
local contactSeen = false

local GatePushFrame = 30
local gateWidest, gateSwinging, gateStill = 0, false, 0
local signFell = false

PhysicsSample.gateCalls = { entered = 0, left = 0 }

function PhysicsSample:onGate(gate, other, entered, left, stays, shape, piece, ...)
    local calls = PhysicsSample.gateCalls
    calls.entered = calls.entered + (entered and 1 or 0)
    calls.left = calls.left + (left and 1 or 0)
    local count = 7 + select('#', ...)
    local what = entered and "entered" or (left and "left" or "stays in")
    print(string.format("Sample game: %s %s %s (%d arguments, shape %s, piece %d)",
                        getName(other), what, getName(gate), count, getName(shape), piece))
end

-- The crate starts at rest where the yard's floor and the farm's ground meet: the two
-- surfaces share its weight, each contact reporting its own share. The shares of the first
-- touch are added up and printed once.
local firstTouch = nil

function PhysicsSample:onContact(node, other, start, force, friction)
    if contactSeen or not start then return end
    firstTouch = firstTouch or { node = node, others = {}, force = 0 }
    table.insert(firstTouch.others, getName(other))
    firstTouch.force = firstTouch.force + force
end

local function reportFirstTouch()
    if contactSeen or firstTouch == nil then return end
    contactSeen = true
    table.sort(firstTouch.others)
    print(string.format("Sample game: %s touched %s, start true, force %.2f N (m*g %.2f N)",
                        getName(firstTouch.node), table.concat(firstTouch.others, " and "),
                        firstTouch.force, getMass(firstTouch.node) * Gravity))
end

function PhysicsSample:onRay(id, x, y, z, distance)
    print(string.format("Sample game: a ray down hit %s at y = %.2f after %.2f m", getName(id), y,
                        distance))
    return false
end

-- The sign board hangs from its post on a joint that holds it rigidly and breaks under a
-- force above 3 N, as the falling crate's blow is.
local function hangSign()
    local jc = JointConstructor:new()
    jc:setActors(getChild(yard, "signPost"), getChild(yard, "sign"))
    local hook = getChild(yard, "signHook")
    jc:setJointTransforms(hook, hook)
    for axis = 0, 2 do jc:setRotationLimit(axis, 0, 0) end
    jc:setBreakable(3, 100)
    print(string.format("Sample game: the sign hangs on joint %d", jc:finalize()))
end

-- With -gateScreenshots NAME the windowed game photographs the gate (best from -view 7):
-- NAME-before.png before the push, NAME-swinging.png once the wing turned 20 degrees,
-- NAME-stopped.png when it stopped and NAME-later.png 30 frames after, then the run ends.
local SwingingDegrees, LaterFrames = 20, 30
local gateShots, gateShotsTaken, gateStopFrame = nil, {}, nil

local function photographGate(moment)
    if gateShots == nil or gateShotsTaken[moment] then return end
    gateShotsTaken[moment] = true
    SampleCamera.requestScreenshot(gateShots .. "-" .. moment .. ".png", moment == "later")
end

-- A push at the wing's outer end, then a light wind on it: the wing swings on its hinge
-- and comes to rest against the hinge's limit of 60 degrees.
local function watchGate()
    local wing = getChild(getChild(getChild(yard, "gatePost"), "gateHinge"), "gateWing")
    if frame == GatePushFrame - 1 then photographGate("before") end
    if gateStopFrame ~= nil and frame == gateStopFrame + LaterFrames then photographGate("later") end
    if frame < GatePushFrame or (frame > GatePushFrame and not gateSwinging) then return end
    addForce(wing, 0, 0, frame == GatePushFrame and 30 or 0.5, 9.7, 1, 6, false)
    gateSwinging = true
    local angle = math.deg(select(2, getRotation(wing)))
    gateWidest = math.max(gateWidest, math.abs(angle))
    if math.abs(angle) >= SwingingDegrees then photographGate("swinging") end
    local _, turning = getAngularVelocity(wing)
    gateStill = math.abs(turning) < 0.01 and gateStill + 1 or 0
    if gateStill == 10 then
        gateSwinging = false
        gateStopFrame = frame
        photographGate("stopped")
        print(string.format("Sample game: the gate swung up to %.0f degrees and stopped at %.0f degrees",
                            gateWidest, angle))
    end
end

local function watchSign()
    local _, y = getWorldTranslation(getChild(yard, "sign"))
    if signFell or y > 1.5 then return end
    signFell = true
    print("Sample game: the sign's joint broke and the sign falls")
end

function PhysicsSample.init()
    yard = loadSampleScene("maps/physicsYard/physicsYard.y3d", "physics yard", true)
    if yard == nil then return end
    PhysicsSample.yard = yard
    addSampleTrigger(getChild(yard, "gate"), "PhysicsSample.onGate")
    addContactReport(getChild(yard, "crate"), 0, "PhysicsSample.onContact")
    hangSign()
end

function PhysicsSample.update()
    if yard == nil or yard == 0 then return end
    frame = frame + 1
    reportFirstTouch()
    watchGate()
    watchSign()
    local crate = getChild(yard, "crate")
    if frame ~= RestCheckFrame then return end
    local vx, vy, vz = getLinearVelocity(crate)
    local _, y = getWorldTranslation(crate)
    if math.sqrt(vx * vx + vy * vy + vz * vz) < 1e-3 and math.abs(y - 0.5) < 0.02 then
        print(string.format("Sample game: the crate came to rest on the floor at y = %.2f", y))
    else
        print(string.format("Sample game: the crate moves at y = %.2f", y))
    end
    raycastClosest(-5, 10, 5, 0, -1, 0, "PhysicsSample.onRay", 20)
end

local sampleInit, sampleUpdate = init, update

local function hasOption(commandLine, name)
    return string.find(commandLine .. " ", " %-" .. name .. " ") ~= nil
end

-- -physicsYard loads the yard in the windowed game too; -pausePhysics holds every body
-- where the scenes put it (a still picture for the physics debug view, F5).
function init(commandLine)
    sampleInit(commandLine)
    if hasOption(commandLine, "server") or hasOption(commandLine, "physicsYard") then
        PhysicsSample.init()
    end
    if not hasOption(commandLine, "server") then
        gateShots = string.match(commandLine, "%-gateScreenshots%s+(%S+)")
    end
    if hasOption(commandLine, "pausePhysics") then simulatePhysics(false) end
end

function update(dt)
    sampleUpdate(dt)
    PhysicsSample.update()
end

-- The yard's car and walker (scripts/vehicles.lua) join on first use: on the dedicated
-- server at start, where they drive and walk by themselves, in the windowed game with the
-- first arrow key or W, A, S, D.
local DrivingKeys = { [273] = true, [274] = true, [275] = true, [276] = true, [119] = true,
                      [97] = true, [115] = true, [100] = true }
local physicsInit, physicsUpdate, physicsKeyEvent = init, update, keyEvent

local function startVehicles(selfDriving)
    source("scripts/vehicles.lua")
    VehicleSample.start(selfDriving)
end

function init(commandLine)
    physicsInit(commandLine)
    if PhysicsSample.yard ~= nil then
        startVehicles(hasOption(commandLine, "server"))
        YardRun.init(commandLine)
    end
end

function update(dt)
    physicsUpdate(dt)
    if VehicleSample ~= nil then VehicleSample.update() end
end

function keyEvent(unicode, key, modifiers, isDown)
    if physicsKeyEvent ~= nil then physicsKeyEvent(unicode, key, modifiers, isDown) end
    if VehicleSample == nil and isDown and DrivingKeys[key] then startVehicles(false) end
    if VehicleSample ~= nil then VehicleSample.keyEvent(key, isDown) end
end

-- The yard's breakable wall (scripts/wall.lua) joins with the yard: on the dedicated server
-- at start, where its block falls by itself, in the windowed game with B.
local KeyB = 98
local wallInit, wallUpdate, wallKeyEvent = init, update, keyEvent

local function startWall(dropsItself)
    if WallSample == nil then source("scripts/wall.lua") end
    WallSample.start(dropsItself)
end

function init(commandLine)
    wallInit(commandLine)
    if PhysicsSample.yard ~= nil then startWall(true) end
end

function update(dt)
    wallUpdate(dt)
    if WallSample ~= nil then WallSample.update() end
end

function keyEvent(unicode, key, modifiers, isDown)
    if wallKeyEvent ~= nil then wallKeyEvent(unicode, key, modifiers, isDown) end
    if isDown and key == KeyB then
        startWall(false)
        WallSample.keyB()
    end
end
