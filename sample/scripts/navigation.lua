-- The sample game's navigation: the farm yard's navigation mesh (maps/farm/navigation.y3d,
-- made by Recast from the yard's ground, barn, silo and bales) and a marker that walks a
-- navigation path across the yard, there and back, at walking pace. The dedicated server
-- (-server) runs it and prints the path; the windowed game keeps its console for the
-- farm. Sourced last by the start-up script; it adds its steps to the script's init and
-- update.

NavigationSample = {}

local Start = {-16, 0, 12}
local Goal = {16, 0, -14}
local Speed = 1.5 -- metres per second

local scene = nil
local path = nil
local marker = nil
local travelled = 0

function NavigationSample.init()
    scene = loadY3DFile("maps/farm/navigation.y3d")
    local mesh = scene ~= 0 and getChild(scene, "yardNavigation") or 0
    if mesh == 0 then
        print("Sample game: the yard has no navigation mesh")
        return
    end
    path = createNavPath("markerPath")
    buildNavPath(path, mesh, Start[1], Start[2], Start[3], Goal[1], Goal[2], Goal[3])
    if not getNavPathIsValid(path) then
        print("Sample game: no navigation path across the yard")
        return
    end
    print(string.format("Sample game: navigation path of %d waypoints, %.2f m",
                        getNavPathNumOfWaypoints(path), getNavPathLength(path)))
    marker = createTransformGroup("navigationMarker")
    link(scene, marker)
end

-- Places the marker where it has walked to after dt more milliseconds: to the goal, then
-- back to the start, again and again.
function NavigationSample.update(dt)
    if marker == nil then return end
    local length = getNavPathLength(path)
    travelled = (travelled + Speed * dt / 1000) % (2 * length)
    local along = travelled <= length and travelled or 2 * length - travelled
    local t = along / length
    setTranslation(marker, getNavPathPosition(path, t))
    setRotation(marker, getNavPathOrientation(path, t))
end

local sampleInit, sampleUpdate = init, update

function init(commandLine)
    sampleInit(commandLine)
    if string.find(commandLine .. " ", " %-server ") ~= nil then
        NavigationSample.init()
    end
end

function update(dt)
    sampleUpdate(dt)
    NavigationSample.update(dt)
end
