// The engine's developer overlays over the sample's own panels, in a 640 x 480 window where
// the glyphs show their shapes: each statistics page of F8 in turn and the console with the
// frame rate of F2, against reference images in tests/golden (regenerated and checked by eye
// with scripts/regenerate-golden.sh). Each overlay's text lies on a dark backing over
// everything the game drew, its texts included, so that it reads where the crop field's
// panel and the HUD lie under it; the frame rate stays clear of the logo.

#include "golden/GoldenImage.h"
#include "support/DeveloperOverlayMasks.h"
#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/GameWindow.h"
#include "support/WindowCapture.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct OverlayPage {
    const char* keys; // what brings the page up from the one before
    const char* golden;
    std::string masks; // the page's figures that change from frame to frame
};

class SampleSceneOverlaysTest : public ::testing::Test {
protected:
    // The HUD's clock, which runs two game minutes a second.
    static constexpr const char* ClockMask = "-draw 'rectangle 70,387 110,403'";
    // The render statistics' device memory in MB, which differs from run to run here.
    static constexpr const char* DeviceMemoryMask = "-draw 'rectangle 94,114 118,153'";

    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        copyGameFolder(scratch.file("game"));
    }

    // The still view of the silo with the sample's panels shown, on a fresh profile: the
    // crop field's map kept in its first state by a growth cycle far longer than the run,
    // and no herd.
    std::unique_ptr<GameProcess> start() {
        const std::string profile = scratch.file("P");
        fs::create_directories(profile);
        EXPECT_TRUE(writeProfileSettings(scratch.file("game"), profile, 640, 480));
        return std::make_unique<GameProcess>(
            scratch.file("game/x86/harrowgame"),
            std::vector<std::string>{"-profile", profile, "-view", "3", "-noHerd", "-showCrops",
                                     "-cropCycle", "100000000"},
            profile + "/output.txt",
            std::vector<std::pair<std::string, std::string>>{{"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    static bool key(const std::string& keys) {
        return runCommand(boundedXTool("xdotool key " + keys)).exitCode == 0;
    }

    ScratchFolder scratch;
};

TEST_F(SampleSceneOverlaysTest, StatisticsPagesAndConsoleReadOverTheSamplePanels) {
    auto game = start();
    const std::string window =
        focusedGameWindow(scratch.file("P/log.txt"), "Sample game: streamed scene");
    ASSERT_FALSE(window.empty()) << game->output();
    WindowCapture captures(window, scratch.file(""));
    const std::string running = std::string(FrameRateMask) + " " + ClockMask;
    std::string shown = captures.captureSettled(running, "");
    ASSERT_FALSE(shown.empty()) << captures.reason();

    // F8 steps through the render, physics, profiler and audio pages, then back to none; the
    // back quote then opens the console with the log's last lines.
    ASSERT_TRUE(key("F2"));
    const OverlayPage pages[] = {
        {"F8", "sample-overlay-render-stats",
         std::string(DeviceMemoryMask) + " " + ScriptMemoryMask},
        {"F8", "sample-overlay-physics-stats", "-draw 'rectangle 240,158 415,218'"},
        {"F8", "sample-overlay-profiler-stats", "-draw 'rectangle 180,48 328,420'"},
        {"F8", "sample-overlay-audio-stats", ""},
        {"F8 grave", "sample-overlay-console", LoadTimesMask},
    };
    for (const OverlayPage& page : pages) {
        SCOPED_TRACE(page.golden);
        ASSERT_TRUE(key(page.keys));
        shown = captures.captureSettled(running + " " + page.masks, shown);
        ASSERT_FALSE(shown.empty()) << captures.reason();
        const GoldenResult golden = compareWithGolden(page.golden, shown, {});
        EXPECT_TRUE(golden.matched) << golden.message;
    }

    game->signal(SIGTERM);
    game->wait();
}

} // namespace
