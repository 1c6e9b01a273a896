-- The news notifications in a host that never started the download: nothing is loaded,
-- nothing shows, and filters are taken without effect. The downloaded feed is tested
-- against a loopback server with the engine.

test("before the feed arrived nothing shows", function()
    assertEquals(false, notificationsLoaded())
    assertEquals(0, getNumOfNotifications())
    for _, index in ipairs({ 0, 1, -1 }) do
        local title, message, url = getNotification(index)
        assertEquals("", title)
        assertEquals("", message)
        assertEquals("", url)
    end
end)

test("filters of any shape are taken quietly", function()
    addNotificationFilter("1a", "1.0.2.0")
    addNotificationFilter("0", "1.0")
    addNotificationFilter("zz", "1.0")
    addNotificationFilter(nil, "1.0")
    addNotificationFilter("2b", nil)
    assertEquals(0, getNumOfNotifications())
    assertEquals("", takeLog())
end)
