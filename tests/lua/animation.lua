-- Keyframe animation through the script functions: a scene file's animation set, its
-- tracks and clips, and when the pose is evaluated again.

local gateScene = [[<?xml version="1.0" encoding="utf-8"?>
<y3D name="yard" version="1.6">
  <Scene>
    <TransformGroup name="gate" nodeId="1"/>
    <TransformGroup name="post" nodeId="2" translation="3 0 0"/>
  </Scene>
  <Animation>
    <AnimationSets>
      <AnimationSet name="gateSet">
        <Clip name="open" duration="1000">
          <Keyframes nodeId="1">
            <Keyframe time="0" translation="0 0 0" iptin="linear" iptout="linear"/>
            <Keyframe time="1000" translation="10 0 0" iptin="linear" iptout="linear"/>
          </Keyframes>
        </Clip>
        <Clip name="lift" duration="2000">
          <Keyframes nodeId="1">
            <Keyframe time="0" translation="0 0 0" iptin="linear" iptout="linear"/>
            <Keyframe time="2000" translation="0 4 0" iptin="linear" iptout="linear"/>
          </Keyframes>
        </Clip>
      </AnimationSet>
    </AnimationSets>
  </Animation>
</y3D>
]]
writeTestFile("scenes/gate.y3d", gateScene)

-- A fresh scene: its root, the gate and the gate's character set.
local function loadGate()
    local root = loadY3DFile("scenes/gate.y3d", false, false, false)
    local gate = getChild(root, "gate")
    return root, gate, getAnimCharacterSet(gate)
end

-- Settles the pose, then moves the gate away from it: a later evaluation moves it back.
local function settle(set, gate)
    setAnimTrackTime(set, 3, 0, true) -- track 3 plays nothing: only applies a pending pose
    setTranslation(gate, 99, 0, 0)
end

-- Whether the set was dirty: evaluating now puts the gate back on its pose.
local function wasDirty(set, gate)
    setAnimTrackTime(set, 3, 0, true)
    return (getTranslation(gate)) ~= 99
end

local function playOpen()
    local root, gate, set = loadGate()
    assignAnimTrackClip(set, 0, 0)
    enableAnimTrack(set, 0)
    settle(set, gate)
    return root, gate, set
end

test("scene files give nodes their character set and its clips", function()
    local root, gate, set = loadGate()
    assertTrue(set > 0)
    assertEquals(set, getAnimCharacterSet(gate))
    assertEquals(0, getAnimCharacterSet(getChild(root, "post")))
    assertEquals(0, getAnimCharacterSet(root))
    assertEquals(2, getAnimNumOfClips(set))
    assertEquals(1, getAnimClipIndex(set, "lift"))
    assertEquals(-1, getAnimClipIndex(set, "Lift"))
    assertEquals(-1, getAnimClipIndex(set, "close"))
    assertEquals(1000, getAnimClipDuration(set, 0))
    assertEquals(2000, getAnimClipDuration(set, 1))
    assertEquals(0, getAnimClipDuration(set, 2))
    assertEquals("CharacterSet", getClassName(set))
    assertEquals("", takeLog())
    delete(root)
end)

test("tracks start unassigned, disabled, at time 0 with weight 1", function()
    local root, gate, set = loadGate()
    for track = 0, 3 do
        assertEquals(false, isAnimTrackEnabled(set, track))
        assertEquals(false, isAnimTrackClipAssigned(set, track))
        assertEquals(0, getAnimTrackAssignedClip(set, track))
        assertEquals(0, getAnimTrackTime(set, track))
        assertEquals(1, getAnimTrackBlendWeight(set, track))
    end
    delete(root)
end)

test("a playing track's pose is applied now only for the boolean true", function()
    local root, gate, set = playOpen()
    setAnimTrackTime(set, 0, 500, 1)
    assertEquals(99, (getTranslation(gate)))
    assertTrue(wasDirty(set, gate))
    assertNear(5, (getTranslation(gate)), 1e-5)
    setAnimTrackTime(set, 0, 250, true)
    assertNear(2.5, (getTranslation(gate)), 1e-5)
    delete(root)
end)

