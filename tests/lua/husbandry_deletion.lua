-- Scripts deleting the nodes of a herd's animals. The herd lets go of what it keeps: an
-- animal whose skeleton, mesh, proxy or mover is deleted leaves the herd with the rest of
-- its body; deleting a bone, a sound or a node of the script's own below an animal leaves
-- the animal walking. Each case runs frames and the herd's functions afterwards (the test
-- host runs under AddressSanitizer).

startEngine()

local scene = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
local mesh = getChild(scene, "yardNavigation")

-- An animal of the sample's sheep clips: a skeleton with an animated body and head, a mesh
-- with a child of its own, a proxy and a mover; the sample's locomotion and animation.
local function clip(name)
    return '<Clip name="' .. name .. '" duration="800">' ..
        '<Keyframes nodeId="2"><Keyframe time="0" rotation="0 0 0" translation="0 0.7 0"/>' ..
        '<Keyframe time="800" rotation="0 10 0" translation="0 0.75 0"/></Keyframes>' ..
        '<Keyframes nodeId="3"><Keyframe time="0" rotation="5 0 0"/>' ..
        '<Keyframe time="800" rotation="-5 0 0"/></Keyframes></Clip>'
end
local clips = {}
for _, name in ipairs({"walk", "stand", "graze", "sleep", "chew", "turn"}) do
    clips[#clips + 1] = clip(name)
end
writeTestFile("herdparts/animal.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="animal" version="1.6"><Scene>
<TransformGroup name="skeleton" nodeId="1"><TransformGroup name="body" nodeId="2" translation="0 0.7 0">
<TransformGroup name="head" nodeId="3" translation="0 0.2 0.6"/></TransformGroup></TransformGroup>
<TransformGroup name="mesh"><TransformGroup name="ear"/></TransformGroup>
<TransformGroup name="proxy"/><TransformGroup name="mover"/></Scene>
<Animation><AnimationSets><AnimationSet name="animal">]] .. table.concat(clips) ..
[[</AnimationSet></AnimationSets></Animation></y3D>]])
writeTestFile("herdparts/husbandry.xml", [[<animalHusbandry><animals>
<animal radius="0.6" slowingDistance="1.0" canFeed="true" canSleep="true"
        eatTimeMin="500" eatTimeMax="900" chewTimeMin="300" chewTimeMax="500">
  <assets filename="animal.y3d" skeletonIndex="0" meshIndex="1" proxyIndex="2" moverIndex="3"/>
  <locomotion filename="../data/animals/sheep/locomotion.xml"/>
  <audio><walk filename="../data/sounds/cowbell.wav" volume="1" range="20" innerRange="5"/></audio>
</animal></animals></animalHusbandry>]])

local Parts = "herdparts/husbandry.xml"
local Sheep = "data/animals/sheep/husbandry.xml"

local function frames(count)
    for _ = 1, count do
        workStreamQueues()
        runUpdateables(33)
    end
end

local function makeHerd(name, file, count)
    local herd = createAnimalHusbandry(name, mesh, file, 3.0, true)
    addAnimalEntities(herd, count, 0)
    for _ = 1, 2000 do
        frames(1)
        if husbandryAnimals(herd, 0) >= count then break end
    end
    assertEquals(count, husbandryAnimals(herd, 0))
    return herd
end

-- The herd's root node: the last node made before its animals, found by its name under
-- the scene root.
local function herdRoot(name)
    return getChild(getRootNode(), name)
end

-- The herd's functions all run on what is left.
local function useHerd(herd, count)
    frames(60)
    assertEquals(count, husbandryAnimals(herd, 0))
    local rack = createTransformGroup("rack")
    setTranslation(rack, 8, 0, 12)
    assertEquals(0, addFeedingPlace(herd, rack, 20))
    updateFeedingPlace(herd, 0, 5)
    reportAnimalThreat(herd, 8, 0, 12, 3, 1)
    setAnimalDaytime(herd, 80000000)
    frames(30)
    setAnimalDaytime(herd, 43200000)
    addAnimalEntities(herd, 2, 0)
    assertEquals(count + 2, husbandryAnimals(herd, 0))
    frames(30)
    removeAnimalEntities(herd, 3, 0)
    assertEquals(count - 1, husbandryAnimals(herd, 0))
    frames(10)
    delete(rack)
end

