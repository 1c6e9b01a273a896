/*
 * Feeds FrameTimer hand-picked counter readings in nanoseconds and checks the frame times in
 * milliseconds it derives from them. update() measures from the previous reading, caps the result
 * and adds it to the total, so a timer needs a first update as its starting point.
 */
#include "base/util/FrameTimer.h"

#include <gtest/gtest.h>

namespace {

constexpr u64 ms = 1000000; // counter ticks are nanoseconds
constexpr f32 Limit60 = 16.666666f;

TEST(FrameTimer, FirstUpdateHandsOutZeroThenTheMeasuredFrameTime) {
    FrameTimer timer;
    timer.update(Limit60, 7 * ms);
    EXPECT_EQ(timer.getFrameTime(), 0.0f);
    timer.update(Limit60, 12 * ms);
    EXPECT_EQ(timer.getFrameTime(), 5.0f);
    EXPECT_EQ(timer.getTotalTime(), 5.0);
}

TEST(FrameTimer, LongFramesAreCappedAtTheLargerOfLimitAndTheMaximum) {
    struct Case {
        f32 limit;
        u64 frame;
        f32 expected;
    };
    // The cap is the larger of the limit and 66.666664: a limit of 100 lets 80 pass and cuts 200
    // to 100.
    const Case cases[] = {
        {Limit60, 200 * ms, 66.666664f}, {0.0f, 200 * ms, 66.666664f}, {100.0f, 200 * ms, 100.0f},
        {100.0f, 80 * ms, 80.0f},        {Limit60, 66 * ms, 66.0f},
    };
    for (const Case& c : cases) {
        FrameTimer timer;
        timer.update(c.limit, 1 * ms);
        timer.update(c.limit, 1 * ms + c.frame);
        EXPECT_EQ(timer.getFrameTime(), c.expected) << c.limit << " " << c.frame;
        EXPECT_EQ(timer.getTotalTime(), static_cast<f64>(c.expected));
    }
}

TEST(FrameTimer, TotalSumsTheFrameTimesHandedOut) {
    FrameTimer timer;
    timer.update(Limit60, 0);
    timer.update(Limit60, 10 * ms);  // 10
    timer.update(Limit60, 210 * ms); // capped to 66.666664
    // Measured from the real reading of 210, not from the capped time.
    timer.update(Limit60, 212 * ms); // 2
    EXPECT_EQ(timer.getFrameTime(), 2.0f);
    EXPECT_EQ(timer.getTotalTime(), 10.0 + static_cast<f64>(66.666664f) + 2.0);
}

TEST(FrameTimer, ProcessWideTimerReadsTheRealCounter) {
    FrameTimer& timer = FrameTimer::getInstance();
    // Real time passes between the two calls, so only the range of the result can be checked.
    timer.update(Limit60);
    timer.update(Limit60);
    EXPECT_GE(timer.getFrameTime(), 0.0f);
    EXPECT_LE(timer.getFrameTime(), FrameTimer::MaxFrameTime);
}

} // namespace
