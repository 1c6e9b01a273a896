// The built harrowgame opening its window on an X server that resets whenever its last client
// leaves, as the server of a plain xvfb-run does: the game is the server's only client, and
// SDL's probe of the server leaves it before the game's real connection comes. Twenty
// starts, each on a server of its own, as twenty tests that may run side by side.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class ResettingDisplayTest : public ::testing::TestWithParam<int> {};

TEST_P(ResettingDisplayTest, TheWindowedStartSucceeds) {
    XvfbDisplay server(true);
    if (!server.running()) GTEST_SKIP() << "Xvfb is not available";
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    // The game runs without leak checks, as Mesa's driver goes with the window.
    GameProcess game(HARROWGAME_PATH, {"-profile", scratch.file("P"), "-exitAfterFrames", "1"},
                     scratch.file("output.txt"),
                     {{"DISPLAY", server.name()}, {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(game.wait(), 0) << game.output();
}

INSTANTIATE_TEST_SUITE_P(TwentyServers, ResettingDisplayTest, ::testing::Range(0, 20));

} // namespace
