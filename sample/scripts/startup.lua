-- The sample game's start-up script: shows what the engine runs so far. It loads the farm
-- scene (made by scripts/make-farm-scene.py), streams the paddock in beside it, prints a few
-- facts and counts its frames.
--
-- Options read from the command line (the argument of init):
--   -exitAfterFrames N   ends the run with requestExit after N frames
--   -exitAfterSeconds N  ends the run with requestExit once N seconds of game time (the
--                        frame times handed to update) have passed
--   -restartAfterFrames N   restarts the program once after N frames, adding "-fromSample";
--                           the restarted run, which sees -restart, ends after N frames
--   -traceFrames         prints every update and draw
--   -skipIntro           leaves out the intro video
--   -intro               plays the intro video also on the dedicated server
--   -weather             shows the weather (scripts/weather.lua) also in fixed views,
--                        screenshots and on the dedicated server
--   -noWeather           leaves the weather out
-- and the options of scripts/network.lua, scripts/masterserver.lua, scripts/animation.lua and
-- scripts/camera.lua.

-- The physics triggers of the sample's parts. They are removed before any end the scripts
-- ask for, so that the scene's nodes go at exit without a warning for each trigger still on
-- them, and once their reports are in (removeSampleTriggers).
local triggerNodes = {}
local engineRequestExit, engineRestartApplication = requestExit, restartApplication

function addSampleTrigger(node, callback)
    addTrigger(node, callback)
    table.insert(triggerNodes, node)
end

function removeSampleTriggers()
    for _, node in ipairs(triggerNodes) do removeTrigger(node) end
    triggerNodes = {}
end

function requestExit(exitCode)
    removeSampleTriggers()
    engineRequestExit(exitCode)
end

function restartApplication(arguments)
    removeSampleTriggers()
    engineRestartApplication(arguments)
end

-- A scene file of the sample loaded and linked under the scene's root; nil, with a line
-- naming what did not load, when it failed. Its nodes get their physics bodies unless
-- addPhysics is false.
function loadSampleScene(path, what, addPhysics)
    local scene = loadY3DFile(path, addPhysics)
    if scene == 0 then
        print("Sample game: the " .. what .. " did not load")
        return nil
    end
    link(getRootNode(), scene)
    return scene
end

source("scripts/network.lua")

source("scripts/masterserver.lua")

source("scripts/sounds.lua")

source("scripts/animation.lua")

source("scripts/intro.lua")
source("scripts/camera.lua")
source("scripts/sky.lua")

local frameCount = 0
local exitAfter = nil
local exitAfterMs = nil
local gameMs = 0
local restartAfter = nil
local isRestart = false
local traceFrames = false
local farm = nil

local function optionNumber(commandLine, name)
    local value = string.match(commandLine, "%-" .. name .. "%s+(%d+)")
    return value and tonumber(value)
end

-- The node and everything below it.
local function countNodes(node)
    local count = 1
    for i = 0, getNumOfChildren(node) - 1 do
        count = count + countNodes(getChildAt(node, i))
    end
    return count
end

-- The weather stays out of the fixed views and screenshots, whose pictures are compared
-- with reference images, and off the dedicated server, which shows nothing, unless -weather
-- asks for it; -noWeather leaves it out of every run.
local function wantsWeather(commandLine)
    local line = commandLine .. " "
    if string.find(line, "%-noWeather ") then
        return false
    end
    return string.find(line, "%-weather ") ~= nil
        or not (string.find(line, "%-view ") or string.find(line, "%-screenshot ")
                or string.find(line, " %-server "))
end

-- Called by the streaming manager on the main thread once the paddock is built.
function paddockStreamed(root)
    if root == 0 then
        print("Sample game: the paddock did not load")
        return
    end
    link(getRootNode(), root)
    print(string.format("Sample game: streamed scene \"%s\" with %d nodes", getName(root),
                        countNodes(root)))
end

local function loadFarm()
    local root = loadY3DFile("scenes/farm.y3d")
    if root == 0 then
        return createTransformGroup("farm")
    end
    link(getRootNode(), root)
    setCamera(getChild(root, "farmCamera"))
    -- The barn is a box (6 faces of 2 triangles), the silo a tin of 24 sides (2 each on the
    -- wall, 1 on the roof and 1 on the floor).
    print(string.format("Sample game: barn with %d triangles, silo with %d triangles",
                        getTriangles(getChild(root, "barn")) or 0,
                        getTriangles(getChild(root, "silo")) or 0))
    print(string.format("Sample game: tractor track %.2f long",
                        getSplineLength(getChild(root, "track"))))
    return root
end

function init(commandLine)
    print("Sample game: init")
    exitAfter = optionNumber(commandLine, "exitAfterFrames")
    local exitAfterSeconds = optionNumber(commandLine, "exitAfterSeconds")
    exitAfterMs = exitAfterSeconds and exitAfterSeconds * 1000
    restartAfter = optionNumber(commandLine, "restartAfterFrames")
    isRestart = string.find(commandLine .. " ", " %-restart ") ~= nil
    traceFrames = string.find(commandLine, "%-traceFrames") ~= nil
    farm = loadFarm()
    if string.find(commandLine .. " ", " %-server ") == nil then
        SampleSky.init()
    end
    startSampleSounds(farm)
    SampleAnimation.init(commandLine)
    SampleCamera.init(commandLine, getChild(farm, "farmCamera"))
    source("scripts/overlays.lua")
    SampleOverlays.load()
    print(string.format("Sample game: %s, scene \"%s\" with %d nodes", _VERSION, getName(farm),
                        countNodes(farm)))
    if isRestart then
        print("Sample game: restarted as " .. commandLine)
    end
    -- Network options that cannot be followed end the run: nothing more is loaded for it.
    if not NetworkSample.init(commandLine) then return end
    MasterServerSample.init(commandLine)
    streamY3DFile("scenes/yard.y3d", "paddockStreamed")
    SampleIntro.start(commandLine)
    if wantsWeather(commandLine) then
        source("scripts/weather.lua")
        SampleWeather.init()
    end
end

function update(dt)
    SampleCamera.saveFinished()
    frameCount = frameCount + 1
    NetworkSample.update(dt)
    MasterServerSample.update(dt)
    SampleAnimation.update(frameCount)
    SampleIntro.update()
    SampleCamera.update(frameCount, dt)
    SampleSky.update()
    if SampleWeather ~= nil then
        SampleWeather.update(frameCount)
    end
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
    gameMs = gameMs + dt
    if exitAfterMs ~= nil and gameMs >= exitAfterMs then
        print(string.format("Sample game: %g s of game time in %d frames", exitAfterMs / 1000,
                            frameCount))
        exitAfterMs = nil
        requestExit()
    end
end

-- The H key switches the shadow maps off, and on again (W, A, S, D walk in the yard).
function keyEvent(unicode, sym, modifier, isDown)
    SampleCamera.keyEvent(sym, isDown)
    if isDown and unicode == string.byte("h") then
        setShadowQuality(getShadowQuality() == 0 and 1 or 0)
        print(string.format("Sample game: shadow quality %g", getShadowQuality()))
    end
end

function draw()
    if not SampleCamera.hideOverlays and not SampleIntro.isPlaying() then
        SampleOverlays.draw()
    end
    SampleIntro.draw()
    if traceFrames then
        print(string.format("Sample game: draw %d", frameCount))
    end
    SampleCamera.draw(frameCount)
end
source("scripts/navigation.lua")
source("scripts/physics.lua")
source("scripts/terrain.lua")
source("scripts/field.lua")
source("scripts/crops.lua")
source("scripts/herd.lua")
