-- The methods of every script object: class name, class id, class membership, delete.

test("class name, id and membership of an XML file object", function()
    local file = createXMLFile("x", "x.xml", "root")
    assertEquals("XMLConfigFile", getClassName(file))
    assertEquals(4, getClassId(file))
    for _, case in ipairs({ { 4, true }, { 3, true }, { 1, true }, { 2, false }, { 23, false } }) do
        assertEquals(case[2], getHasClassId(file, case[1]), tostring(case[1]))
    end
    delete(file)
end)

test("a deleted object is unknown to every method", function()
    local file = createXMLFile("gone", "gone.xml", "root")
    delete(file)
    assertEquals(nil, getClassName(file))
    local log = takeLog()
    assertTrue(string.find(log, "^Lua: Unknown entity id: " .. file .. " method name: getClassName\n"), log)
    delete(file) -- a second delete finds nothing to delete
    log = takeLog()
    assertTrue(string.find(log, "^Lua: Unknown entity id: " .. file .. " method name: delete\n"), log)
end)

test("ids of new objects grow", function()
    local a = loadXMLFileFromMemory("a", "<a/>", true)
    local b = loadXMLFileFromMemory("b", "<b/>", true)
    assertTrue(b > a)
    delete(a)
    delete(b)
end)
