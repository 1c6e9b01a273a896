-- The sample game's physics yard (maps/physicsYard/physicsYard.y3d, made by
-- scripts/make-physics-yard.py): a crate resting on a static floor, a cart of two boxes, a
-- hay bale falling through a trigger gate. It reports the gate's trigger calls, the crate's first
-- contact with the floor, the crate at rest and a ray cast down onto the floor. The
-- dedicated server (-server) runs it; the windowed game keeps its view. Sourced last
-- by the start-up script; it adds its steps to the script's init and update. Callbacks
-- named "PhysicsSample.name" are called on the table.

PhysicsSample = {}

local Gravity = 9.81
local RestCheckFrame = 240

local yard = nil
local frame = 0
local contactSeen = false

function PhysicsSample:onGate(gate, other, entered, left, stays, shape, piece, ...)
    local count = 7 + select('#', ...)
    local what = entered and "entered" or (left and "left" or "stays in")
    print(string.format("Sample game: %s %s %s (%d arguments, shape %s, piece %d)",
                        getName(other), what, getName(gate), count, getName(shape), piece))
end

function PhysicsSample:onContact(node, other, start, force, friction)
    if contactSeen then return end
    contactSeen = true
    print(string.format("Sample game: %s touched %s, start %s, force %.2f N (m*g %.2f N)",
                        getName(node), getName(other), tostring(start), force,
                        getMass(node) * Gravity))
end

function PhysicsSample:onRay(id, x, y, z, distance)
    print(string.format("Sample game: a ray down hit %s at y = %.2f after %.2f m", getName(id), y,
                        distance))
    return false
end

function PhysicsSample.init()
    yard = loadY3DFile("maps/physicsYard/physicsYard.y3d", true)
    if yard == 0 then
        print("Sample game: the physics yard did not load")
        return
    end
    link(getRootNode(), yard)
    PhysicsSample.yard = yard
    addTrigger(getChild(yard, "gate"), "PhysicsSample.onGate")
    addContactReport(getChild(yard, "crate"), 0, "PhysicsSample.onContact")
end

function PhysicsSample.update()
    if yard == nil or yard == 0 then return end
    frame = frame + 1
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

function init(commandLine)
    sampleInit(commandLine)
    if string.find(commandLine .. " ", " %-server ") ~= nil then
        PhysicsSample.init()
    end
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
    if PhysicsSample.yard ~= nil then startVehicles(true) end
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
