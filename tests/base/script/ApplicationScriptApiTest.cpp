#include "base/script/api/ApplicationScriptApi.h"
#include "base/3d/IRenderWindow.h"
#include "base/app/Console.h"
#include "base/app/EngineManager.h"
#include "base/app/IGameControllerDevices.h"
#include "base/app/SDLInputDevice.h"
#include "base/app/ViewportRenderer.h"
#include "base/audio/NullAudioDevice.h"
#include "base/core/DomXMLFile.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/loader/Y3DPaths.h"
#include "base/render/TextureFont.h"
#include "base/script/LuaScriptSystem.h"
#include "platform/gamepad/FakeJoystickSource.h"
#include "support/ConsoleLine.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingRenderWindow.h"
#include "support/ShaderSourceFiles.h"
#include "support/TempDir.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// The sample's font where the engine's file system finds it; returns its path.
std::string provideSampleFont() {
    const std::string folder = std::string(SAMPLE_DIR) + "/shared/font/";
    MemoryFileLoader& files = MemoryFileLoader::global();
    const std::string description = TempDir::read(folder + "defaultFont.xml");
    // The opening texture tag is 9 characters long, so start is the first character of the image's
    // name, and the name runs up to the closing tag.
    const std::string::size_type start = description.find("<texture>") + 9;
    const std::string image = description.substr(start, description.find("</texture>") - start);
    files.files["memory/app/defaultFont.xml"] = description;
    // The image goes beside the description under the name the description gives, so both are
    // found in the same folder.
    files.files["memory/app/" + image] = TempDir::read(folder + image);
    return "memory/app/defaultFont.xml";
}

// The application's functions as the game's scripts reach them: the engine manager with a
// settings document in a profile folder, a render device with three display modes and an
// 800 x 600 window, and a console.
class ApplicationScriptApiTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scratch.valid());
        // The path ends in a slash because the tests append file names to it directly.
        profile = scratch.file("profile") + "/";
        ASSERT_TRUE(createDirectory(profile));
        addOwnedFolder(profile);
        // Files by absolute path, as the program's own loader serves them.
        static const bool nativeLoaderAdded = [] {
            // The file system is a singleton that outlives the single test. The static initializer
            // runs once per process, so the loader is not added again by each SetUp.
            FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("/"));
            return true;
        }();
        ASSERT_TRUE(nativeLoaderAdded);
        // The document's root element is game. Paths given to setValue therefore begin with
        // "game.", while those given to savedValue start below the root.
        settings = std::make_unique<DomXMLFile>("ConfigFile", settingsFile().c_str(), "game");
        EngineStartupDesc desc;
        desc.config = settings.get();
        // The descriptor is a local, but this pointer leads into a member string, so it stays
        // valid for the whole test as long as profile is not modified.
        desc.profilePath = profile.c_str();
        desc.fontPath = provideSampleFont();
        ASSERT_TRUE(engine().init(desc));
        // The window created below has the size of mode 1, so that is the current mode at the
        // start of each test.
        device.caps.displayModes = {{640, 480}, {800, 600}, {1024, 768}};
        RenderWindowDesc windowDesc;
        windowDesc.width = 800;
        windowDesc.height = 600;
        window.reset(device.createRenderWindow(windowDesc));
        shadersources::provide();
        ASSERT_TRUE(engine().initEngine(&device, window.get()));
        // Startup messages are dropped, so tests can compare the log with exactly what their own
        // calls wrote.
        log.pieces.clear();
        setApplicationScriptConsole(&console);
    }

    // Undoes SetUp on the shared engine. The console, device, window and settings are members of
    // the fixture, so the engine and the script functions must not keep pointers to them. The
    // settings stay attached until shutdown has run.
    void TearDown() override {
        setApplicationScriptConsole(nullptr);
        // Commands added by scripts call Lua functions, so they are removed while the script
        // system is still running.
        console.removeAllCommands();
        engine().renderDevice = nullptr;
        engine().renderWindow = nullptr;
        engine().shutdown();
        engine().config = nullptr;
    }

    static EngineManager& engine() { return EngineManager::getInstance(); }
    std::string settingsFile() const { return profile + "game.xml"; }

    void run(const std::string& code) {
        // A failing ASSERT leaves only this helper, not the test that called it. The code and the
        // log are printed so the failure can be understood on its own.
        ASSERT_TRUE(
            engine().getScriptSystem()->runBuffer(code.data(), code.size(), "test", nullptr))
            << code << "\n"
            << log.joined();
    }

    // The value of a Lua expression as text.
    std::string eval(const std::string& expression) {
        // tostring looks only at its first argument, so an expression with several results yields
        // the first, and nil becomes the text "nil". The value travels through the global _result
        // because a chunk run by run hands nothing back.
        run("_result = tostring(" + expression + ")");
        lua_State* const L = engine().getScriptSystem()->getState();
        lua_getglobal(L, "_result");
        // The text is copied before the pop, since Lua guarantees the pointer only while the value
        // is on the stack.
        std::string text = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pop(L, 1);
        return text;
    }

    // A value of the settings file as saved, read by Python's XML parser: "a/b" is the text
    // of element b, "a@c" the attribute c of element a.
    std::string savedValue(const std::string& path) const {
        // A separate process parses the file, so the test sees what was really written to disk and
        // not the document in memory. For "audio@volume" the path splits into element audio and
        // attribute volume. A missing element, a missing attribute and an element without text all
        // print the absent marker.
        const CommandResult result =
            runCommand("/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as t; "
                       "p, _, a = sys.argv[2].partition('@'); "
                       "e = t.parse(sys.argv[1]).getroot().find(p); "
                       "v = None if e is None else (e.get(a) if a else e.text); "
                       "print('<absent>' if v is None else v, end='')\" '" +
                       settingsFile() + "' '" + path + "'");
        // A file that is missing or is not valid XML makes Python exit with an error, which stays
        // distinct from a value that is merely absent.
        return result.exitCode == 0 ? result.text() : "<unreadable>";
    }

    // Members are destroyed in reverse order: the window goes before the device that created it,
    // and the scratch folder goes last, after the settings document stored in it.
    ScratchFolder scratch;
    std::string profile;
    std::unique_ptr<DomXMLFile> settings;
    RecordingRenderDevice device;
    std::unique_ptr<IRenderWindow> window;
    Console console;
    RecordingLogSink log;
};

