-- Every script class answers the methods of its ancestors. An object of each class, made by
-- its constructor or by the engine from the sample game's scenes and data, calls a method
-- of each of its ancestors through that method's global.

startEngine()

local parents = {
    Properties = "Entity", XMLConfigFile = "Properties", File = "Entity", Node = "Entity",
    ScenegraphNode = "Node", TransformGroup = "ScenegraphNode", Light = "TransformGroup",
    Camera = "TransformGroup", Shape = "TransformGroup", DestructionShape = "Shape",
    AudioSource = "TransformGroup", TerrainDetailTransformGroup = "TransformGroup",
    FoliageTransformGroup = "TerrainDetailTransformGroup", TerrainDetailUpdater = "Entity",
    SkiSlopesCondition = "Entity", TerrainTransformGroup = "TransformGroup",
    CharacterSet = "Entity", Overlay = "Entity", ImageOverlay = "Overlay",
    VideoOverlay = "Overlay", FoliageStateOverlay = "Overlay", StreamedSample = "Entity",
    Sample = "Entity", ParticleSystem = "Entity", Precipitation = "Entity", Stream = "Entity",
    NavigationPath = "Entity", NavigationMesh = "TransformGroup", AnimalHusbandry = "Entity",
    BitVectorMap = "Entity",
}

-- A method of each ancestor that shows by its results that it ran on the object. Classes
-- whose own methods hand back nothing (Shape, Overlay) are passed through to the next.
local probes = {
    Entity = function(object, class)
        assertEquals(class, getClassName(object))
        assertEquals(true, getHasClassId(object, 1))
    end,
    Properties = function(object)
        setXMLString(object, "root.inherited", "yes")
        assertEquals("yes", getXMLString(object, "root.inherited"))
    end,
    Node = function(object)
        local name = getName(object)
        setName(object, "renamed")
        assertEquals("renamed", getName(object))
        setName(object, name)
    end,
    ScenegraphNode = function(object)
        local flag = getCullOverride(object)
        setCullOverride(object, not flag)
        assertEquals(not flag, getCullOverride(object))
        setCullOverride(object, flag)
    end,
    TransformGroup = function(object)
        local x, y, z = getTranslation(object)
        setTranslation(object, x + 1, y, z)
        assertEquals(x + 1, (getTranslation(object)))
        setTranslation(object, x, y, z)
    end,
    TerrainDetailTransformGroup = function(object)
        assertTrue(getDensityMapSize(object) > 0)
    end,
}

-- Node classes from the sample's scenes, the first node of each class met.
local found = {}
local function collect(node)
    found[getClassName(node)] = found[getClassName(node)] or node
    local set = getAnimCharacterSet(node)
    if set ~= 0 then found.CharacterSet = found.CharacterSet or set end
    for i = 0, getNumOfChildren(node) - 1 do collect(getChildAt(node, i)) end
end
local scenes = {}
for _, file in ipairs({ "scenes/farm.y3d", "scenes/terrain.y3d", "scenes/weather.y3d",
                        "maps/yard/yard.y3d", "maps/farm/navigation.y3d",
                        "maps/physicsYard/physicsYard.y3d" }) do
    scenes[file] = loadY3DFile(file, false, false, false)
    link(getRootNode(), scenes[file])
    collect(scenes[file])
end
local weather = scenes["scenes/weather.y3d"]
found.ParticleSystem = getGeometry(getChild(weather, "exhaustSmoke"))
found.Precipitation = getGeometry(getChild(weather, "rain"))
found.TerrainDetailUpdater = createTerrainDetailUpdater("drying", found.TerrainDetailTransformGroup,
                                                       0, 2, 0, 3, -1, 0, 0, 0, 100)
found.AnimalHusbandry = createAnimalHusbandry("sheep", found.NavigationMesh,
                                              "data/animals/sheep/husbandry.xml", 3, false)
found.XMLConfigFile = createXMLFile("inherited", "inherited.xml", "root")
found.File = createFile("inherited.txt", FileAccess.WRITE)
found.TransformGroup = createTransformGroup("group")
found.Camera = createCamera("camera", 60, 1, 100)
found.AudioSource = createAudioSource("bell", "data/sounds/cowbell.wav", 30, 5, 0.8, 0)
found.ImageOverlay = createImageOverlay("data/overlays/logo.png")
found.VideoOverlay = createVideoOverlay("data/videos/intro.ogv", false, 0.5)
found.FoliageStateOverlay = createFoliageStateOverlay("states")
found.StreamedSample = createStreamedSample("music")
found.Sample = createSample("sound")
found.Stream = createStream()
found.NavigationPath = createNavPath("path")
found.BitVectorMap = createBitVectorMap("bits")
-- Nothing in the engine makes objects of these; a bare entity of the class answers the
-- methods of Entity, the only ones that need no more of it.
for class, id in pairs({ Entity = 1, Properties = 3, Node = 23, ScenegraphNode = 24,
                         SkiSlopesCondition = 28, Overlay = 5 }) do
    found[class] = newTestEntity(id, class)
end
local bare = { Properties = true, Node = true, ScenegraphNode = true }

test("an object of every class answers the methods of its ancestors", function()
    takeLog()
    local classes = 1
    for class in pairs(parents) do classes = classes + 1 end
    assertEquals(31, classes)
    for class, object in pairs(found) do
        if parents[class] ~= nil or class == "Entity" then
            assertTrue(object ~= nil and object ~= 0, class)
            local ancestor = class
            while ancestor ~= nil do
                local probe = probes[ancestor]
                if probe ~= nil and (ancestor == "Entity" or not bare[class]) then
                    probe(object, class)
                end
                ancestor = parents[ancestor]
            end
        end
    end
    for class in pairs(parents) do assertTrue(found[class] ~= nil, class) end
    assertEquals("", takeLog())
end)
