-- The physics yard's breakable wall (scripts/make-physics-yard.py): a prefractured mesh whose
-- pieces stand glued to each other and held to the ground, a trigger at its foot, dust that
-- rises where it breaks and a 500 kg block held above it. On the dedicated server the block
-- falls onto the wall a little after the start, and every piece the trigger reports through
-- the wall is printed once as it falls by the foot. In the windowed game B drops the block;
-- pressed again once the wall lies in pieces, it lifts the block back and moves the wall a
-- hand's breadth, which shows it whole again. Sourced by scripts/physics.lua on first use.
--
-- WallSample.isInPieces() tells whether pieces of the wall have fallen by its foot,
-- WallSample.fallenPieces() lists their numbers in the order they fell. Callbacks named
-- "WallSample.name" are called on the table.

WallSample = {}

local DropFrame = 120
local Shift = 0.1 -- m along x each time the wall is set up again

local wall, block, blockStart, wallStart = nil, nil, nil, nil
local frame = 0
local selfDropping = false
local dropped = false
local shifted = false
local holdBlock = false
local fallen, fallenSet = {}, {}

function WallSample.isInPieces()
    return #fallen > 0
end

function WallSample.fallenPieces()
    local copy = {}
    for i, piece in ipairs(fallen) do copy[i] = piece end
    return copy
end

function WallSample:onFoot(foot, other, entered, left, stays, shape, piece)
    if not entered or other ~= wall or piece < 1 or fallenSet[piece] then return end
    fallenSet[piece] = true
    fallen[#fallen + 1] = piece
    print(string.format("Sample game: piece %d of the wall fell by its foot", piece))
end

local function dropBlock()
    setRigidBodyType(block, "Dynamic")
    dropped = true
    print("Sample game: a 500 kg block falls onto the wall")
end

-- The block back above the wall, the wall moved: its pieces go and it stands whole. The
-- block is set back while it is still dynamic, which puts it there at once and stops it, and
-- is held from the next frame on (held at once, it would be driven up through whatever lies
-- in its way).
local function setUpAgain()
    setTranslation(block, blockStart[1], blockStart[2], blockStart[3])
    holdBlock = true
    shifted = not shifted
    setTranslation(wall, wallStart[1] + (shifted and Shift or 0), wallStart[2], wallStart[3])
    dropped = false
    fallen, fallenSet = {}, {}
    print("Sample game: the wall stands whole again")
end

function WallSample.start(dropsItself)
    if PhysicsSample.yard == nil then PhysicsSample.init() end
    local yard = PhysicsSample.yard
    if yard == nil or yard == 0 or wall ~= nil then return end
    wall = getChild(yard, "wall")
    block = getChild(yard, "wallBlock")
    wallStart = { getTranslation(wall) }
    blockStart = { getTranslation(block) }
    addSampleTrigger(getChild(yard, "wallFoot"), "WallSample.onFoot")
    selfDropping = dropsItself
end

function WallSample.update()
    if wall == nil then return end
    frame = frame + 1
    if selfDropping and frame == DropFrame then dropBlock() end
    if holdBlock then
        setRigidBodyType(block, "Kinematic")
        holdBlock = false
    end
end

function WallSample.keyB()
    if wall == nil then return end
    if not dropped then
        dropBlock()
    elseif WallSample.isInPieces() then
        setUpAgain()
    end
end