-- Each animal hangs its skeleton, mesh and mover (parts herd) or skeleton and mesh (sheep)
-- under the herd's root, in the order the animals were made.
local cases = {
    {what = "the skeleton", file = Parts, part = function(root) return getChildAt(root, 3) end, left = 2},
    {what = "a bone", file = Parts, part = function(root) return getChild(getChildAt(root, 3), "body") end, left = 3},
    {what = "the mesh", file = Parts, part = function(root) return getChildAt(root, 4) end, left = 2},
    {what = "the mover", file = Parts, part = function(root) return getChildAt(root, 5) end, left = 2},
    {what = "the proxy", file = Parts, part = function(root) return getChild(getChildAt(root, 3), "proxy") end, left = 2},
    {what = "a node below the mesh", file = Parts, part = function(root) return getChild(getChildAt(root, 4), "ear") end, left = 3},
    {what = "the walk sound", file = Parts, part = function(root) return getChild(getChildAt(root, 3), "AnimalWalkAudio") end, left = 3},
    {what = "a node of the script's below the skeleton", file = Parts,
     part = function(root)
         local bell = createTransformGroup("bell")
         link(getChildAt(root, 3), bell)
         return bell
     end,
     left = 3},
    {what = "a sheep's skeleton", file = Sheep, part = function(root) return getChildAt(root, 2) end, left = 2},
    {what = "a sheep's animated body", file = Sheep, part = function(root) return getChild(getChildAt(root, 2), "body") end, left = 3},
    {what = "a sheep's mesh", file = Sheep, part = function(root) return getChildAt(root, 3) end, left = 2},
}

for _, case in ipairs(cases) do
    test("deleting " .. case.what .. " of an animal", function()
        local herd = makeHerd("deletion", case.file, 3)
        frames(20)
        local root = herdRoot("deletion")
        local part = case.part(root)
        assertTrue(part ~= 0, case.what .. " found")
        local before = getNumOfChildren(root)
        takeLog()
        delete(part)
        assertEquals("", takeLog())
        assertEquals(nil, getClassName(part))
        assertEquals(case.left, husbandryAnimals(herd, 0))
        local nodesPerAnimal = case.file == Parts and 3 or 2
        assertEquals(before - (3 - case.left) * nodesPerAnimal, getNumOfChildren(root))
        useHerd(herd, case.left)
        delete(herd)
        assertEquals(0, herdRoot("deletion"))
    end)
end

test("deleting the nodes of one animal, deepest first", function()
    local herd = makeHerd("leaves", Parts, 2)
    local root = herdRoot("leaves")
    local skeleton = getChildAt(root, 3)
    local body = getChild(skeleton, "body")
    for _, node in ipairs({getChild(body, "head"), body, getChild(skeleton, "AnimalWalkAudio")}) do
        delete(node)
        frames(5)
        assertEquals(2, husbandryAnimals(herd, 0))
    end
    delete(getChild(skeleton, "proxy"))
    assertEquals(1, husbandryAnimals(herd, 0))
    assertEquals(nil, getClassName(skeleton))
    assertEquals(3, getNumOfChildren(root))
    useHerd(herd, 1)
    delete(herd)
end)

test("deleting the herd's root after one of its animals", function()
    local herd = makeHerd("rooted", Parts, 3)
    local root = herdRoot("rooted")
    delete(getChildAt(root, 0))
    frames(10)
    assertEquals(2, husbandryAnimals(herd, 0))
    delete(root)
    assertEquals(0, husbandryAnimals(herd, 0))
    frames(30)
    addAnimalEntities(herd, 2, 0)
    removeAnimalEntities(herd, 1, 0)
    frames(10)
    assertEquals(0, husbandryAnimals(herd, 0))
    delete(herd)
end)

test("deleting the milking place's doors and sounds", function()
    local herd = makeHerd("milking", Parts, 1)
    local a, b = createTransformGroup("stall1"), createTransformGroup("stall2")
    assertEquals(0, addMilkingPlace(herd, a, b, 1))
    local doors = {}
    for i = 1, 4 do doors[i] = createTransformGroup("door" .. i) end
    setMilkingPlaceDoors(herd, 0, doors[1], doors[1], 1.2, doors[3], doors[4], 1.2)
    delete(doors[1])
    setMilkingPlaceDoors(herd, 0, doors[2], doors[3], 1.2, doors[3], doors[4], 1.2)
    delete(doors[3])
    local root = herdRoot("milking")
    for _, name in ipairs({"MilkRobotAudio", "MilkRobotEntryDoorAudio", "MilkRobotExitDoorAudio"}) do
        delete(getChild(root, name))
    end
    frames(30)
    delete(herd)
    delete(doors[2])
    delete(doors[4])
    delete(a)
    delete(b)
end)
