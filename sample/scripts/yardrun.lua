-- What the dedicated server's run through the physics yard came to, printed once the car
-- has held on the ramp for its five seconds: the car at the top of the ramp under its brake,
-- the walker on the top step, the trigger gate's calls and the breakable wall, when the
-- yard has one. With -yardRun the server ends after it. Sourced by scripts/vehicles.lua;
-- VehicleSample hands over what it measured.

YardRun = {}

local RampTopHalfZ = -1   -- the upper half of the ramp, which rises from z = -5 to 3
local HeldDrift = 0.05    -- m the braked car may creep in five seconds
local TopStepY = 2.2      -- the walker's centre above the top step (1.5 m up)

local endsRun = false

function YardRun.init(commandLine)
    endsRun = string.find(commandLine .. " ", " %-yardRun ") ~= nil
end

local function say(text, ...)
    print("Sample game: yard run: " .. string.format(text, ...))
end

local function reportCar(car)
    if car.z > RampTopHalfZ and car.drift < HeldDrift and car.still then
        say("the car stands at the top of the ramp and holds under the brake")
    else
        say("the car stopped at z = %.2f, drifting %.3f m", car.z, car.drift)
    end
end

local function reportWalker(walker)
    if walker.y > TopStepY and walker.z >= walker.topZ - 0.1 then
        say("the walker reached the top of the stairs")
    else
        say("the walker stopped at (%.2f, %.2f, %.2f)", walker.x, walker.y, walker.z)
    end
end

local function times(count)
    return count == 1 and "once" or string.format("%d times", count)
end

local function reportGate()
    local calls = PhysicsSample.gateCalls
    say("the gate's callback fired %s on enter and %s on leave", times(calls.entered),
        times(calls.left))
end

-- The wall is the yard's only when scripts/wall.lua has set it up.
local function reportWall()
    if WallSample == nil or WallSample.isInPieces == nil then
        say("the yard has no breakable wall")
    elseif WallSample.isInPieces() then
        say("the wall lies in pieces, %d fell by its foot", #WallSample.fallenPieces())
    else
        say("the wall stands whole")
    end
end

function YardRun.finish(car, walker)
    reportCar(car)
    reportWalker(walker)
    reportGate()
    reportWall()
    -- What the gate and the wall's foot had to report is in.
    removeSampleTriggers()
    if endsRun then
        say("done")
        requestExit()
    end
end
