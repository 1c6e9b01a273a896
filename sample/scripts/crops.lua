-- The crop field of the sample terrain (the foliage layer "crops" of scenes/terrain.y3d, made
-- by scripts/make-terrain.py): sown in its first growth state, it advances one state per
-- growth cycle (20 s, or -cropCycle MS). Windowed, the field is seen growing and a map of its
-- growth states, renewed every 10 frames, is shown in the lower right corner (the fixed views of scripts/camera.lua
-- leave both out unless -showCrops is given). The dedicated server (-server) prints the
-- field's growth states every 300 frames. A host of the network sample (scripts/network.lua)
-- hands the field (its density map and growth position) to every player that joins, who
-- takes it over in place of its own. Sourced by the start-up script after the terrain.

SampleCrops = {}

local PrintEvery = 300
local OverlayEvery = 10
local OverlaySize = 0.2
local layer = nil
local overlay = nil
local server = false
local frame = 0

local function hasOption(commandLine, option)
    return string.find(commandLine .. " ", option) ~= nil
end

-- Pixels of the field in each growth state 0 to 3, over the field's square (metres).
local function stateCounts()
    local counts = {}
    for state = 0, 3 do
        setDensityCompareParams(layer, "equal", state + 1)
        local _, matched = getDensityParallelogram(layer, 30, 0, 60, 0, 0, 60, 0, 3)
        counts[state + 1] = matched
    end
    setDensityCompareParams(layer, "between", 0, 2147483647)
    return counts
end

local function describeStates()
    local c = stateCounts()
    return string.format("growth states %d %d %d %d", c[1], c[2], c[3], c[4])
end

local function printStates()
    print("Sample game: crop field " .. describeStates())
end

-- The field for a joining player: a flag, then (when there is a field) its density map and
-- its growth data. Answers what was sent, or nil without a field.
function SampleCrops.writeField(stream)
    streamWriteBool(stream, layer ~= nil)
    if layer == nil then return nil end
    writeDensityDataToStream(layer, stream)
    writeGrowthDataToStream(layer, stream)
    return SampleCrops.describe()
end

-- Takes over the field that writeField sent; answers what the field now holds, or nil when
-- the host had no field or this game shows none.
function SampleCrops.readField(stream)
    if not streamReadBool(stream) or layer == nil then return nil end
    readDensityDataFromStream(layer, stream)
    readGrowthDataFromStream(layer, stream)
    return SampleCrops.describe()
end

function SampleCrops.describe()
    return string.format("%s, cycle %g ms", describeStates(), getGrowthStateTime(layer))
end

local function createStateOverlay()
    overlay = createFoliageStateOverlay("cropStates", 128, 128)
    local colors = {{0.2, 0.5, 0.1}, {0.5, 0.7, 0.1}, {0.85, 0.75, 0.2}, {0.9, 0.6, 0.1}}
    for state = 1, 4 do
        local c = colors[state]
        setFoliageStateOverlayGrowthStateColor(overlay, layer, state, c[1], c[2], c[3])
    end
    setOverlayColor(overlay, 1, 1, 1, 0.8)
    generateFoliageStateOverlayGrowthStateColors(overlay)
end

function SampleCrops.init(commandLine)
    if SampleTerrain.terrain == nil then return end
    layer = getChild(SampleTerrain.terrain, "crops")
    if layer == 0 then
        layer = nil
        return
    end
    local cycleTime = string.match(commandLine, "%-cropCycle%s+(%d+)")
    if cycleTime ~= nil then setGrowthStateTime(layer, tonumber(cycleTime)) end
    server = hasOption(commandLine, " %-server ")
    local fixedView = hasOption(commandLine, "%-view ") or hasOption(commandLine, "%-screenshot ")
    if fixedView and not hasOption(commandLine, " %-showCrops ") then
        setVisibility(layer, false)
        layer = nil
        return
    end
    if server then
        printStates()
    else
        createStateOverlay()
    end
end

function SampleCrops.update()
    if layer == nil then return end
    frame = frame + 1
    if server then
        if frame % PrintEvery == 0 then printStates() end
    elseif frame % OverlayEvery == 0 and getIsFoliageStateOverlayReady(overlay) then
        generateFoliageStateOverlayGrowthStateColors(overlay)
    end
end

function SampleCrops.draw()
    if overlay ~= nil and layer ~= nil then
        renderOverlay(overlay, 1 - OverlaySize - 0.02, 0.02, OverlaySize, OverlaySize)
    end
end

local sampleInit, sampleUpdate, sampleDraw = init, update, draw

function init(commandLine)
    sampleInit(commandLine)
    SampleCrops.init(commandLine)
end

function update(dt)
    sampleUpdate(dt)
    SampleCrops.update()
end

-- The map goes first, so that a screenshot of the sample (scripts/camera.lua) holds it.
function draw()
    SampleCrops.draw()
    sampleDraw()
end
