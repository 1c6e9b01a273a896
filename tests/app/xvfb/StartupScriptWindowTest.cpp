// The built harrowgame in a window whose start-up script fails: the error, with its file and
// line, on the terminal, in the log and on the screen, where the console opens on it instead
// of a black window; the game runs on until it is closed.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/ProcessTimeout.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

namespace {

struct FailingStartup {
    const char* what;
    const char* script;
    const char* error;
};

void PrintTo(const FailingStartup& startup, std::ostream* out) {
    *out << startup.what;
}

class StartupScriptWindowTest : public ::testing::TestWithParam<FailingStartup> {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        program = copyGameFolder(scratch.file("game"));
        std::ofstream(scratch.file("game/scripts/startup.lua")) << GetParam().script;
        const CommandResult checksums =
            runCommand("/usr/bin/python3 " SAMPLE_DIR "/../scripts/make-crc-files.py " +
                       scratch.file("game") + " 2>&1");
        ASSERT_EQ(checksums.exitCode, 0) << checksums.text();
        std::filesystem::create_directories(scratch.file("P"));
        ASSERT_TRUE(writeProfileSettings(scratch.file("game"), scratch.file("P"), 320, 240));
    }

    std::string log() const { return readTextFile(scratch.file("P/log.txt")); }

    // The mean brightness of the window (0 black, 1 white) once it is above threshold, or
    // the last one measured when that does not happen within the time-out.
    static double brightnessReaching(const std::string& window, double threshold) {
        const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
        double mean = 0.0;
        while (mean <= threshold && std::chrono::steady_clock::now() < deadline) {
            const CommandResult measured = runCommand(
                "import -window " + window + " png:- | convert - -format '%[fx:mean]' info:");
            mean = measured.exitCode == 0 ? std::atof(measured.text().c_str()) : 0.0;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return mean;
    }

    ScratchFolder scratch;
    std::string program;
};

TEST_P(StartupScriptWindowTest, TheConsoleOpensOnTheError) {
    // Mesa's driver goes with the window: the run is not checked for leaks.
    GameProcess game(program, {"-profile", scratch.file("P")}, scratch.file("output.txt"),
                     {{"ASAN_OPTIONS", "detect_leaks=0"}});
    const std::string error = GetParam().error;
    const auto deadline = std::chrono::steady_clock::now() + ProcessTimeout;
    while (log().find(error) == std::string::npos && !game.hasEnded() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(log().find(error), std::string::npos) << game.output() << log();
    EXPECT_NE(game.output().find(error), std::string::npos) << game.output();

    const std::string window = firstVisibleWindow();
    ASSERT_FALSE(window.empty());
    // The console's panel and lines over the cleared window (black: a mean of 0); the
    // lines' dark backing leaves the panel a mean of about 0.04.
    EXPECT_GT(brightnessReaching(window, 0.025), 0.025);
    EXPECT_FALSE(game.hasEnded()) << game.output();
    game.signal(SIGTERM);
    EXPECT_EQ(game.wait(), 0) << game.output();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupScriptWindowTest,
    ::testing::Values(
        FailingStartup{"SyntaxError", "local frames = 0\nfunction init()\nthis is not lua\n",
                       "Error: The start-up script failed: scripts/startup.lua(3) : '=' "
                       "expected near 'is'\n"},
        FailingStartup{"ErrorInInit",
                       "function init()\n  local frames = nil\n  frames.count = 1\nend\n"
                       "function draw()\n  error('no overlays')\nend\n",
                       "Error: The start-up script's function 'init' failed: "
                       "scripts/startup.lua(3) : attempt to index local 'frames' (a nil "
                       "value)\n"}),
    [](const ::testing::TestParamInfo<FailingStartup>& info) { return info.param.what; });

} // namespace
