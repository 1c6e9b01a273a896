// The built harrowgame as a dedicated server running the physics step tests' start-up
// script (tests/data/physicsstep): breakable walls deleted while their joints break in the
// running physics step, yards deleted and taken out of physics during the step. The run
// ends by itself, not by a signal.

#include "PhysicsStepGame.h"

#include <gtest/gtest.h>

namespace {

TEST(PhysicsStepRemovalTest, NodesLeavingDuringTheStepEndTheRunCleanly) {
    ScratchFolder scratch;
    ASSERT_TRUE(scratch.valid());
    const std::string program = makePhysicsStepGame(scratch.file("game"));
    ASSERT_FALSE(program.empty());

    // The frame limit only guards against a script that never ends the run.
    GameProcess process(program,
                        {"-server", "-profile", scratch.file("P"), "-exitAfterFrames", "2000"},
                        scratch.file("output.txt"));
    const int exitCode = process.wait();
    const std::string output = process.output();
    ASSERT_EQ(exitCode, 0) << output;
    for (const char* line : PhysicsStepResults)
        EXPECT_NE(output.find(line), std::string::npos) << line << output;
    EXPECT_EQ(output.find("Error"), std::string::npos) << output;
}

} // namespace
