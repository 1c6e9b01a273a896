-- Switching, scaling and feeding the physics simulation from a script.

test("getPhysicsDt gives 16.666666 before the first physics update", function()
    assertNear(16.666666, getPhysicsDt(), 1e-5)
end)

test("the switches take their values and return nothing", function()
    assertEquals(0, select('#', simulatePhysics(false)))
    assertEquals(0, select('#', extraUpdatePhysics(100)))
    assertEquals(0, select('#', simulatePhysicsTimeScale(0.5)))
    simulatePhysics(true)
    simulatePhysicsTimeScale(1)
    assertNear(16.666666, getPhysicsDt(), 1e-5)
    assertEquals("", takeLog())
end)
