#pragma once

// A frame clock that moves only when told to: each reading advances it by readStep and each
// sleep jumps to its deadline plus the given lateness. Waits end by themselves, and frame
// times follow the code path alone, not how busy the machine is.

#include "base/app/FrameLimiter.h"
#include "base/util/PerformanceCounter.h"

#include <algorithm>

inline u64 toTicks(f64 milliseconds) {
    return static_cast<u64>(milliseconds * getPerformanceFrequency() / 1000.0);
}

class FakeFrameClock : public IFrameClock {
public:
    u64 now() override {
        ticks += readStep;
        ++reads;
        return ticks;
    }
    void sleepUntil(u64 deadline) override {
        ++sleeps;
        ticks = std::max(ticks, deadline) + toTicks(lateness);
    }
    void advance(f64 milliseconds) { ticks += toTicks(milliseconds); }
    u64 ticks = 1000000;
    u64 readStep = 0;
    f64 lateness = 0.0;
    u32 sleeps = 0;
    u32 reads = 0;
};
