#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/physics/PhysicsMath.h"
#include "base/physics/PhysicsSystem.h"
#include "base/util/QuaternionMath.h"
#include "platform/physics/PhysicsScene.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initPhysicsSystem());
        context = std::make_unique<ScenegraphPhysicsContext>();
    }
    void TearDown() override {
        context.reset();
        shutdownPhysicsSystem();
    }
    // Steps run by the last cycle's fetch.
    u32 lastSteps() const { return context->getScene()->getLastStepCount(); }

    std::unique_ptr<ScenegraphPhysicsContext> context =
        std::make_unique<ScenegraphPhysicsContext>();
};
} // namespace

TEST_F(ContextTest, StartsWithItsDefaults) {
    ASSERT_NE(context->getScene(), nullptr);
    EXPECT_EQ(context->getPhysicsDt(), 16.666666f);
    EXPECT_EQ(context->getTimeScale(), 1.0f);
    EXPECT_TRUE(context->overlappedStepping);
    EXPECT_TRUE(context->isSimulationEnabled());
}

// Sequential frames: each frame's time plus the carried remainder is simulated in whole
// fixed steps of 0.016666 s.
TEST_F(ContextTest, FramesRunWholeStepsAndCarryTheRest) {
    context->overlappedStepping = false;
    const struct {
        f32 frameMs;
        u32 steps;
        f32 remainder;
    } frames[] = {{10, 0, 0.01f}, {10, 1, 0.003334f}, {50, 3, 0.003336f}, {300, 12, 0.0f}};
    for (const auto& f : frames) {
        context->update(f.frameMs);
        EXPECT_EQ(lastSteps(), f.steps) << f.frameMs;
        EXPECT_NEAR(context->getStepRemainder(), f.remainder, 2e-6f) << f.frameMs;
    }
    // The clamp: 12 steps, the rest lost.
    EXPECT_NEAR(context->getPhysicsDt(), 12 * 16.666f - 3.336f, 0.01f);
    EXPECT_EQ(context->getStepRemainder(), 0.0f);
}

TEST_F(ContextTest, FiftyMillisecondsFromAnEmptyRemainderAreThreeSteps) {
    context->overlappedStepping = false;
    context->update(50);
    EXPECT_EQ(lastSteps(), 3u);
    EXPECT_NEAR(context->getStepRemainder(), 0.000002f, 1e-6f);
    // The first frame also reports the start value of 16.666666 ms.
    EXPECT_NEAR(context->getPhysicsDt(), 16.666666f + 50.0f, 1e-3f); // requested time counts
}

TEST_F(ContextTest, ExtraTimeRunsInChunksOfTwoStepsAndDropsTheLeftover) {
    context->overlappedStepping = false;
    context->addExtraTime(60);
    context->addExtraTime(40); // two calls add up
    context->update(0);
    EXPECT_EQ(context->getExtraTime(), 0.0f);
    // Three chunks of 33.332 ms, the 0.004 ms leftover dropped; the frame adds nothing
    // (beyond the start value the first frame reports).
    EXPECT_NEAR(context->getPhysicsDt(), 16.666666f + 3 * 33.332f, 1e-3f);
    context->setTimeScale(0.5f);
    context->update(66.664f);
    EXPECT_EQ(lastSteps(), 2u);
    context->setTimeScale(0.0f);
    context->update(100);
    EXPECT_EQ(context->getPhysicsDt(), 0.0f);
}

// A script's catch-up time that is not finite is refused, and one beyond a minute of
// simulation is worked off only up to that minute.
TEST_F(ContextTest, ExtraTimeAndScaleRefuseWhatIsNotFiniteAndExtraTimeIsBounded) {
    context->overlappedStepping = false;
    RecordingLogSink log;
    for (const f32 value : {NAN, INFINITY, -INFINITY}) {
        context->addExtraTime(value);
        context->setTimeScale(value);
    }
    EXPECT_EQ(context->getExtraTime(), 0.0f);
    EXPECT_EQ(context->getTimeScale(), 1.0f);
    EXPECT_EQ(log.joined(), "Physics: refused a non-finite extra time\n"
                                "Physics: refused a non-finite time scale\n"
                                "Physics: refused a non-finite extra time\n"
                                "Physics: refused a non-finite time scale\n"
                                "Physics: refused a non-finite extra time\n"
                                "Physics: refused a non-finite time scale\n");
    context->update(0);
    context->addExtraTime(4294967296.0f);
    context->update(0);
    EXPECT_EQ(context->getExtraTime(), 0.0f);
    // The minute: 1800 chunks of two steps and the leftover.
    EXPECT_NEAR(context->getPhysicsDt(), 60000.0f, 0.1f);
}

