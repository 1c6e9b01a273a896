-- The sample's field: the terrain detail layer "field" of scenes/terrain.y3d (made by
-- scripts/make-terrain.py), whose density map starts empty. Once the terrain is loaded the
-- start-up cultivates a strip on the slope north of the farm with the density area functions;
-- an updater then dries the strip back one step per cycle. The dedicated server (-server)
-- prints the strip's sums before and after cultivating and after each of the first drying
-- cycles. Sourced by the start-up script after scripts/terrain.lua; it adds its steps to the
-- script's init and update.

SampleField = {}

-- The server's cycles are short so that its run shows them all; the windowed game's strip
-- stays on the ground long enough to be seen drying.
local CycleMs = 1000
local WindowedCycleMs = 20000
-- The strip in the terrain's local units: a corner, then its two edges.
local Strip = { -60, 120, 120, 0, 0, 16 }
local Channels = 2
local Cultivated = 3

local field = nil
local server = false
local elapsed = 0
local cycles = 0

local function stripSum()
    local sum, passed, total = getDensityParallelogram(field, Strip[1], Strip[2], Strip[3],
                                                       Strip[4], Strip[5], Strip[6], 0, Channels)
    return sum, passed, total
end

function SampleField.init(commandLine)
    server = string.find(commandLine .. " ", " %-server ") ~= nil
    local terrain = SampleTerrain.terrain
    field = terrain and getChild(terrain, "field") or 0
    if field == 0 then
        field = nil
        return
    end
    local before = stripSum()
    local _, written, total = setDensityParallelogram(field, Strip[1], Strip[2], Strip[3], Strip[4],
                                                      Strip[5], Strip[6], 0, Channels, Cultivated)
    if server then
        print(string.format("Sample game: field strip density sum %d before, %d after cultivating "
                            .. "%d of %d pixels", before, stripSum(), written, total))
    end
    createTerrainDetailUpdater("fieldDrying", field, 0, Channels, 0, Cultivated, -1, 0, 0, 0,
                               server and CycleMs or WindowedCycleMs)
end

function SampleField.update(dt)
    if field == nil or not server or cycles >= Cultivated then return end
    elapsed = elapsed + dt
    if elapsed < CycleMs * (cycles + 1) + 900 then return end
    cycles = cycles + 1
    print(string.format("Sample game: field strip density sum %d after drying cycle %d",
                        stripSum(), cycles))
end

local sampleInit, sampleUpdate = init, update

function init(commandLine)
    sampleInit(commandLine)
    SampleField.init(commandLine)
end

function update(dt)
    sampleUpdate(dt)
    SampleField.update(dt)
end
