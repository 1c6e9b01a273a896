-- Folder listing, path tests and the script class File. The host's file system writes
-- relative paths into a fresh folder of its own; no folder is owned by the program here.

test("isAbsolutPath knows drive and network paths only", function()
    local cases = {
        { "C:", true },
        { "c:/game/data", true },
        { "\\\\server\\share", true },
        { "//server/share", false },
        { "C", false },
        { "", false },
        { "data/maps", false },
        { "\\single", false },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], isAbsolutPath(case[1]), case[1])
    end
    assertEquals(false, isAbsolutPath(nil))
    assertEquals(false, isAbsolutPath(12))
end)

test("fileWrite writes its texts back to back", function()
    local file = createFile("out.xml")
    assertTrue(file > 0)
    assertEquals("File", getClassName(file))
    assertEquals(0, select('#', fileWrite(file, '<?xml version="1.0"?><r a="first')))
    fileWrite(file, 'second"')
    fileWrite(file, 12) -- not a text: writes nothing
    fileWrite(file, "/>")
    delete(file) -- closes the file
    local xml = loadXMLFile("written", "out.xml")
    assertEquals("firstsecond", getXMLString(xml, "r#a"))
    delete(xml)
    assertEquals("", takeLog())
end)

test("createFile writes only in write mode and inside the program's folders", function()
    local refused = {
        { "mode1.txt", 1 },
        { "mode2.txt", 2 },
        { "mode.txt", -0.5 + 2 },
        { "../escape.txt", nil },
        { "a/../../escape.txt", nil },
        { "/tmp/escape.txt", nil },
        { "missing/folder/x.txt", nil },
    }
    for _, case in ipairs(refused) do
        assertEquals(0, createFile(case[1], case[2]), case[1])
    end
    local log = takeLog()
    assertTrue(log:find("Error: Refusing to write", 1, true), log)
    assertTrue(log:find("/tmp/escape.txt", 1, true), log)
    assertEquals(0, createFile(nil))
    local accepted = { 0, 0.9, -0.9, "1", nil }
    for i, mode in ipairs(accepted) do
        local file = createFile("mode" .. i .. ".txt", mode)
        assertTrue(file > 0, "mode " .. tostring(mode))
        delete(file)
    end
end)

test("getFiles lists only the program's folders and needs two texts", function()
    local calls = 0
    function countEntry() calls = calls + 1 end
    assertEquals(0, getFiles(".", "countEntry"))
    assertTrue(takeLog():find("Error: Refusing to list a folder", 1, true))
    assertEquals(0, getFiles("/", "countEntry", {}))
    assertTrue(takeLog():find("'/'", 1, true))
    assertEquals(0, getFiles("no/such/folder", "countEntry"))
    assertTrue(takeLog():find("no/such/folder", 1, true))
    assertEquals(0, getFiles(".", nil))
    assertEquals(0, getFiles(nil, "countEntry"))
    assertEquals(0, getFiles(".", 5))
    assertEquals(0, calls)
    assertEquals("", takeLog())
end)