TEST_F(ApplicationScriptApiTest, DisplayModesOfTheDevice) {
    EXPECT_EQ(eval("getNumOfScreenModes()"), "3");
    // Modes count from 0, and the function returns width and height as two results. select(1, ...)
    // passes both on, but the concatenation keeps only the first.
    EXPECT_EQ(eval("select(1, getScreenModeInfo(2)) .. 'x' .. select(2, getScreenModeInfo(2))"),
              "1024x768");
    EXPECT_EQ(eval("getScreenMode()"), "1");
    window->resize(1280, 1024);
    // 0 is also the index of the 640 x 480 mode, so the result alone does not tell a caller that
    // no mode matched.
    EXPECT_EQ(eval("getScreenMode()"), "0") << "no mode of the window's size";
}

// A change is on probation until confirmed; a revert brings the previous size back.
TEST_F(ApplicationScriptApiTest, ScreenModeChangeConfirmedOrReverted) {
    const struct {
        bool accept;
        const char* width;
        const char* height;
    } cases[] = {{true, "1024", "768"}, {false, "640", "480"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        // Each case starts from a confirmed 640 x 480, because the case before it may have left
        // another size behind.
        run("setScreenMode(0); setUserConfirmScreenMode(true)");
        run("setScreenMode(2)");
        EXPECT_EQ(savedValue("graphic/display/width"), "1024");
        // The size being replaced is stored beside the new one; this is what a revert goes back
        // to.
        EXPECT_EQ(savedValue("graphic/display/previousWidth"), "640");
        EXPECT_EQ(savedValue("graphic/display/userConfirmed"), "false");
        EXPECT_EQ(eval("promptUserConfirmScreenMode()"), "true");
        // With true the 1024 x 768 stays; with false the stored 640 x 480 returns. Either answer
        // ends the probation, so the prompt is not due again.
        run(std::string("setUserConfirmScreenMode(") + (c.accept ? "true" : "false") + ")");
        EXPECT_EQ(savedValue("graphic/display/width"), c.width);
        EXPECT_EQ(savedValue("graphic/display/height"), c.height);
        EXPECT_EQ(savedValue("graphic/display/userConfirmed"), "true");
        EXPECT_EQ(eval("promptUserConfirmScreenMode()"), "false");
    }
}

TEST_F(ApplicationScriptApiTest, ScreenModeEdges) {
    // No size stored: nothing to revert to, so a revert keeps the new size.
    run("setScreenMode(1)");
    EXPECT_EQ(savedValue("graphic/display/previousWidth"), "<absent>");
    run("setUserConfirmScreenMode(false)");
    EXPECT_EQ(savedValue("graphic/display/width"), "800");
    EXPECT_EQ(savedValue("graphic/display/userConfirmed"), "true");
    // The mode already stored, or an index that names no mode, changes nothing but is saved.
    for (const char* index : {"1", "3", "-1"}) {
        // The index itself is stored as a marker in userConfirmed. Finding it in the file
        // afterwards proves two things at once: the call did not touch the setting, and it did
        // save the document. Index 3 is one past the last mode.
        settings->setValue("game.graphic.display.userConfirmed", index);
        run(std::string("setScreenMode(") + index + ")");
        EXPECT_EQ(savedValue("graphic/display/userConfirmed"), index);
        EXPECT_EQ(savedValue("graphic/display/width"), "800");
    }
    const struct {
        const char* stored;
        const char* prompt;
    } cases[] = {{"TRUE", "false"}, {"yes", "true"}, {"", "true"}, {"true", "false"}};
    for (const auto& c : cases) {
        settings->setValue("game.graphic.display.userConfirmed", c.stored);
        // The prompt is due whenever the stored text does not read as true, whatever its case:
        // TRUE gives no prompt, yes gives one.
        EXPECT_EQ(eval("promptUserConfirmScreenMode()"), c.prompt) << c.stored;
    }
}

TEST_F(ApplicationScriptApiTest, BooleanSettingsReadTrueOnlyForTrue) {
    const struct {
        const char* stored;
        const char* read;
    } cases[] = {{"True", "true"}, {"TRUE", "true"}, {"1", "false"}, {"yes", "false"}};
    for (const auto& c : cases) {
        // The value is changed only in memory, so the getter must read the live document and not a
        // copy taken at startup.
        settings->setValue("game.graphic.display.vsync", c.stored);
        EXPECT_EQ(eval("getVsync()"), c.read) << c.stored;
    }
}

TEST_F(ApplicationScriptApiTest, EngineStateSetByScripts) {
    run("setFramerateLimiter(false, 30)");
    EXPECT_FALSE(engine().frameLimiterEnabled);
    EXPECT_EQ(engine().framerateLimitFPS, 30.0f);
    run("setTerrainLoadDirectory('maps/map01/')");
    EXPECT_EQ(engine().terrainLoadDirectory, "maps/map01/");
    run("setTerrainLoadDirectory(12)");
    // A number is not taken as a path, even though Lua could convert it to "12"; the directory
    // becomes empty instead of keeping the earlier one.
    EXPECT_EQ(engine().terrainLoadDirectory, "");
    run("setCaption('Harvest')");
    EXPECT_EQ(static_cast<RecordingRenderWindow*>(window.get())->captions.back(), "Harvest");
    // 0 and 3 have names, while 4 has none and must give an empty text instead of nil.
    for (const u32 automatic : {0u, 3u, 4u}) {
        engine().detectedPerformanceClass = automatic;
        EXPECT_EQ(eval("getAutoGPUPerformanceClass()"), automatic == 0   ? "Low"
                                                        : automatic == 3 ? "Very High"
                                                                         : "");
    }
    // The engine object lives on after this test, so the class is put back for the tests that
    // follow.
    engine().detectedPerformanceClass = DefaultGpuPerformanceClass;
}

TEST_F(ApplicationScriptApiTest, StereoRenderingAndItsEyes) {
    ViewportRenderer* const renderer = engine().getViewportRenderer();
    ASSERT_NE(renderer, nullptr);
    run("setStereoRendering(true); setInvertStereoRendering(true)");
    EXPECT_TRUE(renderer->isStereo());
    // Inverting swaps the eyes: view 0 gets eye 2 and view 1 gets eye 1. Without it, view 0 has
    // eye 1 again, as checked below.
    EXPECT_EQ(renderer->getStereoEye(0), 2u);
    EXPECT_EQ(renderer->getStereoEye(1), 1u);
    // The device is left on the right eye, so that switching stereo off has something to reset to
    // mono.
    device.setStereoEye(StereoRight);
    run("setInvertStereoRendering(false); setStereoRendering(false)");
    EXPECT_FALSE(renderer->isStereo());
    EXPECT_EQ(renderer->getStereoEye(0), 1u);
    EXPECT_EQ(device.state.stereoEye, StereoMono);
}

// The window's pixels arrive bottom row first; the saved PNG, decoded by netpbm, holds them
// top row first.
TEST_F(ApplicationScriptApiTest, ScreenshotOfTheWindow) {
    window->resize(2, 2);
    auto& pixels = static_cast<RecordingRenderWindow*>(window.get())->pixels;
    // Four pixels of three bytes each: the first six bytes are the bottom row, the last six the
    // top row.
    pixels = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    run("saveScreenshot('" + profile + "shot.png')");
    const CommandResult decoded = runCommand("pngtopnm '" + profile + "shot.png'");
    ASSERT_EQ(decoded.exitCode, 0);
    // A binary PPM: the header, then 70 to 120 as the top row and 10 to 60 as the bottom row, in
    // hexadecimal. None of the pixel bytes is zero, since a zero would end the literal early.
    const std::string expected =
        std::string("P6\n2 2\n255\n") + "\x46\x50\x5a\x64\x6e\x78" + "\x0a\x14\x1e\x28\x32\x3c";
    EXPECT_EQ(decoded.text(), expected);
    EXPECT_EQ(log.joined(), "");
    // The file name's extension picks the format, so the same call with another ending is refused
    // with a message.
    run("saveScreenshot('" + profile + "shot.bmp')");
    EXPECT_EQ(log.joined(),
              "Error: Can't save image file '" + profile + "shot.bmp'. Format not supported\n");
}

// Through a symbolic link or "..", a path that looks inside the profile folder may lead
// out of it: such places are refused as any other outside place.
TEST_F(ApplicationScriptApiTest, FileFunctionsStayInTheProfileFolder) {
    // The outside folder is a sibling of the profile folder in the same scratch folder, so it can
    // be reached both by a link and by a path with "..".
    const std::string outside = scratch.file("outside") + "/";
    ASSERT_TRUE(createDirectory(outside));
    writeBinaryFile(outside + "secret.txt", {'s'});
    writeBinaryFile(profile + "own.txt", {'o'});
    std::filesystem::create_directory_symlink(outside, profile + "link");
    std::filesystem::create_symlink(outside + "secret.txt", profile + "secret-link.txt");
    const struct {
        std::string call;
        std::string untouched; // still as it was (or still missing) afterwards
        bool exists;
    } cases[] = {
        {"saveScreenshot('" + profile + "link/shot.png')", outside + "shot.png", false},
        {"copyFile('" + profile + "own.txt', '" + profile + "link/copy.txt', true)",
         outside + "copy.txt", false},
        {"copyFile('" + profile + "secret-link.txt', '" + profile + "copy.txt', true)",
         profile + "copy.txt", false},
        {"createFolder('" + profile + "link/made')", outside + "made", false},
        {"deleteFile('" + profile + "link/secret.txt')", outside + "secret.txt", true},
        {"deleteFolder('" + profile + "link')", outside + "secret.txt", true},
        {"deleteFolder('" + profile + "link/')", outside + "secret.txt", true},
        {"deleteFile('" + profile + "link/../outside/secret.txt')", outside + "secret.txt", true},
        {"saveScreenshot('shot.png')", "shot.png", false},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        run(c.call);
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the log begins with the refusal.
        EXPECT_EQ(log.joined().rfind("Error: Can't ", 0), 0u) << c.call << ": " << log.joined();
        // The message alone would not prove the refusal: a refused write must leave no file, and a
        // refused delete must leave the file in place.
        EXPECT_EQ(std::filesystem::exists(c.untouched), c.exists) << c.call;
    }
    // The link itself lies in the profile folder: deleting it removes only the link.
    log.pieces.clear();
    run("deleteFile('" + profile + "secret-link.txt')");
    EXPECT_EQ(log.joined(), "");
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_FALSE(std::filesystem::is_symlink(profile + "secret-link.txt"));
    EXPECT_TRUE(std::filesystem::exists(outside + "secret.txt"));
}

// A write into a folder of the profile that does not exist says so; behind a link that leads
// out of the profile folder nothing is told of what exists there.
TEST_F(ApplicationScriptApiTest, AWriteIntoAMissingFolderSaysTheFolderDoesNotExist) {
    window->resize(2, 2);
    const std::string outside = scratch.file("outside") + "/";
    ASSERT_TRUE(createDirectory(outside));
    std::filesystem::create_directory_symlink(outside, profile + "link");
    // The folder is passed separately because the message names the parent with its trailing slash
    // for a write, but the folder itself, as the script gave it, for deleteFolder.
    const auto missing = [&](const std::string& path, const std::string& folder) {
        return "Error: Can't write '" + path + "': the folder '" + folder + "' does not exist\n";
    };
    // The folder shots is missing outside as well, so both reasons apply to the last two cases.
    // This message has to win, because the other would reveal what exists there.
    const auto outsideLine = [](const std::string& path) {
        return "Error: Can't write '" + path + "': outside the profile folder\n";
    };
    const struct {
        std::string call;
        std::string message;
    } cases[] = {
        {"saveScreenshot('" + profile + "shots/a.png')",
         missing(profile + "shots/a.png", profile + "shots/")},
        {"createFolder('" + profile + "saves/old')",
         missing(profile + "saves/old", profile + "saves/")},
        {"deleteFolder('" + profile + "saves')", missing(profile + "saves", profile + "saves")},
        {"saveScreenshot('" + profile + "link/shots/a.png')",
         outsideLine(profile + "link/shots/a.png")},
        {"saveScreenshot('" + outside + "shots/a.png')", outsideLine(outside + "shots/a.png")},
    };
    for (const auto& c : cases) {
        log.pieces.clear();
        run(c.call);
        EXPECT_EQ(log.joined(), c.message) << c.call;
    }
}

// A Lua console function: the words after the name are its arguments, a string result its
// output; with a table the function is the table's and gets the table first.
TEST_F(ApplicationScriptApiTest, ConsoleCommandsFromScripts) {
    // counter:add declares a hidden self parameter, so it works only if the command passes the
    // table first. number returns a number, to show what becomes of a result that is not a string.
    run("function echo(...) return table.concat({...}, '+') end\n"
        "counter = {n = 0}\n"
        "function counter:add(word) self.n = self.n + 1; return word .. self.n end\n"
        "function number() return 5 end");
    EXPECT_EQ(eval("addConsoleCommand('echo', 'Echoes', 'echo')"), "true");
    EXPECT_EQ(eval("addConsoleCommand('add', 'Counts', 'add', counter)"), "true");
    // The last argument is not a table, so it is ignored and the global function number is used.
    EXPECT_EQ(eval("addConsoleCommand('number', '', 'number', 7)"), "true");
    // A taken name is refused and the first command stays, as the output of "echo a b c" confirms
    // below.
    EXPECT_EQ(eval("addConsoleCommand('echo', 'Again', 'number')"), "false");
    ASSERT_TRUE(console.hasCommand("echo"));
    // Of the 19 words only the first 13 reach the function; the rest are dropped. The two add
    // lines give x1 and y2 because the table keeps its count between calls. A numeric result
    // prints nothing.
    const struct {
        const char* line;
        const char* output;
    } cases[] = {
        {"echo a b c", "a+b+c"},
        {"echo 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19", "1+2+3+4+5+6+7+8+9+10+11+12+13"},
        {"add x", "x1"},
        {"add y", "y2"},
        {"number", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runConsoleLine(console, c.line), c.output) << c.line;
    // Removing a name that does not exist must not raise a Lua error, since run would then fail.
    run("removeConsoleCommand('add'); removeConsoleCommand('missing')");
    EXPECT_FALSE(console.hasCommand("add"));
    EXPECT_TRUE(console.hasCommand("number"));
}

// The font's state as scripts set it, and what it queues.
TEST_F(ApplicationScriptApiTest, TextDrawnWithTheEngineFont) {
    TextureFont* const font = engine().getDefaultFont();
    ASSERT_NE(font, nullptr);
    run("setTextBold(true); setTextAlignment(RenderText.ALIGN_RIGHT); setTextWrapWidth(0.5)");
    EXPECT_TRUE(font->bold);
    EXPECT_EQ(font->alignment, 2u);
    EXPECT_EQ(font->wrapWidth, 0.5f);
    run("setTextBold(false); setTextAlignment(RenderText.ALIGN_LEFT); setTextWrapWidth(0)");
    EXPECT_EQ(eval("RenderText.ALIGN_CENTER"), "1");
    EXPECT_EQ(eval("getTextWidth(0.05, 'nil') == getTextWidth(0.05, 'nil')"), "true");
    // A text argument that is not a string is drawn as the word nil. The number of queued vertices
    // stands for the drawn text, so it is compared with that of the literal 'nil'.
    run("renderText(0.1, 0.2, 0.05, 42)");
    const u32 queuedForNil = font->getNumQueuedVertices();
    // Rendering empties the queue; without it the second count would include the vertices of the
    // first text.
    font->render();
    run("renderText(0.1, 0.2, 0.05, 'nil')");
    EXPECT_EQ(font->getNumQueuedVertices(), queuedForNil);
    // Two counts of zero would be equal too, so this makes sure that something was queued.
    EXPECT_GT(queuedForNil, 0u);
    font->render();
    // The second result is the number of lines: two line breaks make three. The doubled
    // backslashes leave the escape for Lua to interpret.
    EXPECT_EQ(eval("select(2, getTextHeight(0.05, 'a\\nb\\nc'))"), "3");
    EXPECT_EQ(eval("getCanRenderUnicode(65)"), "true");
    EXPECT_EQ(eval("getCanRenderUnicode(0x4E2D)"), "false");
}

// The device's gain stays within 0..1; the setting keeps what the script gave.
TEST_F(ApplicationScriptApiTest, MasterVolumeClampsOnlyTheGain) {
    // Keeps the last gain it was given. It starts at -1, which lies outside the allowed range, so
    // a call that never arrives is noticed.
    struct GainDevice : NullAudioDevice {
        void setMasterGain(f32 value) override { gain = value; }
        f32 gain = -1.0f;
    } audio;
    engine().audioDevice = &audio;
    const struct {
        const char* volume;
        f32 gain;
        const char* stored;
    } cases[] = {
        {"1.5", 1.0f, "1.500000"}, {"-0.25", 0.0f, "-0.250000"}, {"0.5", 0.5f, "0.500000"}};
    for (const auto& c : cases) {
        run(std::string("setMasterVolume(") + c.volume + ")");
        EXPECT_EQ(audio.gain, c.gain) << c.volume;
        // The setting is stored with six decimals and without clamping: 1.5 is saved as 1.500000
        // while the device gets 1.
        EXPECT_EQ(savedValue("audio@volume"), c.stored);
    }
    // The device is a local of this test, so the engine must let go of it before the test returns
    // and TearDown shuts the engine down.
    engine().audioDevice = nullptr;
}

// Mouse buttons are named by their own numbers, 1 to 7, once there is an input device.
TEST_F(ApplicationScriptApiTest, MouseButtonNames) {
    SDLInputDevice input(InputKeyboard | InputMouse, 0.1f);
    engine().inputDevice = &input;
    const struct {
        int button;
        const char* name;
    } cases[] = {{0, ""}, {1, "Left"}, {3, "Right"}, {5, "Wheel Down"}, {7, "5"}, {8, ""}};
    for (const auto& c : cases)
        EXPECT_EQ(eval("getMouseButtonName(" + std::to_string(c.button) + ")"), c.name);
    engine().inputDevice = nullptr;
}

// Gamepads by their global number: the set that holds one answers for it, the default
// labels stand in when none does, and gamepads from 4 on read 0.
TEST_F(ApplicationScriptApiTest, GamepadsThroughTheInputDevice) {
    // The dummy driver lets SDL start without a display. It has to be chosen before SDL_Init,
    // which reads the variable.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    FakeJoystickSource joysticks;
    // The pad is plugged in before the input device is created, so it is present when the device
    // is built.
    joysticks.add(FakeJoystickSource::xboxPad());
    {
        // The inner block makes sure that the input device is destroyed before SDL_Quit.
        SDLInputDevice input(InputGameControllers | InputForceFeedback, 0.1f, &joysticks);
        engine().inputDevice = &input;
        IGameControllerDevices* set = nullptr;
        u32 device = 0;
        // Turns the global number 0 into the set that holds the pad and the pad's index within
        // that set. The expected names and labels below are then asked of the set itself.
        ASSERT_TRUE(input.findGameController(0, set, device));
        // Gamepad 1 does not exist, so its labels are the defaults. Button 0 reads "1" but button
        // 31 reads "28", so the default numbers do not simply run one ahead of the index. Leaving
        // out the gamepad number means gamepad 0.
        const struct {
            std::string expression;
            std::string value;
        } cases[] = {
            {"getNumOfGamepads()", "1"},
            {"getGamepadName(0)", set->getName(device)},
            {"getGamepadName(1)", "nil"},
            {"getGamepadButtonLabel(3, 0)", set->getButtonLabel(device, 3)},
            {"getGamepadAxisLabel(1, 0)", set->getAxisLabel(device, 1)},
            {"getGamepadButtonLabel(0, 1)", "1"},
            {"getGamepadButtonLabel(16, 1)", "DP-Up"},
            {"getGamepadButtonLabel(31, 1)", "28"},
            {"getGamepadAxisLabel(5, 1)", "Axis 6"},
            {"getInputAxis(2) == getInputAxis(2, 0)", "true"},
            {"getInputAxis(2, 4)", "0"},
            {"getInputButton(0, 4)", "0"},
            {"getKeyName(97)", input.getKeyName(97)},
            {"getMouseButtonName(1)", "Left"},
        };
        for (const auto& c : cases)
            EXPECT_EQ(eval(c.expression), c.value) << c.expression;

        // Vibration reaches the pad with the set's next update, only while switched on.
        const auto rumbling = [&] {
            return std::any_of(joysticks.rumbles.begin(), joysticks.rumbles.end(),
                               [](const auto& rumble) { return rumble.strong > 0; });
        };
        // The switched-off case comes first, because the recorded rumbles are not cleared in
        // between and one from the other case would spoil this check.
        run("setGamepadVibrationEnabled(false); setGamepadVibration(1, 1, 200, 0)");
        input.processEvents(16.0f);
        EXPECT_FALSE(rumbling());
        EXPECT_EQ(input.getFlags() & InputForceFeedback, 0u);
        run("setGamepadVibrationEnabled(true); setGamepadVibration(1, 0.5, 200, 0)");
        // The script call only notes the vibration; processing events is what carries it to the
        // pad, so the check must come after it.
        input.processEvents(16.0f);
        EXPECT_TRUE(rumbling());
        run("setGamepadEnabled(false)");
        // Switching gamepads off changes the running device at once, and the saved setting checked
        // next keeps the choice.
        EXPECT_EQ(input.getFlags() & InputGameControllers, 0u);
        EXPECT_EQ(savedValue("input/joystick@enable"), "false");
        run("setGamepadDefaultDeadzone(2.5); setGamepadDeadzone(0.3, 0)");
        EXPECT_EQ(savedValue("input/joystick@deadzone"), "2.500000");
        // The pointer is cleared while the input device still exists, as it is destroyed at the
        // end of this block.
        engine().inputDevice = nullptr;
    }
    SDL_Quit();
}

} // namespace

// The log hands on each piece at once, and another thread's text may land between two
// pieces: a printed line and a refused read's line each come as one piece, so stay whole.
TEST_F(ApplicationScriptApiTest, PrintedLinesAndRefusedReadsReachTheLogInOnePiece) {
    log.pieces.clear();
    // print joins its arguments without separators, unlike stock Lua with its tabs, turns true
    // into text and adds one line break at the end.
    run("print('Read ', 'copies', ' ', true, ': ', 'none')");
    logOutsideRead("/x/secret.lua");
    logRefusedScenePath("/x/scene.y3d");
    // The pieces are compared one by one, since the joined log would look the same if a line had
    // been written in several parts.
    EXPECT_EQ(log.pieces,
              (std::vector<std::string>{
                  "Read copies true: none\n",
                  "Error: Can't read '/x/secret.lua': outside the program and profile folders\n",
                  "Error: Refusing to read outside the program's folders: '/x/scene.y3d'\n"}));
}
