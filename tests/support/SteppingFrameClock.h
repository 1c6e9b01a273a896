#pragma once

// The frame clock of game runs that tests compare with each other: every reading moves it
// on by a fixed step and a sleep jumps to its deadline. Frame times, and with them all the
// game moves by time (the herd, the daylight, physics), then follow the code path alone,
// not how busy the machine is, so two runs reach the same state at the same frame.

#include "base/app/FrameLimiter.h"

#include <algorithm>

class SteppingFrameClock : public IFrameClock {
public:
    // Performance-counter nanoseconds: half a 60 Hz frame.
    static constexpr u64 Step = 8333333;

    u64 now() override { return ticks += Step; }
    void sleepUntil(u64 deadline) override { ticks = std::max(ticks, deadline); }

private:
    u64 ticks = 0;
};
