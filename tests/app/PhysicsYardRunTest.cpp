// The dedicated server's scripted run through the sample's physics yard, end to end: with
// -yardRun harrowgame drives the car up the ramp, walks the walker up the stairs, hears the
// trigger gate and the wall, prints what came of it and ends by itself.

#include "SampleServer.h"

#include <gtest/gtest.h>

namespace {

TEST(PhysicsYardRunTest, TheServerReportsTheYardAndEndsItself) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    // The frame limit only guards against a run that never ends.
    const SampleServerRun run = runSampleServer(scratch, "3000", {"-yardRun"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& output = run.output;
    const bool hasWall = output.find("Sample game: a 500 kg block falls onto the wall\n") !=
                         std::string::npos;
    const std::string wall = hasWall ? "Sample game: yard run: the wall lies in pieces"
                                     : "Sample game: yard run: the yard has no breakable wall\n";
    const std::string lines[] = {
        "Sample game: yard run: the car stands at the top of the ramp and holds under the brake\n",
        "Sample game: yard run: the walker reached the top of the stairs\n",
        "Sample game: yard run: the gate's callback fired once on enter and once on leave\n",
        wall,
        "Sample game: yard run: done\n",
    };
    size_t from = 0;
    for (const std::string& line : lines) {
        const size_t at = output.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << output;
        EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "twice: " << line;
        from = at + line.size();
    }
    EXPECT_EQ(output.find("Sample game: 3000 frames"), std::string::npos) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Physics: "), std::string::npos) << output;
    EXPECT_EQ(output.find("before all triggers are removed"), std::string::npos) << output;
}

// An end that the sample asks for while the gate's and the wall's triggers still listen
// removes them first: the yard's nodes go at exit without a warning.
TEST(PhysicsYardRunTest, AnEarlyEndLeavesNoTriggerBehind) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const SampleServerRun run = runSampleServer(scratch, "200", {});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Sample game: 200 frames\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("before all triggers are removed"), std::string::npos) << run.output;
}

} // namespace
