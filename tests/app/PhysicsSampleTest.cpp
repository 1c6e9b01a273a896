// The sample game's physics yard, end to end: harrowgame as a dedicated server loads the yard
// with its bodies added to physics and prints what its script hears from the physics step.

#include "SampleServer.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(PhysicsSampleTest, ServerReportsTheYardsBodiesTriggerContactAndRay) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const SampleServerRun run = runSampleServer(scratch, "300");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& output = run.output;
    const char* const lines[] = {
        "Sample game: the crate came to rest on the floor at y = 0.50\n",
        "Sample game: bale entered gate (7 arguments, shape bale, piece -1)\n",
        "Sample game: bale left gate (7 arguments, shape bale, piece -1)\n",
        "Sample game: 300 frames\n",
    };
    for (const char* line : lines) {
        const size_t at = output.find(line);
        ASSERT_NE(at, std::string::npos) << line << output;
        EXPECT_EQ(output.find(line, at + 1), std::string::npos) << "twice: " << line;
    }
    // The yard's floor and the farm's ground meet at y = 0: the ray may name either.
    EXPECT_TRUE(std::regex_search(
        output, std::regex("Sample game: a ray down hit (floor|ground) at y = 0\\.00 after "
                           "10\\.00 m\n")))
        << output;
    // The crate rests where the yard's floor and the farm's ground meet: their shares of the
    // first touch carry its weight.
    std::smatch touch;
    ASSERT_TRUE(std::regex_search(
        output, touch,
        std::regex("Sample game: crate touched floor and ground, start true, force ([0-9.]+) N "
                   "\\(m\\*g 9\\.81 N\\)\n")))
        << output;
    EXPECT_NEAR(std::stod(touch[1]), 9.81, 0.05 * 9.81);
    EXPECT_EQ(output.find("bale stays in"), std::string::npos);
    // The gate wing's hinge allows 60 degrees either way: pushed and blown, it rests against
    // the limit. The sign's joint breaks under the falling crate.
    std::smatch gate;
    ASSERT_TRUE(std::regex_search(
        output, gate,
        std::regex("Sample game: the gate swung up to ([0-9]+) degrees and stopped at (-?[0-9]+) "
                   "degrees\n")))
        << output;
    // The wing meets the limit turning at about 400 degrees a second, and the drawn pose runs
    // up to a step (16.7 ms) ahead of the body: how far ahead depends on the frame's time.
    EXPECT_LE(std::stoi(gate[1]), 68);
    EXPECT_GE(std::abs(std::stoi(gate[2])), 59);
    EXPECT_LE(std::abs(std::stoi(gate[2])), 61);
    EXPECT_NE(output.find("Sample game: the sign hangs on joint 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Sample game: the sign's joint broke and the sign falls\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

} // namespace
