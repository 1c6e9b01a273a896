-- The chat text filter over the program's own word lists, and the web-page opener's
-- refusals (a page that would open something is left to the opener's own tests).

test("filterText masks the inner characters of listed words by text position", function()
    local cases = {
        { "cunt", "c#!t" },
        { "hello cunt", "hello c#!t" },     -- positions 7 and 8 give the same characters
        { "You BITCH", "You B&@#H" },       -- found in any case, first and last kept as typed
        { "cuntcunt", "c#!tc&@t" },         -- occurrences of one word do not overlap
        { "a motherfucker!", "a m*$&@#!*$&@r!" }, -- the marks of the words inside add up
        { "\195\132rger cunt", "\195\132rger c!*t" }, -- positions count bytes
        { "i will kill you", "i will kill you" }, -- searched only
        { "the swanky saltwater mishit", "the swanky saltwater mishit" },
        { "", "" },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], filterText(case[1]), case[1])
    end
    assertEquals("", filterText(nil))
end)

test("searchText finds words of both lists anywhere in the text", function()
    local cases = {
        { "cunt", true },
        { "oh, BITCHES", true },
        { "Kill Yourself", true },
        { "sieg heil", true },
        { "the swanky saltwater mishit", false },
        { "", false },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], searchText(case[1]), case[1])
    end
    assertEquals(false, searchText(nil))
    assertEquals(false, searchText(42))
end)

test("words listed with a blank in front match where a word of the text begins", function()
    -- "shit" and "kys" stand in the lists with a blank in front: the start of the text and
    -- any character that is no letter or digit count as that blank, which is the match's
    -- first character, so the word's own first letter is masked.
    local filtered = {
        { "shit happens", "@#!t happens" },
        { "\"shit\"", "\"#!*t\"" },
        { "(shit)", "(#!*t)" },
        { "oh-shit", "oh-*$&t" },
        { "ok\nshit", "ok\n*$&t" },
        { "oh shit", "oh *$&t" },
        { "mishit pushits", "mishit pushits" },
    }
    for _, case in ipairs(filtered) do
        assertEquals(case[2], filterText(case[1]), case[1])
    end
    local found = {
        { "shit", true }, { "'shit'", true }, { "kys", true }, { "[kys]", true },
        { "ok\nkys", true }, { "-kys", true }, { "skys", false }, { "mishit", false },
    }
    for _, case in ipairs(found) do
        assertEquals(case[2], searchText(case[1]), case[1])
    end
end)

test("a short text after a long one is filtered on its own", function()
    local long = string.rep("x", 200) .. " dickhead"
    assertEquals(string.rep("x", 200) .. " d$&@#!*d", filterText(long))
    assertEquals("b#!*h", filterText("bitch"))
    assertEquals("ok", filterText("ok"))
end)

test("openWebFile refuses pages that name another address", function()
    assertEquals(0, select('#', openWebFile("http://elsewhere.example/", "")))
    openWebFile("page\nline", "a=1")
    openWebFile("page\rline", "")
    openWebFile(nil, nil)
    assertEquals("", takeLog())
end)
