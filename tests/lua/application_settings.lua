-- The application's settings functions over the profile's "game.xml": absent keys read as
-- their defaults, every setter saves the document at once, and the file read back holds
-- the values in their written form.

local settingsFile = "TestGame/game.xml"

-- The first case: the host's document starts empty.
test("absent keys read as their defaults", function()
    local cases = {
        {getStartMode, 0}, {getFullscreen, false}, {getVsync, false}, {getGamma, 0},
        {getFilterTrilinear, false}, {getFilterAnisotropy, 0}, {getMSAA, 0},
        {getGPUPerformanceClass, nil}, {getGamepadEnabled, false},
        {getGamepadVibrationEnabled, false}, {getMasterVolume, 0},
        {promptUserConfirmScreenMode, false},
    }
    for i, case in ipairs(cases) do
        assertEquals(case[2], case[1](), "case " .. i)
    end
    assertNear(0.1, getGamepadDefaultDeadzone(), 1e-6)
    assertEquals(false, fileExists(settingsFile), "nothing saved yet")
end)

test("setters save at once and the file holds the written form", function()
    local cases = {
        {setStartMode, getStartMode, 3, "game.startMode", "3"},
        {setFullscreen, getFullscreen, true, "game.graphic.display.fullscreen", "true"},
        {setVsync, getVsync, false, "game.graphic.display.vsync", "false"},
        {setGamma, getGamma, 0.5, "game.graphic.display.gamma", "0.500000"},
        {setFilterTrilinear, getFilterTrilinear, true, "game.graphic.display.filter.trilinear",
         "true"},
        {setFilterAnisotropy, getFilterAnisotropy, 8, "game.graphic.display.filter.anisotropy",
         "8"},
        {setMSAA, getMSAA, -4, "game.graphic.display.filter.msaa", "-4"},
        {setGPUPerformanceClass, getGPUPerformanceClass, "very HIGH",
         "game.graphic.scalability.gpuPerformanceClass", "very HIGH"},
        {setGamepadEnabled, getGamepadEnabled, true, "game.input.joystick#enable", "true"},
        {setGamepadVibrationEnabled, getGamepadVibrationEnabled, true,
         "game.input.joystick#vibration", "true"},
        {setGamepadDefaultDeadzone, getGamepadDefaultDeadzone, 0.25, "game.input.joystick#deadzone",
         "0.250000"},
        -- Stored as given, not clamped: the next start applies it.
        {setMasterVolume, getMasterVolume, 1.5, "game.audio#volume", "1.500000"},
        {setFullscreen, getFullscreen, false, "game.graphic.display.fullscreen", "false"},
    }
    for _, case in ipairs(cases) do
        local set, get, value, key, text = case[1], case[2], case[3], case[4], case[5]
        set(value)
        assertEquals(value, get(), key)
        local file = loadXMLFile("check", settingsFile)
        assertTrue(file ~= 0, key)
        assertEquals(text, getXMLString(file, key), key)
        delete(file)
    end
    assertEquals("", takeLog())
end)

test("the automatic performance class is named", function()
    assertEquals("Medium", getAutoGPUPerformanceClass())
end)

test("a screen-mode change without display modes keeps the size and asks nothing", function()
    assertEquals(0, getNumOfScreenModes())
    local w, h = getScreenModeInfo(0)
    assertEquals(0, w); assertEquals(0, h)
    setScreenMode(0)
    assertEquals(false, promptUserConfirmScreenMode())
end)
