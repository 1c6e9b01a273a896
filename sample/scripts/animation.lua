-- The sample yard's moving parts (maps/yard/yard.y3d, made by scripts/make-yard-scene.py):
-- windmill blades turned by their clip, a gate opened by a track the script drives, a
-- loader arm bent toward a moving point by an IK chain, and a hay bale cloned at start.
-- The clips' times and the arm's target follow the frame count, so every run, windowed or
-- dedicated server, poses them alike. With -traceAnimation on the command line the log gets
-- the blade angle and the arm's end point at frames 30, 60 and 90.

SampleAnimation = {}

local BladeMsPerFrame = 40
local GateFrames = 90
local PrintEvery = 30
local PrintUntil = 90

-- The node at a path of child names below parent, or 0.
local function findNode(parent, path)
    local node = parent
    for name in string.gmatch(path, "[^/]+") do
        if node == 0 then return 0 end
        node = getChild(node, name)
    end
    return node
end

-- The set animating node, with its clip of that name on track 0. The script sets the
-- time itself, so the track does not advance by the frame time.
local function playClip(node, clipName)
    local set = getAnimCharacterSet(node)
    assignAnimTrackClip(set, 0, getAnimClipIndex(set, clipName))
    enableAnimTrack(set, 0)
    setAnimTrackSpeedScale(set, 0, 0)
    return set
end

local function makeArmChain(yard)
    local chain = IKChain:new(4)
    local joints = {
        { "loader/boom", 0, 0 },
        { "loader/boom/stick", -1.2, 1.2 },
        { "loader/boom/stick/bucket", -1.5, 1.5 },
        { "loader/boom/stick/bucket/tip", 0, 0 },
    }
    for i, joint in ipairs(joints) do
        -- Only the turn about z is free: the arm bends in its own plane.
        chain:setJointTransformGroup(i - 1, findNode(yard, joint[1]), 0, 0, 0, 0, joint[2], joint[3], 0.2)
    end
    return chain
end

-- Loads the yard under the scene's root node.
function SampleAnimation.init(commandLine)
    local yard = loadY3DFile("maps/yard/yard.y3d", false, true, false)
    if yard == 0 then return end
    link(getRootNode(0), yard)
    local self = SampleAnimation
    self.trace = string.find(commandLine, "%-traceAnimation") ~= nil
    self.blades = findNode(yard, "windmill/tower/blades")
    self.bladeSet = playClip(self.blades, "turn")
    self.bladeLoop = getAnimClipDuration(self.bladeSet, 0)
    self.gateSet = playClip(findNode(yard, "gate/wing"), "open")
    self.gateDuration = getAnimClipDuration(self.gateSet, 0)
    self.tip = findNode(yard, "loader/boom/stick/bucket/tip")
    self.arm = makeArmChain(yard)
    local bale = clone(getChild(yard, "haybale"), true)
    setTranslation(bale, 6, 0.6, 4)
    print(string.format("Sample game: yard with %d character sets and %d hay bales",
                        2, getNumOfChildren(yard) - 3))
end

function SampleAnimation.update(frame)
    local self = SampleAnimation
    if self.arm == nil then return end
    setAnimTrackTime(self.bladeSet, 0, (frame * BladeMsPerFrame) % self.bladeLoop, true)
    setAnimTrackTime(self.gateSet, 0, math.min(frame / GateFrames, 1) * self.gateDuration, true)
    local angle = frame * 0.05
    self.arm:solve(5 + math.cos(angle), 2.5 + math.sin(angle), -20, 2, 0.01)
    if self.trace and frame % PrintEvery == 0 and frame <= PrintUntil then
        local _, _, blades = getRotation(self.blades)
        local x, y, z = getWorldTranslation(self.tip)
        print(string.format("Sample game: frame %d, blades at %.2f degrees, arm end at (%.3f, %.3f, %.3f)",
                            frame, math.deg(blades), x, y, z))
    end
end
