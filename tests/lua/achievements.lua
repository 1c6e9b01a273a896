-- Achievements in a host whose engine has no achievement store: the fixed answers hold and
-- nothing counts as unlocked. The store's file behaviour is tested with the engine.

test("fixed answers", function()
    assertEquals(true, areAchievementsAvailable())
    assertEquals(false, hasNativeAchievementGUI())
end)

test("without a store nothing unlocks", function()
    assertEquals(0, select('#', unlockAchievement(7)))
    assertEquals(false, getAchievement(7))
    unlockAchievement(nil)
    assertEquals(false, getAchievement(nil))
    assertEquals("", takeLog())
end)
