// The built harrowgame opening its window on X servers that reset whenever their last client
// leaves, as the server of a plain xvfb-run does: every start is the only client of its
// server, so every start meets a server that has just reset or resets under SDL's probe.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Servers = 4;
constexpr int StartsPerServer = 5;

TEST(ResettingDisplayTest, EveryWindowedStartSucceeds) {
    std::vector<std::unique_ptr<XvfbDisplay>> servers;
    for (int i = 0; i < Servers; ++i) {
        servers.push_back(std::make_unique<XvfbDisplay>(true));
        if (!servers.back()->running()) GTEST_SKIP() << "Xvfb is not available";
    }
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    int failures = 0;
    std::string reports;
    // One start per server at a time, each server with a profile of its own; the game runs
    // without leak checks, as Mesa's driver goes with the window.
    for (int round = 0; round < StartsPerServer; ++round) {
        std::vector<std::unique_ptr<GameProcess>> games;
        for (int i = 0; i < Servers; ++i) {
            const std::string run = std::to_string(i) + "-" + std::to_string(round);
            games.push_back(std::make_unique<GameProcess>(
                HARROWGAME_PATH,
                std::vector<std::string>{"-profile", scratch.file("P" + std::to_string(i)),
                                         "-exitAfterFrames", "1"},
                scratch.file("output" + run + ".txt"),
                std::vector<std::pair<std::string, std::string>>{
                    {"DISPLAY", servers[i]->name()}, {"ASAN_OPTIONS", "detect_leaks=0"}}));
        }
        for (const auto& game : games) {
            const int exitCode = game->wait();
            if (exitCode == 0) continue;
            ++failures;
            reports += "exit code " + std::to_string(exitCode) + ":\n" + game->output() + "\n";
        }
    }
    EXPECT_EQ(failures, 0) << reports;
}

} // namespace
