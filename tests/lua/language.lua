-- The game languages.

test("names and codes of the 13 languages, with the index clamped", function()
    local cases = {
        { 0, "English", "en" },
        { 1, "Deutsch", "de" },
        { 2, "Japanese", "jp" },
        { 4, "Czech", "cz" },
        { 11, "Chinese Simplified", "cs" },
        { 12, "Chinese Traditional", "ct" },
        { -5, "English", "en" },
        { 99, "Chinese Traditional", "ct" },
        { 2.4, "Japanese", "jp" },
        { nil, "English", "en" },
    }
    for _, case in ipairs(cases) do
        assertEquals(case[2], getLanguageName(case[1]), tostring(case[1]))
        assertEquals(case[3], getLanguageCode(case[1]), tostring(case[1]))
    end
    assertEquals(13, getNumOfLanguages())
end)

test("the system language is one of them and never counts as forced", function()
    local index = getSystemLanguage()
    assertTrue(index >= 0 and index < getNumOfLanguages(), index)
    assertEquals(index, getSystemLanguage())
    assertEquals(false, getIsSystemLanguageForced())
end)
