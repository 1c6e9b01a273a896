// The sample yard's car and walker, end to end: harrowgame as a dedicated server drives the
// car up the ramp on its wheels, brakes and holds it there, and walks the character up the
// staircase, printing where they got. With -yardRun the run ends once the car has held; it
// leaves out the parts of the sample that the yard does not need.

#include "SampleServer.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

TEST(VehicleSampleTest, ServerDrivesUpTheRampBrakesAndWalksUpTheStairs) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    // The frame limit only guards against a run that never ends.
    const SampleServerRun run =
        runSampleServer(scratch, "3000", {"-yardRun", "-noHerd", "-skipIntro", "-noWeather"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& output = run.output;
    const char* const patterns[] = {
        // Driving forward: every axle turns forward.
        "Sample game: the car brakes on the ramp, axle speeds [1-9][0-9]+ [1-9][0-9]+ "
        "[1-9][0-9]+ [1-9][0-9]+ deg/s\n",
        // Near the top of the 10 degree ramp (rising 0.176 m per metre from z = -5 to 3),
        // above the ground.
        "Sample game: the car stands on the ramp at \\(1[56]\\.[0-9]+, (1\\.[7-9]|2\\.0)[0-9], "
        "[01]\\.[0-9]+\\)\n",
        "Sample game: the car held 5 s, drifting 0\\.0[0-9]+ m, axle speeds 0 0 0 0 deg/s\n",
        // On the top step: 1.5 m of stairs plus the capsule's half height and radius.
        "Sample game: the walker stands at \\(28\\.00, 2\\.3[0-9], -1\\.[0-9]+\\)\n",
        "Sample game: the walker's flags: sides false, up false, down true\n",
    };
    for (const char* pattern : patterns)
        EXPECT_TRUE(std::regex_search(output, std::regex(pattern))) << pattern << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
    EXPECT_EQ(output.find("Physics: "), std::string::npos) << output;
}

} // namespace
