-- Script joints: the JointConstructor builder, its joint index and the joint functions
-- that change or remove the joint afterwards.

startPhysics()

-- The sample yard's sign post holds a copy of its small crate (0.4 m, 64 g) hanging 0.5 m
-- below a pivot beside the post; only the post and the weights are in physics.
local root = loadY3DFile("maps/physicsYard/physicsYard.y3d", false, false, false)
takeLog() -- the yard's dust refers to a custom shader this host does not serve
local post, template = getChild(root, "signPost"), getChild(root, "dropCrate")
local Hang = 2.5 -- the weight's height under the pivot
local pivot = createTransformGroup("pivot")
setTranslation(pivot, -6, Hang + 0.5, 6)
link(root, pivot)
addToPhysics(post)
stepPhysics(1)

-- A fresh weight below the post, in physics; it does not fall before it hangs.
local function newWeight()
    simulatePhysics(false)
    local weight = clone(template, false, false, false)
    setTranslation(weight, -6, Hang, 6)
    link(root, weight)
    addToPhysics(weight)
    return weight
end

-- A joint of the post and the weight at the pivot, built by configure(jc) on a fresh
-- constructor; the joint index, made in the next frame (which does not step).
local function hang(weight, configure)
    local jc = JointConstructor:new()
    jc:setActors(post, weight)
    jc:setJointTransforms(pivot, pivot)
    if configure then configure(jc) end
    local index = jc:finalize()
    stepPhysics(1)
    simulatePhysics(true)
    return index
end

local function height(node)
    return select(2, getWorldTranslation(node))
end

test("a fresh constructor's joint locks the translations; removing it lets go", function()
    local weight = newWeight()
    local index = hang(weight)
    assertTrue(index >= 1)
    stepPhysics(60)
    assertNear(Hang, height(weight), 0.01)
    removeJoint(index)
    stepPhysics(30)
    assertTrue(height(weight) < Hang - 1)
    assertEquals("", takeLog())
    delete(weight)
end)

test("finalize needs both actors and both frames, each still there", function()
    local weight = newWeight()
    local cases = {
        function(jc) jc:setActors(post, 0) end,
        function(jc) jc:setJointTransforms(pivot, 12345678) end,
    }
    for i, configure in ipairs(cases) do
        local jc = JointConstructor:new()
        jc:setActors(post, weight)
        jc:setJointTransforms(pivot, pivot)
        configure(jc)
        assertEquals(0, jc:finalize(), "case " .. i)
    end
    local jc = JointConstructor:new()
    local doomed = newWeight()
    jc:setActors(post, doomed)
    jc:setJointTransforms(pivot, pivot)
    delete(doomed)
    assertEquals(0, jc:finalize())
    assertEquals("", takeLog())
    delete(weight)
end)

test("indices count up and each finalize makes another joint", function()
    local weight = newWeight()
    local jc = JointConstructor:new()
    jc:setActors(post, weight)
    jc:setJointTransforms(pivot, pivot)
    local first = jc:finalize()
    local second = jc:finalize()
    assertEquals(first + 1, second)
    removeJoint(first)
    removeJoint(second)
    assertTrue(hang(weight) > second)
    delete(weight)
end)

test("a breakable joint holds below its force and breaks above it", function()
    for _, case in ipairs({ { 1.2, true }, { 0.8, false } }) do
        local weight = newWeight()
        local load = getMass(weight) * 9.81
        hang(weight, function(jc) jc:setBreakable(case[1] * load, 1000) end)
        stepPhysics(60)
        assertEquals(case[2], height(weight) > Hang - 0.1, "threshold " .. case[1])
        delete(weight)
    end
end)

test("joint functions change the joint in the next frame", function()
    local weight = newWeight()
    local index = hang(weight, function(jc)
        jc:setAngularDriveTwist(false, true, 0, 1000, 1e6)
    end)
    setJointDrive(index, true, false, 2, 0, 0, 0) -- 2 rad/s about the twist axis, world x
    stepPhysics(60)
    assertNear(2, (getAngularVelocity(weight)), 0.05)
    setJointDrive(index, true, false, 0, 0, 0, 0)
    stepPhysics(30)
    assertNear(0, (getAngularVelocity(weight)), 0.05)
    setJointTranslationLimit(index, 1, false, 0, 0) -- y free: the weight slides down
    stepPhysics(30)
    assertTrue(height(weight) < Hang - 0.2)
    assertEquals("", takeLog())
    delete(weight)
end)

test("a twist limit set later keeps the weight's turn within it", function()
    local weight = newWeight()
    local upright = createTransformGroup("upright") -- the pivot with its x axis up
    setTranslation(upright, -6, Hang + 0.5, 6)
    setRotation(upright, 0, 0, math.pi / 2)
    link(root, upright)
    local index = hang(weight, function(jc) jc:setJointTransforms(upright, upright) end)
    setJointRotationLimit(index, 0, true, -0.5, 0.5)
    stepPhysics(1)
    setAngularVelocity(weight, 0, 4, 0)
    local widest = 0
    for _ = 1, 60 do
        stepPhysics(1)
        widest = math.max(widest, math.abs(select(2, getRotation(weight))))
    end
    delete(upright)
    assertTrue(widest > 0.45 and widest < 0.52, "widest " .. widest)
    delete(weight)
end)

test("joint function errors and unknown joints", function()
    setJointFrame(1, 2, pivot)
    assertEquals("Error: setJointFrame, actor must be 0 or 1\n", takeLog())
    setJointFrame(1, -1, pivot)
    assertEquals("Error: setJointFrame, actor must be 0 or 1\n", takeLog())
    setJointRotationLimit(999, 0, true, 0, 1)
    setJointDrive(999, true, true, 1, 0, 0, 1)
    removeJoint(999)
    stepPhysics(1)
    assertEquals("", takeLog())
    local jc = JointConstructor:new()
    jc:setRotationLimit(3, 0, 1)
    assertEquals("Error: setRotationLimit, axis must be 0, 1 or 2\n", takeLog())
    jc:setTranslationLimit(-1, true, 0, 1)
    assertEquals("Error: setTranslationLimit, axis must be 0, 1 or 2\n", takeLog())
    jc:setLinearDrive(7, true, true, 1, 1, 1, 1, 1)
    assertEquals("Error: setLinearDrive, axis must be 0, 1 or 2\n", takeLog())
end)

test("a joint frame command moves the second frame", function()
    local weight = newWeight()
    local index = hang(weight)
    local high = createTransformGroup("high")
    setTranslation(high, -6, Hang + 1, 6)
    link(root, high)
    setJointFrame(index, 1, high) -- the weight's anchor 1 above it: it hangs 1 below the pivot
    stepPhysics(120)
    assertNear(Hang - 0.5, height(weight), 0.02)
    delete(high)
    delete(weight)
end)
