// The physics step tests' start-up script (tests/data/physicsstep) in the windowed harrowgame
// under Xvfb, with the physics lines of the debug view on: only the game's window takes the
// debug-view key (F5), which the script waits for. Each apply step then draws the lines and
// the static meshes' wireframes while the actors of the walls deleted during the step still
// wait there for their release. The run ends by itself, not by a signal or a sanitizer's
// report.

#include "app/PhysicsStepGame.h"
#include "support/GameWindow.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(PhysicsStepRemovalWindowedTest,
     NodesLeavingDuringTheStepWithThePhysicsLinesOnEndTheRunCleanly) {
    if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program = makePhysicsStepGame(scratch.file("game"));
    ASSERT_FALSE(program.empty());
    std::filesystem::create_directories(scratch.file("P"));
    ASSERT_TRUE(writeProfileSettings(scratch.file("game"), scratch.file("P"), 320, 240));

    // Mesa's driver goes with the window, so leaks are not checked (see the other windowed
    // tests); any other report ends the game by a signal.
    GameProcess game(program, {"-profile", scratch.file("P"), "-afterDebugView"},
                     scratch.file("output.txt"),
                     {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}});
    const std::string logPath = scratch.file("P/log.txt");
    const std::string window = focusedGameWindow(logPath, "Physics step test: init\n");
    ASSERT_FALSE(window.empty()) << game.output();
    ASSERT_EQ(runCommand(boundedXTool("xdotool key F5")).exitCode, 0);
    ASSERT_EQ(game.wait(), 0) << game.output();
    const std::string log = readTextFile(logPath);
    EXPECT_NE(log.find("Physics step test: debug view on\n"), std::string::npos) << log;
    for (const char* line : PhysicsStepResults)
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

} // namespace