test("a time beyond the clip is clamped and marks the set once", function()
    local root, gate, set = playOpen()
    setAnimTrackTime(set, 0, 1500, true)
    assertEquals(1000, getAnimTrackTime(set, 0))
    assertNear(10, (getTranslation(gate)), 1e-5)
    settle(set, gate)
    setAnimTrackTime(set, 0, 2500)
    assertEquals(false, wasDirty(set, gate))
    assertEquals(1000, getAnimTrackTime(set, 0))
    delete(root)
end)

test("a disabled track stores its time as given and marks nothing", function()
    local root, gate, set = playOpen()
    setAnimTrackTime(set, 1, 1234.5)
    assertEquals(1234.5, getAnimTrackTime(set, 1))
    assertEquals(false, wasDirty(set, gate))
    disableAnimTrack(set, 0)
    setAnimTrackTime(set, 0, 5000)
    assertEquals(5000, getAnimTrackTime(set, 0))
    delete(root)
end)

-- Track 0 keeps playing, so that every evaluation writes the gate's pose; track 1 is
-- switched.
test("only changes mark the set", function()
    local root, gate, set = playOpen()
    local cases = {
        { function() enableAnimTrack(set, 0) end, false },
        { function() assignAnimTrackClip(set, 0, 0) end, false },
        { function() setAnimTrackBlendWeight(set, 0, 1) end, false },
        { function() setAnimTrackSpeedScale(set, 0, 0) end, false },
        { function() setAnimTrackLoopState(set, 0, true) end, false },
        { function() setAnimTrackBlendWeight(set, 0, 0.5) end, true },
        { function() setAnimTrackBlendWeight(set, 0, 0 / 0) end, true },
        { function() setAnimTrackBlendWeight(set, 0, 1) end, true },
        { function() assignAnimTrackClip(set, 1, 1) end, true },
        { function() assignAnimTrackClip(set, 1, 1) end, false },
        { function() enableAnimTrack(set, 1) end, true },
        { function() clearAnimTrackClip(set, 1) end, true },
        { function() clearAnimTrackClip(set, 1) end, false },
        { function() assignAnimTrackClip(set, 1, 1) end, true },
        { function() assignAnimTrackClip(set, 1, 0) end, true },
        { function() disableAnimTrack(set, 1) end, true },
        { function() disableAnimTrack(set, 1) end, false },
        { function() setAnimTrackTime(set, 1, 700) end, false },
    }
    for i, case in ipairs(cases) do
        settle(set, gate)
        case[1]()
        assertEquals(case[2], wasDirty(set, gate), "case " .. i)
    end
    delete(root)
end)

test("clearing a clip keeps its index", function()
    local root, gate, set = playOpen()
    assignAnimTrackClip(set, 2, 1)
    clearAnimTrackClip(set, 2)
    assertEquals(false, isAnimTrackClipAssigned(set, 2))
    assertEquals(1, getAnimTrackAssignedClip(set, 2))
    delete(root)
end)

test("tracks outside 0 to 3 and clips outside the list are refused", function()
    local root, gate, set = playOpen()
    enableAnimTrack(set, 4)
    enableAnimTrack(set, -1)
    assignAnimTrackClip(set, 0, 2)
    assignAnimTrackClip(set, 0, -1)
    assignAnimTrackClip(set, 5, 0)
    setAnimTrackTime(set, 4, 100, true)
    setAnimTrackBlendWeight(set, 7, 0.5)
    clearAnimTrackClip(set, -2)
    assertEquals(false, wasDirty(set, gate))
    assertEquals(0, getAnimTrackAssignedClip(set, 0))
    assertEquals(false, isAnimTrackEnabled(set, 4))
    assertEquals(false, isAnimTrackClipAssigned(set, -1))
    assertEquals(0, getAnimTrackTime(set, 4))
    assertEquals(0, getAnimTrackBlendWeight(set, 4))
    assertEquals(-1, getAnimTrackAssignedClip(set, 4))
    assertEquals(0, getAnimClipDuration(set, -1))
    assertEquals("", takeLog())
    delete(root)
end)

test("a set whose nodes are deleted goes with them", function()
    local root, gate, set = loadGate()
    delete(root)
    assertEquals(nil, getClassName(set))
    takeLog()
end)
