-- Ending and restarting the program from a script: both only ask, the frame goes on.

test("requestExit and restartApplication return to the script", function()
    local after = false
    requestExit()
    restartApplication("-profile x")
    restartApplication(7)
    after = true
    assertTrue(after)
    assertEquals("", takeLog())
end)

test("they take no results", function()
    assertEquals(0, select('#', requestExit()))
    assertEquals(0, select('#', restartApplication("a")))
end)

test("queries of the program and the system", function()
    assertEquals("number", type(getTime()))
    -- The C library's own count of seconds, through strftime.
    assertTrue(math.abs(tonumber(getDate("%s")) - getTime()) <= 1)
    assertTrue(string.find(getDate("%Y-%m-%d"), "^%d%d%d%d%-%d%d%-%d%d$") ~= nil)
    assertEquals("", getDate(string.rep("x", 64)), "longer than 63 characters")
    assertEquals(string.rep("x", 63), getDate(string.rep("x", 63)))
    assertTrue(getNumOfProcessors() >= 1)
    assertTrue(getProcessorFrequency() > 0)
    assertEquals("string", type(getUserName()))
end)

test("fixed answers: advertising regions, gamepad images, no input device", function()
    addAdsOcclusionRegion(1, 0, 0, 1, 1)
    clearAdsOcclusionRegionGroup(1)
    setActiveStateAdsOcclusionRegionGroup(1, true)
    local x, y = getAdsOcclusionRegionMin(1, 0)
    assertEquals(-1, x); assertEquals(-1, y)
    x, y = getAdsOcclusionRegionMax(1, 0)
    assertEquals(-1, x); assertEquals(-1, y)
    assertEquals("", getGamepadButtonImageFilename(0, 0))
    assertEquals("", getGamepadAxisImageFilename(0, 0))
    assertEquals(nil, getMouseButtonName(1))
end)

test("console commands need the application's console", function()
    assertEquals(false, addConsoleCommand("hello", "Says hello", "print"))
    removeConsoleCommand("hello")
    assertEquals(1, RenderText.ALIGN_CENTER)
    assertEquals(2, RenderText.ALIGN_RIGHT)
    assertEquals(0, RenderText.ALIGN_LEFT)
end)
