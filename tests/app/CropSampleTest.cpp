// The sample game's crop field, end to end: harrowgame as a dedicated server loads the
// terrain with its crop foliage layer, sown in growth state 0, and prints every 300 frames
// how many of the field's 900 density pixels are in each of the four growth states. With a
// growth cycle of one second the field is ripe by the second report: the frame limiter gives
// 300 frames five seconds of game time at least. The run leaves out the parts of the sample
// that the field does not need.

#include "SampleServer.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>

namespace {

TEST(CropSampleTest, ServerPrintsTheFieldGrowing) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const SampleServerRun run = runSampleServer(
        scratch, "610", {"-cropCycle", "1000", "-noHerd", "-skipIntro", "-noWeather"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::regex line(R"(Sample game: crop field growth states (\d+) (\d+) (\d+) (\d+))");
    std::vector<std::array<int, 4>> counts;
    for (auto it = std::sregex_iterator(run.output.begin(), run.output.end(), line);
         it != std::sregex_iterator(); ++it)
        counts.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]),
                          std::stoi((*it)[4])});
    ASSERT_EQ(counts.size(), 3u) << run.output;
    EXPECT_EQ(counts.front(), (std::array<int, 4>{900, 0, 0, 0}));
    EXPECT_EQ(counts.back(), (std::array<int, 4>{0, 0, 0, 900})) << run.output;
    for (std::size_t i = 1; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i][0] + counts[i][1] + counts[i][2] + counts[i][3], 900);
        // Plants only move on: the ripe count never shrinks.
        EXPECT_GE(counts[i][3], counts[i - 1][3]);
    }
    EXPECT_EQ(run.output.find("Error: foliage"), std::string::npos) << run.output;
}

} // namespace
