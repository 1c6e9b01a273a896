-- The application's folder and file functions: they act inside the profile folder and read
-- from the program and profile folders; any other place is refused with an "Error: " line
-- and left untouched. Relative paths of the XML functions and fileExists reach the host's
-- temporary folder, which holds the profile folder "TestGame/".

local profile = getUserProfileAppPath()

local function writeMarker(path, root)
    local file = createXMLFile("marker", path, root)
    saveXMLFile(file)
    delete(file)
end

local function rootOf(path)
    local file = loadXMLFile("check", path)
    if file == 0 then return nil end
    local name = hasXMLProperty(file, "a") and "a" or (hasXMLProperty(file, "b") and "b") or "?"
    delete(file)
    return name
end

test("the program and profile folders", function()
    assertTrue(string.find(profile, "/TestGame/$") ~= nil, profile)
    assertEquals("/", string.sub(getAppBasePath(), -1))
    assertEquals(profile, getUserProfileAppPath())
end)

test("folders and files inside the profile folder", function()
    createFolder(profile .. "saves")
    writeMarker(profile .. "saves/a.xml", "a")
    writeMarker(profile .. "saves/b.xml", "b")
    copyFile(profile .. "saves/a.xml", profile .. "saves/copy.xml", false)
    assertEquals("a", rootOf("TestGame/saves/copy.xml"))
    -- Without overwrite an existing file stays; with it, it is replaced.
    copyFile(profile .. "saves/b.xml", profile .. "saves/copy.xml", false)
    assertEquals("a", rootOf("TestGame/saves/copy.xml"))
    copyFile(profile .. "saves/b.xml", profile .. "saves/copy.xml", true)
    assertEquals("b", rootOf("TestGame/saves/copy.xml"))
    deleteFile(profile .. "saves/copy.xml")
    assertEquals(false, fileExists("TestGame/saves/copy.xml"))
    createFolder(profile .. "saves/old")
    writeMarker(profile .. "saves/old/c.xml", "a")
    deleteFolder(profile .. "saves/old")
    assertEquals(false, fileExists("TestGame/saves/old/c.xml"))
    assertEquals(true, fileExists("TestGame/saves/a.xml"))
    assertEquals("", takeLog())
end)

test("places outside the profile folder are refused and left alone", function()
    writeMarker("keep.xml", "a")
    local outside = profile .. "../"
    local cases = {
        {function() copyFile(profile .. "saves/a.xml", outside .. "copied.xml", true) end,
         "copied.xml", false},
        {function() copyFile("/etc/passwd", profile .. "passwd", false) end,
         "TestGame/passwd", false},
        {function() createFolder(outside .. "made") end, "made", false},
        {function() createFolder(profile .. "saves/../../made") end, "made", false},
        {function() deleteFile(outside .. "keep.xml") end, "keep.xml", true},
        {function() deleteFile(profile .. "saves/../../keep.xml") end, "keep.xml", true},
        {function() deleteFolder(outside) end, "keep.xml", true},
        {function() deleteFolder("/") end, "keep.xml", true},
    }
    for i, case in ipairs(cases) do
        case[1]()
        assertTrue(string.find(takeLog(), "^Error: Can't ") ~= nil, "case " .. i)
        assertEquals(case[3], fileExists(case[2]), "case " .. i)
    end
end)
