-- The host must report a failing case (run with WILL_FAIL).
test("passes", function() assertEquals(1, 1) end)
test("fails", function() assertEquals(1, 2) end)
