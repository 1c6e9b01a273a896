-- XML property files through the script functions: values by path, files written and
-- read back (relative paths reach the host's temporary folder).

test("values written, saved and read back from the file", function()
    local file = createXMLFile("settings", "settings.xml", "game")
    assertTrue(file > 0)
    setXMLInt(file, "game.player.level", -42)
    setXMLFloat(file, "game.player#speed", 1.5)
    setXMLBool(file, "game.audio#enable", true)
    setXMLBool(file, "game.audio#mute", false)
    setXMLString(file, "game.items.item(0)#name", "wheat")
    setXMLString(file, "game.items.item(1)#name", "barley")
    saveXMLFile(file)
    delete(file)

    local loaded = loadXMLFile("settings again", "settings.xml")
    assertTrue(loaded ~= file)
    assertEquals(-42, getXMLInt(loaded, "game.player.level"))
    assertEquals("1.500000", getXMLString(loaded, "game.player#speed"))
    assertEquals(1.5, getXMLFloat(loaded, "game.player#speed"))
    assertEquals(true, getXMLBool(loaded, "game.audio#enable"))
    assertEquals(false, getXMLBool(loaded, "game.audio#mute"))
    assertEquals("barley", getXMLString(loaded, "game.items.item(1)#name"))
    assertEquals(true, hasXMLProperty(loaded, "game.items.item(0)"))
    assertEquals(false, hasXMLProperty(loaded, "game.items.item(2)"))
    assertEquals("", takeLog())
    delete(loaded)
end)

test("reading property texts by type", function()
    local file = loadXMLFileFromMemory("values", [[
<values>
  <a>TRUE</a><b>1</b><c v="  123abc"/><d>abc</d><e>-7</e><f>2.5e1x</f><g>99999999999</g>
</values>]], true)
    assertEquals("", takeLog())
    for _, case in ipairs({
        { getXMLBool, "values.a", true },
        { getXMLBool, "values.b", false },
        { getXMLInt, "values.c#v", 123 },
        { getXMLInt, "values.d", 0 },
        { getXMLInt, "values.e", -7 },
        { getXMLInt, "values.g", 2147483647 },
        { getXMLFloat, "values.f", 25 },
        { getXMLFloat, "values.e", -7 },
        { getXMLString, "values.c#v", "  123abc" },
        { getXMLInt, "values.missing", nil },
        { getXMLFloat, "values.missing", nil },
        { getXMLBool, "values.missing", nil },
        { getXMLString, "values#missing", nil },
    }) do
        assertEquals(case[3], case[1](file, case[2]), case[2])
    end
    delete(file)
end)

test("numbers are stored with %d and %f", function()
    local file = createXMLFile("numbers", "numbers.xml", "n")
    setXMLFloat(file, "n.a", 0.1)
    setXMLFloat(file, "n.b", -3)
    setXMLInt(file, "n.c", 2.5)
    setXMLInt(file, "n.d", 3.5)
    assertEquals("0.100000", getXMLString(file, "n.a"))
    assertEquals("-3.000000", getXMLString(file, "n.b"))
    assertEquals("2", getXMLString(file, "n.c"))
    assertEquals("4", getXMLString(file, "n.d"))
    delete(file)
end)

test("a missing file gives an object that reads nothing and ignores writes", function()
    local file = loadXMLFile("missing", "no/such/file.xml")
    assertTrue(file > 0)
    assertEquals("Error: Failed to open xml file no/such/file.xml'\n", takeLog())
    assertEquals(false, hasXMLProperty(file, "root"))
    setXMLString(file, "root.a", "x")
    assertEquals(nil, getXMLString(file, "root.a"))
    assertEquals("XMLConfigFile", getClassName(file))
    delete(file)
end)

test("text that does not parse is reported with row and column", function()
    local file = loadXMLFileFromMemory("broken", "<a>\n<b></a>", true)
    assertTrue(file > 0)
    local log = takeLog()
    assertTrue(string.find(log, "^Error: broken%(2"), log)
    assertEquals(nil, getXMLString(file, "a.b"))
    delete(file)
end)

test("wrong argument types change nothing", function()
    local file = createXMLFile("types", "types.xml", "t")
    setXMLString(file, "t.a", "kept")
    setXMLString(file, "t.a", 5)      -- a number is not a string
    setXMLInt(file, "t.a", "7")
    setXMLString(file, nil, "x")
    assertEquals("kept", getXMLString(file, "t.a"))
    assertEquals(nil, getXMLString(file, nil))
    assertEquals(false, hasXMLProperty(file))
    delete(file)
end)

test("a save that cannot be written gives the system's reason", function()
    takeLog()
    local path = getUserProfileAppPath() .. "missing/settings.xml"
    local file = createXMLFile("nowhere", path, "game")
    saveXMLFile(file)
    delete(file)
    assertEquals("Error: Can't save xml file '" .. path .. "': No such file or directory\n", takeLog())
end)
