// The input device with a real SDL window on a private Xvfb display: keys and clicks made
// by xdotool, keyboard layouts switched by setxkbmap, the key positions checked against the
// US layout of the system's keyboard descriptions, and the game application's script
// receiving a click and a key.

#include "base/3d/IRenderWindowEventListener.h"
#include "base/3d/opengl/WindowEventPump.h"
#include "base/app/ApplicationSettings.h"
#include "base/app/EngineApplication.h"
#include "base/app/EngineManager.h"
#include "base/app/SDLInputDevice.h"
#include "base/app/X11KeyboardDescription.h"
#include "base/app/xvfb/RecordingInputListener.h"
#include "base/core/DomXMLFile.h"
#include "base/core/MessageBoxes.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"
#include "support/ExternalTool.h"
#include "support/ScriptEvents.h"
#include "support/XvfbDisplay.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>
// After gtest: the X11 headers define None and Bool as macros.
#include <SDL/SDL_syswm.h>
#include <X11/XKBlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int Width = 320;
constexpr int Height = 240;

constexpr const char* Script =
    "local events = {}\n"
    "function init() return 'ready' end\n"
    "function update(dt) end\n"
    "function draw() end\n"
    "function keyEvent(unicode, key, modifiers, isDown)\n"
    "  events[#events + 1] = string.format('k%d,%d,%d,%s', unicode, key, modifiers,\n"
    "                                      tostring(isDown))\n"
    "end\n"
    "function mouseEvent(x, y, isDown, isUp, button)\n"
    "  events[#events + 1] = string.format('m%.9g,%.9g,%s,%s,%d', x, y, tostring(isDown),\n"
    "                                      tostring(isUp), button)\n"
    "end\n"
    "function takeEvents()\n"
    "  local text = table.concat(events, ';')\n"
    "  events = {}\n"
    "  return text\n"
    "end\n";

constexpr const char* Config = "<game><input><keyboard enable=\"true\"/><mouse enable=\"true\"/>"
                               "</input><audio enable=\"false\"/></game>";

class WindowEvents : public IRenderWindowEventListener {
public:
    void onActiveStateChanged(bool active) override { text += active ? "active;" : "inactive;"; }
    void onCloseRequested() override { text += "close;"; }
    std::string text;
};

class SDLInputDeviceXvfbTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        for (const char* tool : {"/usr/bin/xdotool", "/usr/bin/setxkbmap"}) {
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not available";
        }
    }
    void TearDown() override { closeWindow(); }

    // A window with the keyboard focus, the pointer's events cleared away.
    void openWindow() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(Width, Height, 0, SDL_SWSURFACE), nullptr) << SDL_GetError();
        SDL_VERSION(&info.version);
        ASSERT_EQ(SDL_GetWMInfo(&info), 1);
        xdotool("windowfocus --sync " + std::to_string(info.info.x11.wmwindow));
        xdotool("mousemove --window " + std::to_string(info.info.x11.window) + " 1 1");
        settle();
        SDL_Event event;
        while (SDL_PollEvent(&event) == 1) {
        }
    }
    void closeWindow() {
        if (SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static void xdotool(const std::string& arguments) {
        const CommandResult result = runCommand(boundedXTool("xdotool " + arguments + " 2>&1"));
        ASSERT_EQ(result.exitCode, 0) << arguments << ": " << result.text();
    }
    static void setLayout(const std::string& arguments) {
        const CommandResult result = runCommand(boundedXTool("setxkbmap " + arguments + " 2>&1"));
        ASSERT_EQ(result.exitCode, 0) << arguments << ": " << result.text();
    }
    // The server handled xdotool's input before it answers this round trip, so every event
    // it made for the window is in SDL's connection afterwards.
    void settle() const {
        info.info.x11.lock_func();
        XSync(info.info.x11.display, False);
        info.info.x11.unlock_func();
    }

    SDL_SysWMinfo info{};
};

} // namespace

