-- Ids that are not numbers (NotIds of the test host) name no object:
-- each function answers as it does for an unknown id, and object 0 of each kind (the first
-- delete listener, controller, wheel and IK joint of the run) is left alone.

startPhysics()
takeLog()

local deleted = 0
function onNodeDeleted() deleted = deleted + 1 end

test("delete listener 0 stays on its node", function()
    local node = createTransformGroup("watched")
    assertEquals(0, addDeleteListener(node, "onNodeDeleted"))
    for _, case in ipairs(NotIds) do
        removeDeleteListener(node, case.value)
        assertEquals("Error: invalid delete listener id " .. case.text .. "\n", takeLog(), case.text)
    end
    delete(node)
    assertEquals(1, deleted)
end)

test("controller 0 is neither moved, placed, read nor removed", function()
    local node = createTransformGroup("walker")
    link(getRootNode(), node)
    setTranslation(node, 0, 5, 0)
    assertEquals(0, createCCT(node, 0.3, 1, 0.3, 45, 0.01, 255, 1000))
    stepPhysics(2)
    for _, case in ipairs(NotIds) do
        moveCCT(case.value, 1, 0, 0, 255)
        setCCTPosition(case.value, 9, 9, 9)
        removeCCT(case.value)
        local sides, up, down = getCCTCollisionFlags(case.value)
        assertEquals(false, sides or up or down, case.text)
    end
    stepPhysics(2)
    local x, y = getTranslation(node)
    assertNear(0, x, 1e-4)
    assertNear(5, y, 1e-4)
    moveCCT(0, 1, 0, 0, 255) -- still there
    stepPhysics(2)
    assertNear(1, (getTranslation(node)), 1e-4)
    assertEquals("", takeLog())
end)

test("wheel 0 is not found by an index that is not a number", function()
    local root = loadY3DFile("maps/physicsYard/physicsYard.y3d", false, false, false)
    local crate = getChild(root, "dropCrate")
    addToPhysics(crate)
    takeLog()
    assertEquals(0, createWheelShape(crate, 0, -0.2, 0, 0.1, 0.1, 100, 10, 0.01))
    stepPhysics(1)
    getWheelShapeAxleSpeed(crate, 0)
    assertEquals("", takeLog())
    for _, case in ipairs(NotIds) do
        assertEquals(0, getWheelShapeAxleSpeed(crate, case.value))
        assertEquals("Physics: wheel shape not found, object dropCrate wheelShapeIndex "
            .. "4294967295\n", takeLog(), case.text)
    end
end)

test("IK joint 0 is not bound by an index or node id that is not a number", function()
    local chain = IKChain:new(2)
    local node = createTransformGroup("bone")
    for _, case in ipairs(NotIds) do
        chain:setJointTransformGroup(case.value, node, 0, 0, 0, 0, 0, 0, 0)
        assertEquals("Error: invalid joint index " .. case.text .. "\n", takeLog(), case.text)
        chain:setJointTransformGroup(0, case.value, 0, 0, 0, 0, 0, 0, 0)
        assertEquals("Error: invalid joint transform group id " .. case.text .. "\n", takeLog(),
            case.text)
    end
end)
