-- The sample's terrain (scenes/terrain.y3d, made by scripts/make-terrain.py): rolling hills
-- around the farm, drawn with a grass and a soil layer that fade into the terrain's colour map
-- in the distance: the ground out to the sky in every view (-noTerrain leaves it out, and the
-- farm's plate stands alone). The dedicated server (-server)
-- prints the terrain's height at a few points and drops a crate on a slope, then prints where
-- it came to rest. Sourced by the start-up script; it adds its steps to the script's init and
-- update.

SampleTerrain = {}

local RestCheckFrame = 400
local scene = nil
local terrain = nil
local crate = nil
local dropping = false
local frame = 0

local function hasOption(commandLine, option)
    return string.find(commandLine .. " ", option) ~= nil
end

local function printHeights()
    for _, p in ipairs({{0, 0}, {120, 0}, {-150, 90}, {200, -200}, {300, 0}}) do
        print(string.format("Sample game: terrain height at (%g, %g) is %.2f", p[1], p[2],
                            getTerrainHeightAtWorldPos(terrain, p[1], 0, p[2])))
    end
    print(string.format("Sample game: terrain of %g m, LOD blend from %g to %g m",
                        getTerrainSize(terrain), getTerrainLodBlendDistances(terrain)))
end

function SampleTerrain.init(commandLine)
    local server = hasOption(commandLine, " %-server ")
    if hasOption(commandLine, " %-noTerrain ") then return end
    scene = loadSampleScene("scenes/terrain.y3d", "terrain", server)
    if scene == nil then return end
    terrain = getChild(scene, "terrain")
    SampleTerrain.terrain = terrain
    crate = getChild(scene, "slopeCrate")
    if server then
        printHeights()
        dropping = true
    else
        setVisibility(crate, false)
    end
end

function SampleTerrain.update()
    if not dropping then return end
    frame = frame + 1
    if frame ~= RestCheckFrame then return end
    local x, y, z = getWorldTranslation(crate)
    local vx, vy, vz = getLinearVelocity(crate)
    local speed = math.sqrt(vx * vx + vy * vy + vz * vz)
    local _, terrainY = getWorldTranslation(terrain)
    local ground = getTerrainHeightAtWorldPos(terrain, x, y, z) + terrainY
    print(string.format("Sample game: the crate dropped on the slope is at y = %.2f (%s), "
                        .. "the terrain below it at %.2f", y, speed < 0.05 and "at rest" or "moving",
                        ground))
end

local sampleInit, sampleUpdate = init, update

function init(commandLine)
    sampleInit(commandLine)
    SampleTerrain.init(commandLine)
end

function update(dt)
    sampleUpdate(dt)
    SampleTerrain.update()
end