TEST_F(SDLInputDeviceXvfbTest, ClicksAndKeysReachTheListenersAndFocusReachesTheWindow) {
    setLayout("us");
    openWindow();
    SDLInputDevice device(InputKeyboard | InputMouse, 0.1f);
    RecordingInputListener input;
    device.addEventListener(&input);
    WindowEvents window;

    // Away from the window and back: the focus events pass the device on to the window.
    xdotool("windowfocus --sync " + std::to_string(DefaultRootWindow(info.info.x11.display)));
    settle();
    device.processEvents(16.0f);
    processWindowEvents({&window});
    EXPECT_FALSE(device.hasInputFocus());
    xdotool("windowfocus --sync " + std::to_string(info.info.x11.wmwindow));
    xdotool("mousemove --window " + std::to_string(info.info.x11.window) + " 80 192 click 1");
    xdotool("key shift+a");
    settle();
    device.processEvents(16.0f);
    processWindowEvents({&window});
    EXPECT_TRUE(device.hasInputFocus());
    EXPECT_EQ(window.text, "inactive;active;");

    ASSERT_GE(input.mice.size(), 3u);
    const RecordingInputListener::Mouse& press = input.mice[input.mice.size() - 2];
    const RecordingInputListener::Mouse& release = input.mice.back();
    EXPECT_EQ(input.mice[0].button, 0);
    EXPECT_FALSE(input.mice[0].isDown || input.mice[0].isUp);
    for (const RecordingInputListener::Mouse* click : {&press, &release}) {
        EXPECT_EQ(click->x, 80.0f / Width);
        EXPECT_EQ(click->y, 1.0f - 192.0f / Height);
        EXPECT_EQ(click->button, 1);
    }
    EXPECT_TRUE(press.isDown && !press.isUp);
    EXPECT_TRUE(release.isUp && !release.isDown);

    // Shift down, a down, a up, shift up.
    ASSERT_EQ(input.keys.size(), 4u);
    EXPECT_EQ(input.keys[0].key, SDLK_LSHIFT);
    EXPECT_EQ(input.keys[1].key, SDLK_a);
    EXPECT_EQ(input.keys[1].unicode, 'A');
    EXPECT_EQ(input.keys[1].modifiers & KMOD_LSHIFT, KMOD_LSHIFT);
    EXPECT_TRUE(input.keys[1].isDown);
    EXPECT_FALSE(input.keys[2].isDown);
}

TEST_F(SDLInputDeviceXvfbTest, KeysKeepTheirPlaceAndTakeTheLayoutsNames) {
    const struct {
        const char* layout;
        const char* symbol; // what xdotool types, with the modifiers the layout needs; null:
                            // the name alone (xdotool types $ on the 4 of a Swiss board)
        i32 key;
        u16 unicode;
        const char* name;
    } cases[] = {
        {"us", "y", 121, 'y', "y"},        {"de", "z", 121, 'z', "z"},
        {"de", "y", 122, 'y', "y"},        {"de", "adiaeresis", 39, 0xE4, "\xC3\xA4"},
        {"ch", nullptr, 92, 0, "$"},       {"ch", "udiaeresis", 91, 0xFC, "\xC3\xBC"},
        {"ch fr", nullptr, 92, 0, "\\"},   {"ch fr", nullptr, 121, 0, "y"},
        {"fr", "a", 113, 'a', "a"},        {"fr", "m", 59, 'm', "m"},
        {"fr", "ampersand", 49, '&', "1"},
    };
    for (const auto& c : cases) {
        setLayout(c.layout);
        openWindow();
        SDLInputDevice device(InputKeyboard, 0.1f);
        EXPECT_STREQ(device.getKeyName(c.key), c.name) << c.layout << " " << c.key;
        if (!c.symbol) {
            closeWindow();
            continue;
        }
        RecordingInputListener input;
        device.addEventListener(&input);
        xdotool(std::string("key ") + c.symbol);
        settle();
        device.processEvents(16.0f);
        std::vector<RecordingInputListener::Key> keys;
        for (const RecordingInputListener::Key& key : input.keys) {
            if (key.key < SDLK_NUMLOCK || key.key > SDLK_MODE) keys.push_back(key);
        }
        ASSERT_EQ(keys.size(), 2u) << c.layout << " " << c.symbol;
        EXPECT_EQ(keys[0].key, c.key) << c.layout << " " << c.symbol;
        EXPECT_EQ(keys[0].unicode, c.unicode) << c.layout << " " << c.symbol;
        EXPECT_TRUE(keys[0].isDown && !keys[1].isDown) << c.layout << " " << c.symbol;
        EXPECT_EQ(keys[1].key, c.key) << c.layout << " " << c.symbol;
        closeWindow();
    }
}

