/*
 * Turns successive performance-counter readings into a capped frame time and sums what it hands
 * out.
 */
#include "base/util/FrameTimer.h"

#include "base/util/PerformanceCounter.h"

#include <algorithm>

FrameTimer& FrameTimer::getInstance() {
    static FrameTimer instance;
    return instance;
}

void FrameTimer::update(f32 limit) {
    update(limit, readPerformanceCounter());
}

void FrameTimer::update(f32 limit, u64 now) {
    if (running) {
        lastElapsed = ticksToMilliseconds(now - start);
        running = false;
    }
    frameTime = static_cast<f32>(lastElapsed);
    // A limit of 100 allows 100 ms, while 16 still allows 66.67.
    const f32 cap = std::max(limit, MaxFrameTime);
    if (frameTime > cap) frameTime = cap;
    start = now;
    running = true;
    total += frameTime;
}
