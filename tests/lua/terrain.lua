-- The terrain script functions on the sample's terrain (scenes/terrain.y3d, made by
-- scripts/make-terrain.py: 257 x 257 heights 2 m apart, 60 m for the raw value 65535, flat
-- at about 1 m inside the farm's square, the node at y = -2), its height field in physics,
-- and the answers outside the terrain and for nodes that are no terrain.

startPhysics()

local scene = loadY3DFile("scenes/terrain.y3d", true)
local terrain = getChild(scene, "terrain")
local crate = getChild(scene, "slopeCrate")
link(getRootNode(), scene)
local RawUnit = 60 / 65535
local Flat = math.floor(1 / 60 * 65535 + 0.5) * RawUnit

test("heights and normals in the terrain's local units", function()
    assertTrue(terrain ~= 0 and scene ~= 0)
    assertNear(Flat, getTerrainHeightAtWorldPos(terrain, 0, 0, 0), 1e-4)
    assertNear(Flat, getTerrainHeightAtWorldPos(terrain, 50, 123, -50), 1e-4)
    local x, y, z = getTerrainNormalAtWorldPos(terrain, 10, 0, 10)
    assertEquals(0, x)
    assertEquals(1, y)
    assertEquals(0, z)
    -- The hills rise outside the farm.
    assertTrue(getTerrainHeightAtWorldPos(terrain, 200, 0, -200) > 5)
    x, y, z = getTerrainNormalAtWorldPos(terrain, 140, 0, 0)
    assertEquals(1, y)
    assertTrue(x < 0, "the slope rises along +x, the normal leans to -x")
end)

test("outside the terrain: height 0 and normal (0, 1, 0)", function()
    for _, p in ipairs({ { 300, 0 }, { 0, -513 }, { -1000, 1000 } }) do
        assertEquals(0, getTerrainHeightAtWorldPos(terrain, p[1], 5, p[2]))
        local x, y, z = getTerrainNormalAtWorldPos(terrain, p[1], 5, p[2])
        assertEquals(0, x)
        assertEquals(1, y)
        assertEquals(0, z)
    end
end)

test("the node's transform moves the terrain", function()
    local before = getTerrainHeightAtWorldPos(terrain, 200, 0, 30)
    setTranslation(terrain, 100, -2, 0)
    assertNear(before, getTerrainHeightAtWorldPos(terrain, 300, 0, 30), 1e-4)
    assertEquals(0, getTerrainHeightAtWorldPos(terrain, -200, 0, 0))
    setTranslation(terrain, 0, -2, 0)
end)

test("LOD blend distances and size", function()
    local start, finish = getTerrainLodBlendDistances(terrain)
    assertEquals(120, start)
    assertEquals(260, finish)
    start, finish = getTerrainLodBlendDynamicDistances(terrain)
    assertEquals(120, start)
    assertEquals(260, finish)
    setTerrainLodBlendDistances(terrain, 10, 20)
    setTerrainLodBlendDynamicDistances(terrain, 30, 30)
    assertEquals(10, select(1, getTerrainLodBlendDistances(terrain)))
    assertEquals(30, select(2, getTerrainLodBlendDynamicDistances(terrain)))
    assertEquals(512, getTerrainSize(terrain))
end)

test("nodes that are no terrain get nothing back", function()
    assertEquals(nil, getTerrainHeightAtWorldPos(crate, 0, 0, 0))
    assertEquals(nil, getTerrainSize(scene))
end)

local hitY = nil
function onTerrainHit(id, x, y, z, distance)
    hitY = y
    assertEquals(terrain, id)
    return false
end

test("a crate dropped on the slope rests on the height field; a ray reads its height", function()
    stepPhysics(600)
    local x, y, z = getWorldTranslation(crate)
    local vx, vy, vz = getLinearVelocity(crate)
    assertTrue(math.sqrt(vx * vx + vy * vy + vz * vz) < 0.05, "at rest")
    local ground = getTerrainHeightAtWorldPos(terrain, x, y, z) - 2
    -- Half the crate above the ground, a little more on a slope, within the skin width.
    assertTrue(y - ground > 0.5 - 0.02 and y - ground < 0.8, string.format("%g over %g", y, ground))
    for _, p in ipairs({ { 0, 0 }, { 150, 40 }, { -180, -160 } }) do
        hitY = nil
        raycastClosest(p[1], 100, p[2], 0, -1, 0, "onTerrainHit", 200)
        assertNear(getTerrainHeightAtWorldPos(terrain, p[1], 0, p[2]) - 2, hitY, 0.05)
    end
end)
