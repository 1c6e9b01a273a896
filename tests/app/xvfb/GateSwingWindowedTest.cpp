// The physics yard's gate in the windowed game under Xvfb: seen from the fixed view 7, the
// pushed wing turns on its hinge and stops against the hinge's limit. The sample photographs
// it before the push, swinging, when it stopped and 30 frames later; ImageMagick's compare
// counts the pixels of the gate's part of the pictures that changed between them.

#include "support/ExternalTool.h"
#include "support/GameProcess.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>

namespace {

constexpr unsigned Width = 400;
constexpr unsigned Height = 300;
// The part of the window where view 7 shows the post and the wing, closed and open, with
// the ground around them (the herd's sheep walk outside it), and a part of the closed wing.
const std::string GateArea = "[84x90+150+95]";
constexpr long GateAreaPixels = 84 * 90;
const std::string ClosedWing = "[40x16+176+120]";

class GateSwingWindowedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testDisplay().running()) GTEST_SKIP() << "Xvfb is not available";
        ASSERT_TRUE(scratch.valid());
        program = copyGameFolder(scratch.file("game"));
        std::filesystem::create_directories(scratch.file("P"));
        ASSERT_TRUE(writeProfileSettings(scratch.file("game"), scratch.file("P"), Width, Height));
    }

    std::string picture(const std::string& moment) const {
        return scratch.file("P/gate-" + moment + ".png");
    }

    // The mean red and green of a part of a picture, from 0 to 1.
    std::pair<double, double> redAndGreen(const std::string& moment,
                                          const std::string& area) const {
        const std::string text = runCommand("convert '" + picture(moment) + area +
                                            "' -format '%[fx:mean.r] %[fx:mean.g]' info:")
                                     .text();
        double red = -1.0, green = -1.0;
        std::sscanf(text.c_str(), "%lf %lf", &red, &green);
        return {red, green};
    }

    // The pixels of the gate's area whose colour differs by more than 3% between two
    // pictures; -1 when compare failed.
    long changedGatePixels(const std::string& from, const std::string& to) const {
        const CommandResult result =
            runCommand("compare -metric AE -fuzz 3% '" + picture(from) + GateArea + "' '" +
                       picture(to) + GateArea + "' null: 2>&1");
        if (result.exitCode == 2) return -1;
        char* end = nullptr;
        const std::string count = result.text();
        const long pixels = std::strtol(count.c_str(), &end, 10);
        return end == count.c_str() ? -1 : pixels;
    }

    ScratchFolder scratch;
    std::string program;
};

TEST_F(GateSwingWindowedTest, TheWingIsSeenToSwingAndStop) {
    GameProcess game(
        program,
        {"-profile", scratch.file("P"), "-physicsYard", "-view", "7", "-gateScreenshots", "gate"},
        scratch.file("output.txt"), {{"ASAN_OPTIONS", "detect_leaks=0"}});
    ASSERT_EQ(game.wait(), 0) << game.output();
    const std::string log = readTextFile(scratch.file("P/log.txt"));
    std::smatch stop;
    ASSERT_TRUE(std::regex_search(log, stop,
                                  std::regex("the gate swung up to [0-9]+ degrees and stopped "
                                             "at (-?[0-9]+) degrees")))
        << log;
    EXPECT_NEAR(std::abs(std::stoi(stop[1])), 60, 1);

    // The sun lights the closed wing's face: its red paint shows, not a dark board.
    const auto [red, green] = redAndGreen("before", ClosedWing);
    EXPECT_GT(red, 0.4);
    EXPECT_GT(red, 3 * green);

    // A tenth of the area at least moves from the closed wing to each later picture; once
    // it stopped, no more than a hundredth (the edges' shading) changes. The swinging
    // picture comes in the first frame past 20 degrees: the wing turns about 7 degrees a
    // step, so a slow frame of four steps shows it at up to 47 degrees, still 13 degrees
    // short of the stop, which changes a twenty-fifth of the area at least.
    const struct {
        const char* from;
        const char* to;
        long least;
    } moves[] = {{"before", "swinging", GateAreaPixels / 10},
                 {"before", "stopped", GateAreaPixels / 10},
                 {"swinging", "stopped", GateAreaPixels / 25}};
    for (const auto& move : moves) {
        SCOPED_TRACE(std::string(move.from) + " to " + move.to);
        EXPECT_GE(changedGatePixels(move.from, move.to), move.least) << log;
    }
    const long still = changedGatePixels("stopped", "later");
    EXPECT_GE(still, 0);
    EXPECT_LE(still, GateAreaPixels / 100);
}

} // namespace
