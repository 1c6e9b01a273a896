// The built harrowgame losing its X display in mid-run, on an Xvfb server of the test's own:
// the server ends under the game (as xvfb-run's does when its command returns), or the
// window is killed as xkill does. Either is one "Error: " line, the shader cache saved, the
// log whole and exit code 1, where Xlib's own handlers left the process to its static
// destructors with the engine still running.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/ProcessTimeout.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string LostConnection = "Error: Lost the connection to the X display '";

class DisplayLossTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<XvfbDisplay>(true);
        if (!server->running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        fs::create_directories(profile());
        ASSERT_TRUE(writeProfileSettings(GAME_DIR, profile(), 320, 240));
        // Mesa's driver goes with the window: the run is not checked for leaks.
        game = std::make_unique<GameProcess>(
            HARROWGAME_PATH,
            std::vector<std::string>{"-profile", profile(), "-skipIntro", "-traceFrames"},
            scratch.file("output.txt"),
            std::vector<std::pair<std::string, std::string>>{{"DISPLAY", server->name()},
                                                             {"ASAN_OPTIONS", "detect_leaks=0"}});
    }

    std::string profile() const { return scratch.file("P"); }
    std::string log() const { return readTextFile(profile() + "/log.txt"); }

    // Whether the game drew a frame with its scene within the time-out.
    bool waitForDrawing() const {
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        while (log().find("Sample game: draw 3\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || game->hasEnded()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The run ended by the loss: one of the errors on the terminal and in the log, whose
    // last line is whole, and the shaders the run compiled in the profile's cache.
    void expectCleanEnd(const std::vector<std::string>& errors) {
        EXPECT_EQ(game->wait(), 1) << game->output();
        const std::string output = game->output();
        const std::string text = log();
        const auto reported = [&](const std::string& error) {
            return output.find(error) != std::string::npos && text.find(error) != std::string::npos;
        };
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), reported)) << output << text;
        EXPECT_EQ(output.find("AddressSanitizer"), std::string::npos) << output;
        EXPECT_NE(text.find("Shaders built: "), std::string::npos) << text;
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.back(), '\n');
        bool cacheSaved = false;
        for (const auto& entry : fs::directory_iterator(profile() + "/shader_cache"))
            cacheSaved = cacheSaved || entry.path().extension() == ".wad";
        EXPECT_TRUE(cacheSaved);
    }

    ScratchFolder scratch;
    std::unique_ptr<XvfbDisplay> server;
    std::unique_ptr<GameProcess> game;
};

TEST_F(DisplayLossTest, TheServerEndingUnderTheGameEndsItCleanly) {
    ASSERT_TRUE(waitForDrawing()) << game->output() << log();
    const std::string name = server->name();
    server.reset();
    expectCleanEnd({LostConnection + name + "'"});
}

TEST_F(DisplayLossTest, AWindowKilledAsXkillDoesEndsTheGameCleanly) {
    ASSERT_TRUE(waitForDrawing()) << game->output() << log();
    const std::string window = firstVisibleWindow(server->name());
    ASSERT_FALSE(window.empty());
    ASSERT_EQ(runCommand("DISPLAY=" + server->name() + " " +
                         boundedXTool("xkill -id " + window + " >/dev/null"))
                  .exitCode,
              0);
    // The connection that made the window goes, and the one drawing into it is refused:
    // whichever the game uses first reports.
    expectCleanEnd({LostConnection + server->name() + "'",
                    "Error: The X display '" + server->name() + "' refused a request ("});
}

} // namespace
