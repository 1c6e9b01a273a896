// The sample yard's breakable wall, end to end: harrowgame as a dedicated server drops the
// 500 kg block onto the wall, which breaks; the trigger at the wall's foot reports the pieces
// that fall onto it through the wall, each printed once with its number. The weather's
// exhaust smoke (on the server only with -weather) has moved onto the yard's car.

#include "SampleServer.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(WallSampleTest, ServerBreaksTheWallAndNamesThePiecesAtItsFoot) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const SampleServerRun run = runSampleServer(scratch, "300", {"-weather"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const std::string& output = run.output;
    const size_t drop = output.find("Sample game: a 500 kg block falls onto the wall\n");
    ASSERT_NE(drop, std::string::npos) << output;
    EXPECT_NE(output.find("Sample game: exhaust smoke on \"car\"\n"), std::string::npos) << output;

    const std::regex pieceLine("Sample game: piece ([0-9]+) of the wall fell by its foot\n");
    std::set<int> pieces;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pieceLine);
         it != std::sregex_iterator(); ++it) {
        EXPECT_GT(static_cast<size_t>(it->position()), drop); // none before the block falls
        const int piece = std::stoi((*it)[1]);
        EXPECT_GE(piece, 1);
        EXPECT_LE(piece, 12); // the wall's twelve cells
        EXPECT_TRUE(pieces.insert(piece).second) << "twice: " << piece;
    }
    EXPECT_FALSE(pieces.empty()) << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

} // namespace
