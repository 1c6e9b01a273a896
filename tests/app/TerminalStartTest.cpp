// The built harrowgame started at a terminal where it cannot open its window: it says why
// in one line and leaves the terminal as it found it (no escape sequences of a text-mode
// video driver).

#include "base/3d/SdlVideo.h"
#include "support/ExternalTool.h"
#include "support/TerminalRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

// What the terminal shows of a text: its line ends as the terminal writes them.
std::string onTerminal(std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\r\n");
    return text;
}

TEST(TerminalStartTest, WithoutADisplayOneLineNamesTheServerOption) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const TerminalRun run =
        runOnTerminal({HARROWGAME_PATH, "-profile", scratch.file("P"), "-exitAfterFrames", "1"},
                      {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.output, onTerminal(NoVideoDisplayMessage));
    EXPECT_NE(run.output.find("-server"), std::string::npos);
}

TEST(TerminalStartTest, AnUnreachableDisplayGivesSdlsReasonAndLeavesTheTerminalAlone) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    // A display number that no server serves; the failing start keeps X11's allocations.
    const TerminalRun run =
        runOnTerminal({HARROWGAME_PATH, "-profile", scratch.file("P"), "-exitAfterFrames", "1"},
                      {{"DISPLAY", ":65000"},
                       {"SDL_VIDEODRIVER", std::nullopt},
                       {"ASAN_OPTIONS", "detect_leaks=0"}});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("Error: Could not start the video system: No available video "
                              "device\r\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
}

TEST(TerminalStartTest, TheServerNeedsNoDisplay) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const TerminalRun run = runOnTerminal(
        {HARROWGAME_PATH, "-server", "-profile", scratch.file("P"), "-exitAfterFrames", "1"},
        {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output.find("Error:"), std::string::npos) << run.output;
}

// Nobody can be asked without a display: the question is answered no at once, and says so.
TEST(TerminalStartTest, WithoutADisplayTheUninstallQuestionIsAnsweredNo) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string profile = scratch.file("P");
    const TerminalRun first = runOnTerminal(
        {HARROWGAME_PATH, "-server", "-profile", profile, "-exitAfterFrames", "1"}, {});
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const TerminalRun run =
        runOnTerminal({HARROWGAME_PATH, "-uninstall", "-profile", profile},
                      {{"DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, onTerminal("Savegames: Delete all savegames?\nAnswered \"No\": nobody "
                                     "can be asked without a display, or on a dedicated server\n"));
    EXPECT_TRUE(std::filesystem::exists(profile + "/game.xml"));
}

} // namespace
