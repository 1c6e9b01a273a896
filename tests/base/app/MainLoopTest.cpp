#include "base/app/FrameLimiter.h"

#include "base/util/FrameTimer.h"
#include "base/util/PerformanceCounter.h"

#include <gtest/gtest.h>

namespace {

// A clock that moves only when told to; each sleep advances it by one millisecond and
// each reading by the busy-wait step, so the limiter's waits end by themselves.
class FakeFrameClock : public IFrameClock {
public:
    u64 now() override {
        ticks += readStep;
        ++reads;
        return ticks;
    }
    void sleepOneMillisecond() override {
        ++sleeps;
        advance(1.0);
    }
    void advance(f64 milliseconds) {
        ticks += static_cast<u64>(milliseconds * getPerformanceFrequency() / 1000.0);
    }
    u64 ticks = 1000000;
    u64 readStep = 0;
    u32 sleeps = 0;
    u32 reads = 0;
};

} // namespace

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

TEST(MainLoopTest, LimiterSleepsThenSpinsToTheFrameLimit) {
    FakeFrameClock clock;
    FrameLimiter limiter(clock);
    limiter.start();
    clock.advance(4.0);
    clock.readStep = static_cast<u64>(0.01 * getPerformanceFrequency() / 1000.0);
    limiter.waitForFrameEnd(true, 60.0f);
    const f64 elapsed = limiter.elapsedMilliseconds();
    EXPECT_GE(elapsed, 1000.0 / 60.0 - 0.05);
    EXPECT_LE(elapsed, 1000.0 / 60.0 + 0.05);
    // Sleeps stop once no more than 3 ms remain: 4 ms done, about 9.7 ms slept.
    EXPECT_GE(clock.sleeps, 9u);
    EXPECT_LE(clock.sleeps, 10u);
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