TEST_F(SDLInputDeviceXvfbTest, KeyPositionsAreTheSymbolsOfTheUSLayout) {
    setLayout("us");
    openWindow();
    X11KeyboardDescription keyboard;
    ASSERT_TRUE(keyboard.readKeyCodes());
    // Every key with a place of its own is named by its US symbol; the others (space,
    // keypad, function keys) keep their symbol on every layout.
    int placed = 0;
    for (u32 code = 8; code < X11KeyboardDescription::NumKeyCodes; ++code) {
        const i32 key = keyboard.getPositionalKey(static_cast<u8>(code));
        if (key == 0) continue;
        ++placed;
        EXPECT_EQ(key, static_cast<i32>(XkbKeycodeToKeysym(info.info.x11.display,
                                                           static_cast<KeyCode>(code), 0, 0)))
            << "key code " << code;
    }
    EXPECT_EQ(placed, 48); // the main block of a 105-key board
}

// Last: the engine manager is process-wide and stays shut down.
TEST_F(SDLInputDeviceXvfbTest, ZGameScriptGetsTheClickAndTheKey) {
    ScratchFolder folder;
    const std::string base = folder.file("");
    fs::create_directories(base + "/scripts");
    std::ofstream(base + "/scripts/startup.lua") << Script;
    std::ofstream(base + "/crc_files.xml") << "<files/>\n";
    fs::copy(fs::path(SAMPLE_DIR) / "shared", base + "/shared", fs::copy_options::recursive);
    fs::create_directories(base + "/profile");
    setMessageBoxesAllowed(false);
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(base + "/"));
    ResourceManager::getInstance().setBasePath(base + "/");
    DomXMLFile config("ConfigFile", "game.xml", "game");
    config.parseText(Config, "game.xml", true, false);
    const std::string basePath = base + "/";
    const std::string profilePath = base + "/profile/";
    ApplicationSettings settings;
    settings.config = &config;
    settings.basePath = basePath.c_str();
    settings.profilePath = profilePath.c_str();
    // The render device of the game stays the null one here; the SDL window beside it
    // receives the input, as the OpenGL window does.
    auto app = std::make_unique<EngineApplication>(settings);
    ASSERT_TRUE(app->isScriptInitialized());
    openWindow();
    app->processEvents(16.0f);
    takeEvents();
    xdotool("mousemove --window " + std::to_string(info.info.x11.window) + " 80 192 click 3");
    xdotool("key a");
    settle();
    app->processEvents(16.0f);

    char click[128];
    std::snprintf(click, sizeof(click), "%.9g,%.9g", static_cast<double>(80.0f / 320.0f),
                  static_cast<double>(1.0f - 192.0f / 240.0f));
    const std::string expected = std::string("m") + click + ",false,false,0;m" + click +
                                 ",true,false,3;m" + click + ",false,true,3;k97,97,0,true;" +
                                 "k0,97,0,false";
    EXPECT_EQ(takeEvents(), expected);
    app.reset(); // shuts SDL down with the window
}
