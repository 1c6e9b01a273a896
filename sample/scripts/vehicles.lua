-- The physics yard's car on four wheels and its walker on the staircase
-- (scripts/make-physics-yard.py). On the dedicated server the car drives itself up the
-- 10 degree ramp and brakes there while the walker climbs the stairs, and both report what
-- they reach. In the windowed game the arrow keys drive the car (space brakes) and W, A, S, D
-- walk the character. Sourced by scripts/physics.lua on first use.

VehicleSample = {}

source("scripts/yardrun.lua")

local KeyUp, KeyDown, KeyRight, KeyLeft, KeySpace = 273, 274, 275, 276, 32
local KeyW, KeyA, KeyS, KeyD = 119, 97, 115, 100

local Motor = 250        -- N m per wheel
local Brake = 100000     -- N m: holds the car on the ramp
local Steer = 0.35       -- radians, front wheels
local Walk = 0.04        -- m per frame
local Fall = -0.1        -- m per frame while walking: the walker's own gravity
local BrakeAtZ = 0.5     -- where the self-driving car brakes, near the top of the ramp
local StairsTopZ = -1.4  -- where the self-walking walker stops on the top step

local car, walkerNode, walker = nil, nil, nil
local wheels = {}
local held = {}
local autopilot = false
local frame = 0
local brakedMs = nil     -- physics time since the self-driving car braked
local holdStart = nil
local heldCar = nil
local walkerAtTop = nil
local SettleMs = 2000    -- the braked car settles, then holds for HoldMs
local HoldMs = 5000

local function controlWheels(motor, brake, steer)
    for i, wheel in ipairs(wheels) do
        setWheelShapeProps(car, wheel, motor, brake, i <= 2 and steer or 0)
    end
end

local function axleSpeeds()
    local speeds = {}
    for i, wheel in ipairs(wheels) do
        speeds[i] = string.format("%.0f", getWheelShapeAxleSpeed(car, wheel))
    end
    return table.concat(speeds, " ")
end

local function report(what, node)
    local x, y, z = getWorldTranslation(node)
    print(string.format("Sample game: %s at (%.2f, %.2f, %.2f)", what, x, y, z))
end

-- Wheels under the car's corners, a walker on the node by the stairs.
function VehicleSample.start(selfDriving)
    if PhysicsSample.yard == nil then PhysicsSample.init() end
    local yard = PhysicsSample.yard
    if yard == nil or yard == 0 then return end
    car = getChild(yard, "car")
    walkerNode = getChild(yard, "walker")
    setMass(car, 1000)
    for _, corner in ipairs({ { -0.9, 1.4 }, { 0.9, 1.4 }, { -0.9, -1.4 }, { 0.9, -1.4 } }) do
        wheels[#wheels + 1] = createWheelShape(car, corner[1], -0.3, corner[2], 0.4, 0.3,
                                               40000, 4000, 20)
    end
    walker = createCCT(walkerNode, 0.3, 1.0, 0.35, 45, 0.01, 4294967295, 1000)
    autopilot = selfDriving
end

local function drive()
    if held[KeySpace] then
        controlWheels(0, Brake, 0)
        return
    end
    local motor = (held[KeyUp] and Motor or 0) - (held[KeyDown] and Motor or 0)
    local steer = (held[KeyRight] and Steer or 0) - (held[KeyLeft] and Steer or 0)
    controlWheels(motor, motor == 0 and 10 or 0, steer)
end

local function walk()
    local dx = (held[KeyD] and Walk or 0) - (held[KeyA] and Walk or 0)
    local dz = (held[KeyW] and Walk or 0) - (held[KeyS] and Walk or 0)
    moveCCT(walker, dx, Fall, dz, 4294967295)
end

-- The car's hold is timed by the physics steps it spans, whatever the frame rate; the run's
-- end waits for both the car and the walker.
local function holdOnTheRamp()
    local before = brakedMs
    brakedMs = brakedMs + getPhysicsDt()
    if before < SettleMs and brakedMs >= SettleMs then
        report("the car stands on the ramp", car)
        holdStart = { getWorldTranslation(car) }
    elseif before < SettleMs + HoldMs and brakedMs >= SettleMs + HoldMs then
        local x, y, z = getWorldTranslation(car)
        local dx, dy, dz = x - holdStart[1], y - holdStart[2], z - holdStart[3]
        local drift, speeds = math.sqrt(dx * dx + dy * dy + dz * dz), axleSpeeds()
        print(string.format("Sample game: the car held 5 s, drifting %.3f m, axle speeds %s deg/s",
                            drift, speeds))
        heldCar = { z = z, drift = drift, still = speeds == "0 0 0 0" }
    end
end

local function walkUpTheStairs()
    local _, _, walkerZ = getWorldTranslation(walkerNode)
    moveCCT(walker, 0, Fall, (frame > 30 and walkerZ < StairsTopZ) and Walk or 0, 4294967295)
    if frame == 400 then
        report("the walker stands", walkerNode)
        local x, y, z = getWorldTranslation(walkerNode)
        walkerAtTop = { x = x, y = y, z = z, topZ = StairsTopZ }
        local sides, up, down = getCCTCollisionFlags(walker)
        print(string.format("Sample game: the walker's flags: sides %s, up %s, down %s",
                            tostring(sides), tostring(up), tostring(down)))
    end
end

local function driveItself()
    local _, _, z = getWorldTranslation(car)
    if frame == 30 then
        controlWheels(Motor, 0, 0)
    elseif frame > 30 and brakedMs == nil and z > BrakeAtZ then
        brakedMs = 0
        print(string.format("Sample game: the car brakes on the ramp, axle speeds %s deg/s",
                            axleSpeeds()))
        controlWheels(0, Brake, 0)
    elseif brakedMs ~= nil and heldCar == nil then
        holdOnTheRamp()
    end
    walkUpTheStairs()
    if heldCar and walkerAtTop then
        YardRun.finish(heldCar, walkerAtTop)
        heldCar = false
    end
end

function VehicleSample.update()
    if car == nil then return end
    frame = frame + 1
    if autopilot then
        driveItself()
    else
        drive()
        walk()
    end
end

function VehicleSample.keyEvent(key, isDown)
    held[key] = isDown
end