TEST_F(ContextTest, DisabledSimulationReportsNoTimeFromTheSecondFrame) {
    context->setSimulationEnabled(false);
    context->update(20); // overlapped: this frame applies the start-up value
    context->update(20);
    EXPECT_EQ(context->getPhysicsDt(), 0.0f);
    EXPECT_FALSE(context->isSimulating());
}

// Overlapped: the step started at the end of a frame is fetched by the next one.
TEST_F(ContextTest, OverlappedFramesFetchThePreviousFramesStep) {
    context->update(16.666f);
    EXPECT_TRUE(context->isSimulating());
    EXPECT_FALSE(context->getScene()->isWritable());
    context->update(16.666f);
    EXPECT_EQ(lastSteps(), 1u);
    EXPECT_NEAR(context->getPhysicsDt(), 16.666f, 1e-3f);
}

TEST_F(ContextTest, DeletingTheContextMidStepFetchesFirst) {
    context->update(33.332f);
    ASSERT_TRUE(context->isSimulating());
    context.reset(); // must not leave the scene half simulated nor leak it
    EXPECT_TRUE(isPhysicsSystemRunning());
}

TEST(PhysicsMathTest, MatrixScaleSnapsLengthsNearOne) {
    Matrix4 m = {{1.000005f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0.999995f, 0, 5, 6, 7, 1}};
    Vector3 scale;
    getMatrixScale(m, scale);
    EXPECT_EQ(scale.x, 1.0f);
    EXPECT_EQ(scale.y, 2.0f);
    EXPECT_EQ(scale.z, 1.0f);
    scaleMatrixAxes(m, {2, 0.5f, 3});
    EXPECT_EQ(m[5], 1.0f);
    EXPECT_EQ(m[12], 5.0f);
}

TEST(PhysicsMathTest, LessWithToleranceTable) {
    const struct {
        Vector3 a, b;
        bool less;
    } cases[] = {{{0, 0, 0}, {0.02f, 5, 0}, true},
                 {{0, 0, 0}, {0.02f, 0.02f, 0.02f}, false},
                 {{0.02f, 0.02f, 0.02f}, {0, 0, 0}, false},
                 {{1, 0, 0}, {0, 9, 9}, false},
                 {{0, 0, 0}, {0, 0, 0.03f}, true}};
    for (const auto& c : cases)
        EXPECT_EQ(lessWithTolerance(c.a, c.b), c.less);
}

TEST(PhysicsMathTest, ZeroQuaternionStaysZero) {
    Quaternion q = {0, 0, 0, 0};
    normalizeQuaternion(q);
    EXPECT_EQ(q.w, 0.0f);
    EXPECT_EQ(q.x, 0.0f);
}

TEST(PhysicsMathTest, ExtrapolatedPoseFollowsVelocities) {
    Matrix4 pose = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}};
    const Matrix4 same = extrapolatePose(pose, {5, 5, 5}, {1, 2, 3}, 0.0f);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(same[i], pose[i], 1e-6f) << i;
    // A spin of 2 rad/s about z for 0.01 s: the exact rotation by 0.02 rad.
    const Matrix4 moved = extrapolatePose(pose, {1, 0, 0}, {0, 0, 2}, 0.01f);
    EXPECT_NEAR(moved[12], 1.01f, 1e-6f);
    EXPECT_NEAR(moved[0], std::cos(0.02f), 1e-4f);
    EXPECT_NEAR(moved[1], std::sin(0.02f), 1e-4f);
}
