-- The chat text filter over the program's own word lists, and the web-page opener's
-- refusals (a page that would open something is left to the opener's own tests).

test("filterText masks the inner characters of listed words by text position", function()
    local cases = {
        { "darn", "d#!n" },
        { "hello darn", "hello d#!n" },     -- positions 7 and 8 give the same characters
        { "You DORK", "You D&@K" },         -- found in any case, first and last kept as typed
        { "darndarn", "d#!nd&@n" },         -- occurrences of one word do not overlap
        { "a nincompoop!", "a n*$&@#!*$p!" },
        { "\195\132rger darn", "\195\132rger d!*n" }, -- positions count bytes
        { "the admin", "the admin" },       -- searched only
        { "nothing here", "nothing here" },
        { "", "" },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], filterText(case[1]), case[1])
    end
    assertEquals("", filterText(nil))
end)

test("searchText finds words of both lists anywhere in the text", function()
    local cases = {
        { "darn", true },
        { "oh, DARNED thing", true },
        { "Admin here", true },
        { "the GameMaster", true },
        { "nothing here", false },
        { "", false },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], searchText(case[1]), case[1])
    end
    assertEquals(false, searchText(nil))
    assertEquals(false, searchText(42))
end)

test("a short text after a long one is filtered on its own", function()
    local long = string.rep("x", 200) .. " dweeb"
    assertEquals(string.rep("x", 200) .. " d$&@b", filterText(long))
    assertEquals("b#!o", filterText("bozo"))
    assertEquals("ok", filterText("ok"))
end)

test("openWebFile refuses pages that name another address", function()
    assertEquals(0, select('#', openWebFile("http://elsewhere.example/", "")))
    openWebFile("page\nline", "a=1")
    openWebFile("page\rline", "")
    openWebFile(nil, nil)
    assertEquals("", takeLog())
end)
