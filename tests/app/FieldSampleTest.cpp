// The sample game's field, end to end: harrowgame as a dedicated server cultivates a strip of
// the terrain's detail layer and prints its density sums while an updater dries it back.

#include "SampleServer.h"

#include <gtest/gtest.h>

namespace {

TEST(FieldSampleTest, ServerCultivatesTheStripAndDriesItBack) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    // The drying cycles run on the game's clock; the frame limit only guards against a run
    // that never ends.
    const SampleServerRun run = runSampleServer(
        scratch, "3000", {"-exitAfterSeconds", "5", "-noHerd", "-skipIntro", "-noWeather"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // 61 x 9 density pixels of 2 m cover the strip of 120 x 16 m; each goes from 0 to 3,
    // then loses one step per cycle.
    const char* const lines[] = {
        "Sample game: field strip density sum 0 before, 1647 after cultivating 549 of 549 pixels\n",
        "Sample game: field strip density sum 1098 after drying cycle 1\n",
        "Sample game: field strip density sum 549 after drying cycle 2\n",
        "Sample game: field strip density sum 0 after drying cycle 3\n",
    };
    size_t from = 0;
    for (const char* line : lines) {
        const size_t at = run.output.find(line, from);
        ASSERT_NE(at, std::string::npos) << line << run.output;
        from = at;
    }
    EXPECT_EQ(run.output.find("drying cycle 4"), std::string::npos);
    EXPECT_EQ(run.output.find("terrain detail"), std::string::npos) << run.output;
}

} // namespace
