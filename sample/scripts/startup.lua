-- The sample game's start-up script: shows what the engine runs so far. It builds a small
-- farm as a scene graph, prints a few facts and counts its frames.
--
-- Options read from the command line (the argument of init):
--   -exitAfterFrames N   ends the run with requestExit after N frames
--   -restartAfterFrames N   restarts the program once after N frames, adding "-fromSample";
--                           the restarted run, which sees -restart, ends after N frames
--   -traceFrames         prints every update and draw
-- and the network options of scripts/network.lua.

source("scripts/network.lua")

source("scripts/sounds.lua")

local frameCount = 0
local exitAfter = nil
local restartAfter = nil
local isRestart = false
local traceFrames = false
local farm = nil

local function optionNumber(commandLine, name)
    local value = string.match(commandLine, "%-" .. name .. "%s+(%d+)")
    return value and tonumber(value)
end

local function buildFarm()
    local root = createTransformGroup("farm")
    local barn = createTransformGroup("barn")
    setTranslation(barn, 10, 0, -5)
    link(root, barn)
    local silo = createTransformGroup("silo")
    setTranslation(silo, 14, 0, -5)
    setScale(silo, 1, 3, 1)
    link(root, silo)
    for i = 1, 4 do
        local tree = createTransformGroup("tree" .. i)
        setTranslation(tree, -5 * i, 0, 8)
        link(root, tree)
    end
    return root
end

function init(commandLine)
    print("Sample game: init")
    exitAfter = optionNumber(commandLine, "exitAfterFrames")
    restartAfter = optionNumber(commandLine, "restartAfterFrames")
    isRestart = string.find(commandLine .. " ", " %-restart ") ~= nil
    traceFrames = string.find(commandLine, "%-traceFrames") ~= nil
    farm = buildFarm()
    startSampleSounds(farm)
    source("scripts/overlays.lua")
    SampleOverlays.load()
    local x, y, z = getWorldTranslation(getChild(farm, "silo"))
    print(string.format("Sample game: %s, scene \"%s\" with %d nodes, silo at (%g, %g, %g)",
                        _VERSION, getName(farm), getNumOfChildren(farm) + 1, x, y, z))
    if isRestart then
        print("Sample game: restarted as " .. commandLine)
    end
    NetworkSample.init(commandLine)
end

function update(dt)
    frameCount = frameCount + 1
    NetworkSample.update()
    if traceFrames then
        print(string.format("Sample game: update %d", frameCount))
    end
    if restartAfter ~= nil and frameCount >= restartAfter then
        if isRestart then
            print(string.format("Sample game: %d frames after the restart", frameCount))
            requestExit()
        else
            print(string.format("Sample game: restarting after %d frames", frameCount))
            restartApplication("-fromSample")
        end
        restartAfter = nil
    end
    if exitAfter ~= nil and frameCount >= exitAfter then
        print(string.format("Sample game: %d frames", frameCount))
        exitAfter = nil
        requestExit()
    end
end

function draw()
    SampleOverlays.draw()
    if traceFrames then
        print(string.format("Sample game: draw %d", frameCount))
    end
end
source("scripts/navigation.lua")
