-- clone: deep copies of loaded objects, linked or not, with their onCreate callbacks and
-- physics as asked.

startEngine()
takeLog()

local yard = [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="yard" version="1.6">
  <Scene>
    <TransformGroup name="cart" nodeId="1" translation="2 0 0">
      <TransformGroup name="wheel" nodeId="2"/>
    </TransformGroup>
    <TransformGroup name="fence" nodeId="3"/>
  </Scene>
  <UserAttributes>
    <UserAttribute nodeId="1">
      <Attribute name="onCreate" type="scriptCallback" value="cartCreated"/>
    </UserAttribute>
    <UserAttribute nodeId="2">
      <Attribute name="onCreate" type="string" value="cartCreated"/>
    </UserAttribute>
  </UserAttributes>
</y3D>
]]
writeTestFile("scenes/yard.y3d", yard)

local created = {}
local onCreateAction = nil
function cartCreated(id)
    created[#created + 1] = id
    if onCreateAction then onCreateAction(id) end
end

local function loadYard()
    local root = loadY3DFile("scenes/yard.y3d", false, false, false)
    created = {}
    return root, getChild(root, "cart")
end

test("the flags: link, physics only for true, onCreate unless false", function()
    local root, cart = loadYard()
    local cases = {
        -- arguments, linked, nodes waiting for physics, onCreate calls
        { { false }, false, 0, 1 },
        { { true }, true, 0, 1 },
        { { false, true, false }, false, 2, 0 }, -- the cart and its wheel wait
        { { true, 1, 0 }, true, 0, 1 },
        { { false, nil, nil }, false, 0, 1 },
        { { false, "yes", "no" }, false, 0, 1 },
    }
    for i, case in ipairs(cases) do
        created = {}
        local pending = pendingPhysicsAdds()
        local copy = clone(cart, unpack(case[1], 1, 3))
        assertTrue(copy > 0 and copy ~= cart, "case " .. i)
        assertEquals("cart", getName(copy))
        assertEquals("wheel", getName(getChildAt(copy, 0)))
        assertEquals(2, (getTranslation(copy)))
        assertEquals(case[2] and root or nil, getParent(copy), "case " .. i)
        if case[2] then assertEquals(getNumOfChildren(root) - 1, getChildIndex(copy)) end
        assertEquals(pending + case[3], pendingPhysicsAdds(), "case " .. i)
        assertEquals(case[4], #created, "case " .. i)
        if case[4] == 1 then assertEquals(copy, created[1]) end
        if not case[2] then delete(copy) end
    end
    assertEquals("", takeLog())
    delete(root)
end)

test("a node without parent stays unlinked; a non-node gives 0", function()
    local root = loadYard()
    local copy = clone(root, true, false, false)
    assertTrue(copy > 0)
    assertEquals(nil, getParent(copy))
    assertEquals(2, getNumOfChildren(copy))
    delete(copy)
    assertEquals(0, clone(newTestEntity(27), true))
    delete(root)
end)

test("onCreate callbacks may delete the source or the copy", function()
    local root, cart = loadYard()
    onCreateAction = function() delete(cart) end
    local copy = clone(cart, true)
    assertTrue(copy > 0)
    assertEquals(nil, getParent(copy))
    assertEquals(1, getNumOfChildren(root)) -- the fence
    onCreateAction = function(id) delete(id) end
    assertEquals(0, clone(copy, false))
    onCreateAction = nil
    delete(copy)
    delete(root)
end)

test("an animated object's copy is animated by a set of its own", function()
    writeTestFile("scenes/mill.y3d", [[<y3D name="mill" version="1.6"><Scene>
      <TransformGroup name="mill" nodeId="1"><TransformGroup name="blades" nodeId="2"/></TransformGroup>
      </Scene><Animation><AnimationSets><AnimationSet name="spin">
      <Clip name="turn" duration="1000"><Keyframes nodeId="2">
        <Keyframe time="0" rotation="0 0 0" iprout="linear" iprin="linear"/>
        <Keyframe time="1000" rotation="0 0 90" iprout="linear" iprin="linear"/>
      </Keyframes></Clip></AnimationSet></AnimationSets></Animation></y3D>]])
    local root = loadY3DFile("scenes/mill.y3d", false, false, false)
    local mill = getChild(root, "mill")
    local copy = clone(mill, false)
    local blades, copyBlades = getChildAt(mill, 0), getChildAt(copy, 0)
    local set, copySet = getAnimCharacterSet(blades), getAnimCharacterSet(copyBlades)
    assertTrue(copySet > 0 and copySet ~= set)
    assertEquals(1, getAnimNumOfClips(copySet))
    for _, s in ipairs({ set, copySet }) do
        assignAnimTrackClip(s, 0, 0)
        enableAnimTrack(s, 0)
        setAnimTrackTime(s, 0, 500, true)
    end
    assertNear(math.pi / 4, select(3, getRotation(copyBlades)), 1e-4)
    assertNear(math.pi / 4, select(3, getRotation(blades)), 1e-4)
    delete(copy)
    delete(root)
end)
