// harrowgame with its OpenGL window on a private Xvfb display, run in a scratch copy of
// the game folder: the window at the settings' size, the golden images of the window with
// the farm from a fixed view, of the statistics overlay with the frame rate and of the console with
// the log, the start-up script ending the run, and a close request from the window system.

#include "golden/GoldenImage.h"
#include "support/DeveloperOverlayMasks.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/ProcessTimeout.h"
#include "support/SampleSceneLog.h"
#include "support/WindowCapture.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
// After gtest: the X11 headers define None and Bool as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr auto RunTimeout = ProcessTimeout;

// One harrowgame run with its log beside its output. Mesa unloads its driver when the window
// goes, and LeakSanitizer could then not tell the driver's allocations kept for the process
// from ours: the game runs without leak checks. The device's own objects are checked for
// leaks by the device tests, in a process that keeps Mesa.
class WindowedGame : public GameProcess {
public:
    WindowedGame(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& outputPath, const std::string& logPath)
        : GameProcess(program, arguments, outputPath, {{"ASAN_OPTIONS", "detect_leaks=0"}}),
          logPath(logPath) {}

    // Waits until the log holds text; false after the time-out or when the game ended.
    bool waitForLog(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + RunTimeout;
        while (log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || hasEnded()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    std::string log() const { return readTextFile(logPath); }

private:
    std::string logPath;
};

// What a window manager's close button does: WM_DELETE_WINDOW to the top-level window.
bool requestClose(const std::string& displayName, unsigned long window) {
    Display* const display = XOpenDisplay(displayName.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
    XCloseDisplay(display);
    return sent;
}

class WindowedHarrowgameTest : public ::testing::Test {
protected:
    static constexpr unsigned Width = 320;
    static constexpr unsigned Height = 240;

    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        fs::copy(GAME_DIR, game(""), fs::copy_options::recursive);
        fs::create_directories(game("x86"));
        fs::copy_file(HARROWGAME_PATH, program(), fs::copy_options::overwrite_existing);
        // The profile's settings: a small window, no sound.
        std::string settings = readTextFile(game("game.xml"));
        replace(settings, "<width>1024</width>", "<width>" + std::to_string(Width) + "</width>");
        replace(settings, "<height>768</height>",
                "<height>" + std::to_string(Height) + "</height>");
        replace(settings, "<audio enable=\"true\"", "<audio enable=\"false\"");
        fs::create_directories(scratch.file("P"));
        std::ofstream(scratch.file("P/game.xml"), std::ios::binary) << settings;
    }

    static void replace(std::string& text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    }

    std::string game(const std::string& name) const { return scratch.file("game/" + name); }
    std::string program() const { return game("x86/harrowgame"); }

    // The sample's fixed view of the silo, where nothing moves (the windmill turns out of
    // sight, the herd is left out, and so is the HUD with its clock), so that captures of the
    // window do not depend on the frame they show.
    std::unique_ptr<WindowedGame> start(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(),
                         {"-profile", scratch.file("P"), "-view", "3", "-noHerd", "-hideOverlays"});
        return std::make_unique<WindowedGame>(program(), arguments, scratch.file("output.txt"),
                                              scratch.file("P/log.txt"));
    }

    ScratchFolder scratch;
};

TEST_F(WindowedHarrowgameTest, StartupScriptEndsTheWindowedRun) {
    auto game = start({"-exitAfterFrames", "3", "-traceFrames"});
    EXPECT_EQ(game->wait(), 0) << game->output();
    const std::string log = game->log();
    EXPECT_NE(log.find("Sample game: draw 2\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Sample game: 3 frames\n"), std::string::npos) << log;
    // The terminal shows the log too, as the dedicated server's does.
    EXPECT_NE(game->output().find("Sample game: 3 frames\n"), std::string::npos) << game->output();
    EXPECT_NE(log.find("  Driver: OpenGL\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Renderer: llvmpipe"), std::string::npos) << log;
    EXPECT_NE(log.find("  OpenGL initialization successful\n"), std::string::npos) << log;
    // The shader builder starts with the engine: its cache folder is in the profile.
    EXPECT_TRUE(fs::is_directory(scratch.file("P/shader_cache")));
}

TEST_F(WindowedHarrowgameTest, ClearedWindowMatchesItsGoldenImageAndACloseRequestEndsTheGame) {
    auto game = start({"-traceFrames"});
    ASSERT_TRUE(game->waitForLog("Sample game: draw 3")) << game->output() << game->log();
    const std::string window = firstVisibleWindow();
    ASSERT_FALSE(window.empty());
    const std::string info = runCommand("xwininfo -id " + window).text();
    EXPECT_NE(info.find("Width: " + std::to_string(Width)), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(Height)), std::string::npos) << info;

    const std::string actual = scratch.file("cleared-window.png");
    ASSERT_EQ(runCommand("import -window " + window + " " + actual + " 2>&1").exitCode, 0);
    const GoldenResult golden = compareWithGolden("harrowgame-cleared-window", actual, {});
    EXPECT_TRUE(golden.matched) << golden.message;

    ASSERT_TRUE(requestClose(testDisplay().name(), std::stoul(window)));
    EXPECT_EQ(game->wait(), 0) << game->output();
    const std::string log = game->log();
    EXPECT_NE(log.find("Application exit request forced.\n"), std::string::npos) << log;
}

TEST_F(WindowedHarrowgameTest, TheSampleLoadsItsFarmAndStreamsThePaddock) {
    auto game = start({});
    ASSERT_TRUE(game->waitForLog("Sample game: streamed scene")) << game->output() << game->log();
    const std::string window = firstVisibleWindow();
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(requestClose(testDisplay().name(), std::stoul(window)));
    EXPECT_EQ(game->wait(), 0) << game->output();
    const std::string log = game->log();
    EXPECT_EQ("", missingSampleSceneLines(log)) << log;
    EXPECT_EQ(std::string::npos, log.find("Error: ")) << log;
}

