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
