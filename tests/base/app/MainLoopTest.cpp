#include "base/app/FrameLimiter.h"

#include "base/util/FrameTimer.h"
#include "support/FakeFrameClock.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(MainLoopTest, FrameTimesFromTheFirstFrameOn) {
    FakeFrameClock clock;
    FrameLimiter limiter(clock);
    f32 smoothed = 16.0f;
    f32 fps = 60.0f;
    limiter.begin();
    EXPECT_EQ(0.0f, FrameTimer::getInstance().getFrameTime()); // the first frame gets 0
    clock.advance(200.0);
    limiter.endFrame(60.0f, smoothed, fps);
    EXPECT_FLOAT_EQ(66.666664f, FrameTimer::getInstance().getFrameTime());
    clock.advance(5.0);
    limiter.endFrame(60.0f, smoothed, fps);
    EXPECT_FLOAT_EQ(5.0f, FrameTimer::getInstance().getFrameTime());
    clock.advance(500.0);
    limiter.endFrame(10.0f, smoothed, fps); // a limit of 10 per second raises the cap
    EXPECT_FLOAT_EQ(100.0f, FrameTimer::getInstance().getFrameTime());
    clock.advance(500.0);
    limiter.endFrame(0.0f, smoothed, fps); // no limit: the usual cap
    EXPECT_FLOAT_EQ(66.666664f, FrameTimer::getInstance().getFrameTime());
}

TEST(MainLoopTest, SmoothedFrameTimeApproachesASteadyRate) {
    FakeFrameClock clock;
    FrameLimiter limiter(clock);
    f32 smoothed = 16.0f;
    f32 fps = 60.0f;
    limiter.begin();
    clock.advance(20.0);
    EXPECT_DOUBLE_EQ(20.0, limiter.endFrame(60.0f, smoothed, fps));
    EXPECT_FLOAT_EQ(static_cast<f32>(20.0 * 0.10000000149011612 + 16.0 * 0.8999999985098839),
                    smoothed);
    for (int i = 0; i < 200; ++i) {
        clock.advance(20.0);
        limiter.endFrame(60.0f, smoothed, fps);
    }
    EXPECT_NEAR(50.0f, fps, 0.01f);
}

// Each frame sleeps once, to the frame's end less the busy-wait stretch, which follows the
// lateness of the sleeps measured so far: it grows at once with a late wake-up and shrinks
// slowly when the wake-ups come on time again.
TEST(MainLoopTest, LimiterSleepsToADeadlineAndSpinsWhatTheLatenessNeeds) {
    const f64 limit = 1000.0 / 60.0;
    const struct {
        f64 lateness;
        f64 spinAfter; // the stretch once the lateness has been seen
    } cases[] = {
        {0.0, FrameLimiter::MinSpinMilliseconds},
        {0.02, FrameLimiter::MinSpinMilliseconds},
        {0.4, 0.4 + FrameLimiter::SpinGuardMilliseconds},
        {5.0, FrameLimiter::MaxSpinMilliseconds},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lateness);
        FakeFrameClock clock;
        clock.lateness = c.lateness;
        clock.readStep = toTicks(0.001);
        FrameLimiter limiter(clock);
        EXPECT_DOUBLE_EQ(FrameLimiter::MinSpinMilliseconds, limiter.spinMilliseconds());
        for (int frame = 0; frame < 3; ++frame) {
            limiter.start();
            clock.advance(4.0);
            const u32 sleeps = clock.sleeps;
            // A wake-up later than the stretch ends the frame late, never early.
            const f64 late = std::max(0.0, c.lateness - limiter.spinMilliseconds());
            limiter.waitForFrameEnd(true, 60.0f);
            EXPECT_EQ(sleeps + 1, clock.sleeps);
            EXPECT_GE(limiter.elapsedMilliseconds(), limit - 0.05);
            EXPECT_LE(limiter.elapsedMilliseconds(), limit + late + 0.01);
            EXPECT_NEAR(c.spinAfter, limiter.spinMilliseconds(), 0.005);
        }
    }
}