// Windowed, the sample game runs twenty seconds of its own clock (the frame times handed to
// the script, each capped at 66.67 ms) without one error line. A slow machine draws fewer
// frames of more game time each, so the run stays short everywhere.
TEST_F(WindowedHarrowgameTest, TheSampleRunsTwentySecondsOfGameTimeWithoutAnError) {
    auto game = start({"-exitAfterSeconds", "20"});
    EXPECT_EQ(game->wait(), 0) << game->output();
    const std::string log = game->log();
    EXPECT_NE(log.find("Sample game: 20 s of game time in "), std::string::npos) << log;
    EXPECT_EQ(std::string::npos, log.find("Error: ")) << log;
}

// The sample's H key turns the shadow maps off and on again: the still view of the silo
// loses the sun's shadows (fewer dark pixels), and comes back to the same pixels.
TEST_F(WindowedHarrowgameTest, HSwitchesTheShadowsOffAndOnAgain) {
    auto game = start({});
    ASSERT_TRUE(game->waitForLog("Sample game: streamed scene")) << game->output() << game->log();
    const std::string window = firstVisibleWindow();
    ASSERT_FALSE(window.empty());
    const auto key = [&](const char* name) {
        const CommandResult result = runCommand(
            boundedXTool("xdotool windowfocus --sync " + window + " key " + name + " 2>&1"));
        ASSERT_EQ(result.exitCode, 0) << result.text();
    };
    const auto litShare = [](const std::string& image) {
        return std::atof(runCommand("convert " + image +
                                    " -colorspace gray -threshold 15% -format '%[fx:mean]' info:")
                             .text()
                             .c_str());
    };
    WindowCapture captures(window, scratch.file(""));
    const std::string shadowed = captures.captureSettled("", "");
    ASSERT_FALSE(shadowed.empty()) << captures.reason();

    key("h");
    ASSERT_TRUE(game->waitForLog("Sample game: shadow quality 0\n")) << game->log();
    const std::string unshadowed = captures.captureSettled("", shadowed);
    ASSERT_FALSE(unshadowed.empty()) << "after H: " << captures.reason();
    // The shadows cover about one pixel in a hundred of the view.
    EXPECT_GT(litShare(unshadowed), litShare(shadowed) + 0.003);

    key("h");
    ASSERT_TRUE(game->waitForLog("Sample game: shadow quality 1\n")) << game->log();
    const std::string again = captures.captureSettled("", unshadowed);
    ASSERT_FALSE(again.empty()) << "after the second H: " << captures.reason();
    const CommandResult differing =
        runCommand("compare -metric AE -fuzz 2% " + shadowed + " " + again + " null: 2>&1");
    EXPECT_LE(std::atol(differing.text().c_str()), 20) << differing.text();

    ASSERT_TRUE(requestClose(testDisplay().name(), std::stoul(window)));
    EXPECT_EQ(game->wait(), 0) << game->output();
    EXPECT_EQ(std::string::npos, game->log().find("Error: ")) << game->log();
}

// The texture-font texts of the development keys in a 640 x 480 window, where the glyphs
// are large enough to show their shapes.
class WindowedHarrowgameTextTest : public WindowedHarrowgameTest {
protected:
    void SetUp() override {
        WindowedHarrowgameTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string settings = readTextFile(scratch.file("P/game.xml"));
        replace(settings, "<width>" + std::to_string(Width) + "</width>", "<width>640</width>");
        replace(settings, "<height>" + std::to_string(Height) + "</height>",
                "<height>480</height>");
        std::ofstream(scratch.file("P/game.xml"), std::ios::binary) << settings;
    }

    static void xdotool(const std::string& arguments) {
        const CommandResult result = runCommand(boundedXTool("xdotool " + arguments + " 2>&1"));
        ASSERT_EQ(result.exitCode, 0) << arguments << ": " << result.text();
    }
};

TEST_F(WindowedHarrowgameTextTest, StatisticsOverlayFrameRateAndConsoleShowTheirTexts) {
    auto game = start({});
    // The counts settle once the streamed paddock has joined the farm.
    ASSERT_TRUE(game->waitForLog("Sample game: streamed scene")) << game->output() << game->log();
    const std::string window = firstVisibleWindow();
    ASSERT_FALSE(window.empty());
    xdotool("windowfocus --sync " + window);
    WindowCapture captures(window, scratch.file(""));
    const std::string overlayMasks = std::string(FrameRateMask) + " " + ScriptMemoryMask;
    const std::string started = captures.capture(overlayMasks);
    ASSERT_FALSE(started.empty());

    // F2 shows the frame rate, F8 the render statistics.
    xdotool("key F2 F8");
    const std::string overlay = captures.captureSettled(overlayMasks, started);
    ASSERT_FALSE(overlay.empty()) << "after F2 and F8: " << captures.reason();
    GoldenResult golden = compareWithGolden("harrowgame-statistics-overlay", overlay, {});
    EXPECT_TRUE(golden.matched) << golden.message;

    // The back quote opens the console with the log's last lines; the overlay then stops.
    xdotool("key grave");
    const std::string console =
        captures.captureSettled(std::string(FrameRateMask) + " " + LoadTimesMask, overlay);
    ASSERT_FALSE(console.empty()) << "after opening the console: " << captures.reason();
    golden = compareWithGolden("harrowgame-console", console, {});
    EXPECT_TRUE(golden.matched) << golden.message;

    ASSERT_TRUE(requestClose(testDisplay().name(), std::stoul(window)));
    EXPECT_EQ(game->wait(), 0) << game->output();
}

} // namespace
