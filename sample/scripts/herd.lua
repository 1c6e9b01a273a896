-- The sample's herd: eight sheep (sample/data/animals/sheep, made by scripts/make-sheep.py)
-- on the farm yard's navigation mesh, with a hay rack to feed at. The herd's clock starts at
-- 06:00 and runs two game minutes per second, so the sheep graze by day and sleep at night
-- (the HUD of scripts/overlays.lua shows it).
-- Every PrintEvery frames the log gets how many sheep walk, graze and sleep. With -noHerd on
-- the command line there is no herd (the sheep walk by the frame times, so frames of runs
-- that must look alike leave them out). Sourced by the start-up script; it adds its steps to
-- the script's init and update.

SampleHerd = {}

local Sheep = 8
local PrintEvery = 300
local DayStart = 6 * 3600000
local GameMsPerMs = 120
local DayMs = 24 * 3600000

local herd = 0
local daytime = DayStart
local frames = 0

function SampleHerd.init()
    local scene = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
    local mesh = scene ~= 0 and getChild(scene, "yardNavigation") or 0
    if mesh == 0 then
        print("Sample game: no navigation mesh for the herd")
        return
    end
    herd = createAnimalHusbandry("sheepHerd", mesh, "data/animals/sheep/husbandry.xml", 3.0, false)
    local rack = createTransformGroup("hayRack")
    setTranslation(rack, 8, 0, 12)
    setRotation(rack, 0, math.pi / 2, 0)
    addFeedingPlace(herd, rack, 20)
    setAnimalDaytime(herd, daytime)
    addAnimalEntities(herd, Sheep, 0)
end

-- What the sheep's character sets play on their first track: walking (or turning),
-- grazing (or chewing), sleeping.
local function countActivities()
    local root = getChild(getRootNode(), "sheepHerd")
    local counts = {walk = 0, graze = 0, sleep = 0}
    if root == 0 then return counts end
    local activities = {walk = "walk", turn = "walk", graze = "graze", chew = "graze", sleep = "sleep"}
    for i = 0, getNumOfChildren(root) - 1 do
        local body = getChild(getChildAt(root, i), "body")
        local set = body ~= 0 and getAnimCharacterSet(body) or 0
        if set ~= 0 then
            local clip = getAnimTrackAssignedClip(set, 0)
            for clipName, activity in pairs(activities) do
                if clip == getAnimClipIndex(set, clipName) then
                    counts[activity] = counts[activity] + 1
                end
            end
        end
    end
    return counts
end

-- The farm's clock, which runs also without a herd: hours and minutes.
function SampleHerd.timeOfDay()
    local minutes = math.floor(daytime / 60000)
    return math.floor(minutes / 60), minutes % 60
end

function SampleHerd.update(dt)
    daytime = (daytime + dt * GameMsPerMs) % DayMs
    if herd == 0 then return end
    setAnimalDaytime(herd, daytime)
    frames = frames + 1
    if frames % PrintEvery ~= 0 then return end
    local counts = countActivities()
    local hours, minutes = SampleHerd.timeOfDay()
    print(string.format("Sample game: herd at %02d:%02d: %d walk, %d graze, %d sleep", hours,
                        minutes, counts.walk, counts.graze, counts.sleep))
end

local sampleInit, sampleUpdate = init, update

function init(commandLine)
    sampleInit(commandLine)
    if string.find(commandLine .. " ", " %-noHerd ") == nil then
        SampleHerd.init()
    end
end

function update(dt)
    sampleUpdate(dt)
    SampleHerd.update(dt)
end
