-- Animal herds through the script functions, on the sample yard's navigation mesh. The
-- herd's files are written into the test folder: one type whose asset is a scene of two
-- empty groups (skeleton and mesh).

local scene = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
local mesh = getChild(scene, "yardNavigation")

writeTestFile("herd/asset.y3d", [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="asset" version="1.6"><Scene><TransformGroup name="skeleton"/>
<TransformGroup name="mesh"/></Scene></y3D>]])
writeTestFile("herd/locomotion.xml", [[<locomotion><steering><radius>1</radius>
<maxForce>0.01</maxForce><maxSpeed>0.05</maxSpeed></steering></locomotion>]])
writeTestFile("herd/husbandry.xml", [[<animalHusbandry><animals>
<animal radius="0.5" slowingDistance="0.8" canFeed="true" canSleep="true" handleThreats="true"
        eatTimeMin="500" eatTimeMax="900" chewTimeMin="300" chewTimeMax="500">
  <assets filename="asset.y3d" skeletonIndex="0" meshIndex="1"/>
  <locomotion filename="locomotion.xml"/>
</animal></animals></animalHusbandry>]])

-- Frames until the herd's asset has arrived and its animals exist.
local function waitForAnimals(herd, count)
    for _ = 1, 2000 do
        workStreamQueues()
        runUpdateables(33)
        if husbandryAnimals(herd, 0) >= count then return end
    end
end

local function node(name, x, y, z, ry)
    local group = createTransformGroup(name)
    setTranslation(group, x, y, z)
    setRotation(group, 0, ry or 0, 0)
    return group
end

test("createAnimalHusbandry needs a navigation mesh node", function()
    local plain = createTransformGroup("plain")
    assertEquals(0, createAnimalHusbandry("herd", plain, "herd/husbandry.xml", 2, false))
    assertEquals(0, createAnimalHusbandry("herd", 0, "herd/husbandry.xml", 2, false))
    assertEquals(0, createAnimalHusbandry("herd", "x", "herd/husbandry.xml", 2, false))
    delete(plain)
end)

test("a herd whose file does not load exists, invalid and silent", function()
    takeLog()
    local herd = createAnimalHusbandry("broken", mesh, "herd/absent.xml", 2, false)
    assertTrue(herd > 0)
    assertEquals("AnimalHusbandry", getClassName(herd))
    assertEquals(29, getClassId(herd))
    assertTrue(string.find(takeLog(), "Error: Can't load file 'herd/absent.xml'.", 1, true) ~= nil)
    addAnimalEntities(herd, 3, 0)
    runUpdateables(33)
    assertEquals(0, husbandryAnimals(herd, 0))
    assertEquals(0, addFeedingPlace(herd, node("place", 0, 0, 0), 2))
    delete(herd)
end)

test("animals come once the asset has streamed, at most 25", function()
    local herd = createAnimalHusbandry("cows", mesh, "herd/husbandry.xml", 2.0, false)
    addAnimalEntities(herd, 30, 0)
    removeAnimalEntities(herd, 2, 0)
    addAnimalEntities(herd, 2, 7) -- no such type
    waitForAnimals(herd, 25)
    assertEquals(25, husbandryAnimals(herd, 0))
    removeAnimalEntities(herd, 20, 0)
    assertEquals(5, husbandryAnimals(herd, 0))
    addAnimalEntities(herd, 1, 0)
    assertEquals(6, husbandryAnimals(herd, 0))
    for _ = 1, 100 do runUpdateables(33) end
    removeAnimalEntities(herd, 99, 0)
    assertEquals(0, husbandryAnimals(herd, 0))
    delete(herd)
end)

test("feeding places: indices, a full table, updates", function()
    local herd = createAnimalHusbandry("feed", mesh, "herd/husbandry.xml", 2.0, false)
    local place = node("trough", 5, 0, 5, 90)
    assertEquals(0, addFeedingPlace(herd, place, 4))
    assertEquals(1, addFeedingPlace(herd, place, 0))
    assertEquals(nil, addFeedingPlace(herd, 0, 4))
    local plain = createFile("notANode.txt", 0)
    assertEquals(nil, addFeedingPlace(herd, plain, 4))
    for i = 2, 24 do assertEquals(i, addFeedingPlace(herd, place, 1)) end
    assertEquals(0, addFeedingPlace(herd, place, 1), "a 26th place")
    updateFeedingPlace(herd, 25, 3)
    updateFeedingPlace(herd, 1, 3)
    delete(herd)
    delete(place)
end)

test("the milking place and its doors", function()
    local herd = createAnimalHusbandry("milk", mesh, "herd/husbandry.xml", 2.0, false)
    local a, b = node("stall1", 0, 0, 0), node("stall2", 2, 0, 0)
    assertEquals(nil, addMilkingPlace(herd, a, 0, 1))
    assertEquals(0, addMilkingPlace(herd, a, b, 1))
    assertEquals(0, addMilkingPlace(herd, b, a, 1), "the one place exists")
    local doors = {node("d1", 0, 0, 1, 30), node("d2", 1, 0, 1), node("d3", 0, 0, 3), node("d4", 1, 0, 3)}
    setMilkingPlaceDoors(herd, 0, doors[1], doors[2], 1.2, doors[3], 0, 1.2)
    setMilkingPlaceDoors(herd, 0, doors[1], doors[2], 1.2, doors[3], doors[4], 1.2)
    setMilkingPlaceDoors(herd, 3, doors[1], doors[2], 1.2, doors[3], doors[4], 1.2)
    delete(herd)
    for _, d in ipairs(doors) do delete(d) end
    delete(a)
    delete(b)
end)

test("threats and daytime are taken without results", function()
    local herd = createAnimalHusbandry("watch", mesh, "herd/husbandry.xml", 2.0, false)
    addAnimalEntities(herd, 4, 0)
    waitForAnimals(herd, 4)
    for i = 1, 6 do reportAnimalThreat(herd, 0, 0, 0, 3, i) end
    reportAnimalThreat(herd, 0, 500, 0, 3, 9)
    setAnimalDaytime(herd, 80000000)
    for _ = 1, 60 do runUpdateables(33) end
    setAnimalDaytime(herd, 43200000)
    for _ = 1, 60 do runUpdateables(33) end
    assertEquals(4, husbandryAnimals(herd, 0))
    delete(herd)
end)

test("deleting the navigation mesh under a running herd", function()
    local own = loadY3DFile("maps/farm/navigation.y3d", false, false, false)
    local ownMesh = getChild(own, "yardNavigation")
    local herd = createAnimalHusbandry("orphan", ownMesh, "herd/husbandry.xml", 2.0, true)
    addAnimalEntities(herd, 5, 0)
    waitForAnimals(herd, 5)
    for _ = 1, 30 do runUpdateables(33) end
    delete(own)
    for _ = 1, 60 do runUpdateables(33) end
    assertEquals(5, husbandryAnimals(herd, 0))
    delete(herd)
end)
