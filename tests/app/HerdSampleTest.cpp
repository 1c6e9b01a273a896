// The sample game's herd, end to end: harrowgame as a dedicated server creates the sheep on
// the yard's navigation mesh and prints every 300 frames how many walk, graze and sleep. The
// run leaves out the parts of the sample that the herd does not need.

#include "SampleServer.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(HerdSampleTest, ServerPrintsWhatTheSheepDo) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const SampleServerRun run =
        runSampleServer(scratch, "620", {"-noTerrain", "-skipIntro", "-noWeather"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::regex line(
        R"(Sample game: herd at (\d\d):(\d\d): (\d+) walk, (\d+) graze, (\d+) sleep)");
    std::vector<std::smatch> lines;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), line);
         it != std::sregex_iterator(); ++it)
        lines.push_back(*it);
    ASSERT_EQ(lines.size(), 2u) << run.output;
    int walking = 0;
    for (const std::smatch& match : lines) {
        const int walk = std::stoi(match[3]);
        const int graze = std::stoi(match[4]);
        const int sleep = std::stoi(match[5]);
        EXPECT_LE(walk + graze + sleep, 8) << match[0];
        EXPECT_EQ(sleep, 0) << "the sheep sleep only at night: " << match[0];
        // The clock starts at 06:00 and runs 120 times the frame times, each capped at
        // 66.67 ms: however slow the machine, 620 frames take it to 07:22 at most.
        const int hour = std::stoi(match[1]);
        EXPECT_GE(hour, 6) << match[0];
        EXPECT_LE(hour, 7) << match[0];
        walking += walk;
    }
    EXPECT_GT(walking, 0) << run.output;
    EXPECT_EQ(run.output.find("Warning: Animal"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("no navigation mesh for the herd"), std::string::npos);
}

} // namespace
