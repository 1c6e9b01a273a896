-- The crop field of the sample terrain (the foliage layer "crops" of scenes/terrain.y3d, made
-- by scripts/make-terrain.py): sown in its first growth state, it advances one state per
-- growth cycle (20 s, or -cropCycle MS); -cropState NAME (sown, growing, ripening or ripe)
-- puts every plant in that state at the start. The plants take the colours of the key below.
-- Windowed, the field is seen growing and a framed map of its growth states with their
-- colour key, renewed every 10 frames, is shown in the upper left corner (the fixed views of
-- scripts/camera.lua leave both out unless -showCrops is given); SampleCrops.stage() names
-- the state most of the field is in, for the HUD. The dedicated server (-server) prints the
-- field's growth states every 300 frames. A host of the network sample (scripts/network.lua)
-- hands the field (its density map and growth position) to every player that joins, who
-- takes it over in place of its own. Sourced by the start-up script after the terrain.

SampleCrops = {}

local PrintEvery = 300
local OverlayEvery = 10
local StateNames = { "sown", "growing", "ripening", "ripe" }
-- The key's colours; scripts/make-terrain.py paints the plants of each state with them.
local StateColors = { {0.2, 0.5, 0.1}, {0.5, 0.7, 0.1}, {0.85, 0.75, 0.2}, {0.9, 0.6, 0.1} }
-- The field (x 30 to 90 m, z 0 to 60 m) and a few metres around it, as texture coordinates
-- of the map, which covers the whole terrain (-256 to 256 m; v runs against z, so north,
-- toward negative z, is up).
local U0, U1 = (26 + 256) / 512, (94 + 256) / 512
local V0, V1 = (256 - 64) / 512, (256 + 4) / 512
-- The panel in screen fractions (square map on a 4:3 screen), the map and key inside it, in
-- the top-left corner, where the sky leaves the field and the farm in sight.
local Panel = { x = 0.02, y = 0.54, width = 0.245, height = 0.44 }
local Map = { x = 0.0425, y = 0.65, width = 0.2, height = 0.2667 }
local TextSize = 0.024
local layer = nil
local overlay = nil
local frameOverlay, mapBorder, swatches = nil, nil, {}
local stage = nil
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

-- Every plant of the field in the growth state of that name; false for an unknown name.
local function setAllStates(name)
    for state, stateName in ipairs(StateNames) do
        if stateName == name then
            setDensityCompareParams(layer, "greater", 0)
            setDensityParallelogram(layer, 30, 0, 60, 0, 0, 60, 0, 3, state)
            setDensityCompareParams(layer, "between", 0, 2147483647)
            return true
        end
    end
    return false
end

local function describeStates()
    local c = stateCounts()
    return string.format("growth states %d %d %d %d", c[1], c[2], c[3], c[4])
end

-- The state that most of the field is in, with its number.
local function mainStage()
    local counts, most = stateCounts(), 1
    for state = 2, 4 do
        if counts[state] > counts[most] then most = state end
    end
    return string.format("%s (%d of 4)", StateNames[most], most)
end

function SampleCrops.stage()
    return stage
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
    -- One pixel per density pixel (2 m), so that the field keeps sharp edges when zoomed in.
    overlay = createFoliageStateOverlay("cropStates", 256, 256)
    for state = 1, 4 do
        local c = StateColors[state]
        setFoliageStateOverlayGrowthStateColor(overlay, layer, state, c[1], c[2], c[3])
        swatches[state] = createImageOverlay("data/overlays/swatch.png")
        setOverlayColor(swatches[state], c[1], c[2], c[3], 1)
    end
    setOverlayUVs(overlay, U0, V0, U0, V1, U1, V0, U1, V1)
    generateFoliageStateOverlayGrowthStateColors(overlay)
    frameOverlay = createImageOverlay("data/overlays/hud_frame.png")
    mapBorder = createImageOverlay("data/overlays/swatch.png")
    setOverlayColor(mapBorder, 0.12, 0.1, 0.06, 1)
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
    local startState = string.match(commandLine, "%-cropState%s+(%S+)")
    if startState ~= nil and not setAllStates(startState) then
        print("Error: -cropState takes sown, growing, ripening or ripe, not '" .. startState .. "'")
    end
    if server then
        printStates()
    else
        createStateOverlay()
        stage = mainStage()
    end
end

function SampleCrops.update()
    if layer == nil then return end
    frame = frame + 1
    if server then
        if frame % PrintEvery == 0 then printStates() end
    elseif frame % OverlayEvery == 0 and getIsFoliageStateOverlayReady(overlay) then
        generateFoliageStateOverlayGrowthStateColors(overlay)
        stage = mainStage()
    end
end

-- The key below the map: two states a row, each a colour square and its name.
local function drawKey()
    for state = 1, 4 do
        local column, row = (state - 1) % 2, math.floor((state - 1) / 2)
        local x = Panel.x + 0.02 + column * 0.11
        local y = Map.y - 0.045 - row * 0.04
        renderOverlay(swatches[state], x, y, 0.018, 0.024)
        renderText(x + 0.025, y + 0.004, TextSize, StateNames[state])
    end
end

function SampleCrops.draw()
    if overlay == nil or layer == nil or SampleIntro.isPlaying() then return end
    renderOverlay(frameOverlay, Panel.x, Panel.y, Panel.width, Panel.height)
    renderOverlay(mapBorder, Map.x - 0.004, Map.y - 0.0053, Map.width + 0.008, Map.height + 0.0107)
    renderOverlay(overlay, Map.x, Map.y, Map.width, Map.height)
    setTextColor(1, 1, 1, 1)
    renderText(Map.x, Map.y + Map.height + 0.014, TextSize, "Crop field")
    drawKey()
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

-- The map goes first, under the overlays that the start-up script draws.
function draw()
    SampleCrops.draw()
    sampleDraw()
end
