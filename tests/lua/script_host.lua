-- The script host as scripts see it: constants, opened libraries, text-only loaders.

test("constants", function()
    assertEquals(false, BK_IS_CONSOLE_VERSION)
    assertEquals(false, BK_IS_MAC_APP_STORE_VERSION)
    assertTrue(string.match(BK_PRODUCT_ID, "^%x%x%x%x%x%x%x%x$"), BK_PRODUCT_ID)
end)

test("libraries", function()
    for _, name in ipairs({ "coroutine", "table", "string", "math", "debug" }) do
        assertEquals("table", type(_G[name]), name)
    end
    for _, name in ipairs({ "io", "os", "package", "require" }) do
        assertEquals(nil, _G[name], name)
    end
end)

test("precompiled chunks are refused", function()
    local binary = string.dump(function() return 1 end)
    local f, message = loadstring(binary)
    assertEquals(nil, f)
    assertEquals("attempt to load a binary chunk", message)
    local sent = false
    f, message = load(function()
        if sent then return nil end
        sent = true
        return binary
    end)
    assertEquals(nil, f)
    assertEquals("attempt to load a binary chunk", message)
end)

test("text chunks load", function()
    assertEquals(3, loadstring("return 1 + 2")())
    local f, message = loadstring("return +", "broken")
    assertEquals(nil, f)
    assertEquals([[[string "broken"]:1: unexpected symbol near '+']], message)
    local pieces = { "return ", "4" }
    local i = 0
    assertEquals(4, load(function() i = i + 1 return pieces[i] end)())
end)

test("nothing is logged by these calls", function()
    assertEquals("", takeLog())
end)