// Lateness seen in one wake-up of sixteen or fewer leaves the stretch as it is; once the
// wake-ups come on time again, it falls back within the samples it keeps.
TEST(MainLoopTest, TheBusyWaitStretchFollowsAllButTheRareLateWakeUps) {
    FakeFrameClock clock;
    clock.readStep = toTicks(0.001);
    FrameLimiter limiter(clock);
    const auto frame = [&](f64 lateness) {
        clock.lateness = lateness;
        limiter.start();
        limiter.waitForFrameEnd(true, 60.0f);
    };
    for (int i = 0; i < 32; ++i)
        frame(i % 16 == 15 ? 3.0 : 0.0);
    EXPECT_DOUBLE_EQ(FrameLimiter::MinSpinMilliseconds, limiter.spinMilliseconds());

    for (int i = 0; i < 8; ++i)
        frame(0.3);
    EXPECT_NEAR(0.35, limiter.spinMilliseconds(), 0.005);
    f64 previous = limiter.spinMilliseconds();
    for (u32 i = 0; i < FrameLimiter::LatenessSamples; ++i) {
        frame(0.0);
        EXPECT_LE(limiter.spinMilliseconds(), previous);
        previous = limiter.spinMilliseconds();
    }
    EXPECT_DOUBLE_EQ(FrameLimiter::MinSpinMilliseconds, limiter.spinMilliseconds());
}

// Without the busy-wait (a dedicated server) the frame sleeps to its very end, the clock is
// read only around the sleep, and a late wake-up ends the frame that much late.
TEST(MainLoopTest, WithoutTheBusyWaitTheFrameSleepsToItsEnd) {
    const f64 limit = 1000.0 / 60.0;
    for (const f64 lateness : {0.0, 0.3, 5.0}) {
        SCOPED_TRACE(lateness);
        FakeFrameClock clock;
        clock.lateness = lateness;
        clock.readStep = toTicks(0.001);
        FrameLimiter limiter(clock);
        limiter.setBusyWait(false);
        limiter.start();
        clock.advance(4.0);
        const u32 reads = clock.reads;
        limiter.waitForFrameEnd(true, 60.0f);
        EXPECT_EQ(1u, clock.sleeps);
        EXPECT_EQ(reads + 2, clock.reads);
        EXPECT_GE(limiter.elapsedMilliseconds(), limit);
        EXPECT_LE(limiter.elapsedMilliseconds(), limit + lateness + 0.01);
        EXPECT_DOUBLE_EQ(FrameLimiter::MinSpinMilliseconds, limiter.spinMilliseconds());
    }
}

TEST(MainLoopTest, AFrameThatOverranItsLimitDoesNotSleep) {
    FakeFrameClock clock;
    FrameLimiter limiter(clock);
    limiter.start();
    clock.advance(20.0);
    limiter.waitForFrameEnd(true, 60.0f);
    EXPECT_EQ(0u, clock.sleeps);
}

TEST(MainLoopTest, DisabledOrZeroLimitNeverWaits) {
    const struct {
        bool enabled;
        f32 fps;
    } cases[] = {{false, 60.0f}, {true, 0.0f}, {true, -5.0f}, {false, 0.0f}};
    for (const auto& c : cases) {
        FakeFrameClock clock;
        FrameLimiter limiter(clock);
        limiter.start();
        const u32 readsBefore = clock.reads;
        limiter.waitForFrameEnd(c.enabled, c.fps);
        EXPECT_EQ(0u, clock.sleeps);
        EXPECT_EQ(readsBefore, clock.reads) << "the clock is not even read";
    }
}

TEST(MainLoopTest, AStopwatchThatNeverStartedDoesNotWait) {
    FakeFrameClock clock;
    FrameLimiter limiter(clock); // frames driven without the loop's start (as tools do)
    limiter.waitForFrameEnd(true, 60.0f);
    EXPECT_EQ(0u, clock.sleeps);
}

TEST(MainLoopTest, StreamingBudgetIsTheRestOfTheTargetAndAtLeast10) {
    const struct {
        bool enabled;
        f32 fps;
        f64 elapsed;
        f32 budget;
    } cases[] = {
        {true, 60.0f, 2.0, static_cast<f32>(16.666666666666668 - 2.0)},
        {true, 30.0f, 3.0, static_cast<f32>(1000.0 / 30.0 - 3.0)},
        {false, 30.0f, 3.0, static_cast<f32>(16.666666666666668 - 3.0)},
        {true, 120.0f, 1.0, static_cast<f32>(16.666666666666668 - 1.0)},
        {true, 60.0f, 12.0, 10.0f},
        {true, 0.0f, 0.0, static_cast<f32>(16.666666666666668)},
    };
    for (const auto& c : cases) {
        FakeFrameClock clock;
        FrameLimiter limiter(clock);
        limiter.start();
        clock.advance(c.elapsed);
        EXPECT_NEAR(c.budget, limiter.streamingBudget(c.enabled, c.fps), 1e-4) << c.fps;
    }
    FakeFrameClock clock;
    FrameLimiter stopped(clock);
    EXPECT_NEAR(16.666666f, stopped.streamingBudget(false, 60.0f), 1e-4);
    EXPECT_EQ(0.0, stopped.elapsedMilliseconds());
}
