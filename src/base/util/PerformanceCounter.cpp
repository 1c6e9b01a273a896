/*
 * Reads the monotonic clock in nanoseconds, whose starting point is arbitrary, so only differences
 * between readings carry meaning.
 */
#include "base/util/PerformanceCounter.h"

#include <atomic>
#include <ctime>

u64 readPerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000000u + static_cast<u64>(ts.tv_nsec);
}

u64 getPerformanceFrequency() { return 1000000000u; }

f64 ticksToMilliseconds(u64 ticks) {
    // Any thread may fill the cache; every one writes the same value.
    static std::atomic<f64> ticksPerMillisecond{0.0};
    // Zero means not yet filled. The divisor becomes 1000000, so 2500000 ticks give 2.5 ms.
    f64 divisor = ticksPerMillisecond.load(std::memory_order_relaxed);
    if (divisor == 0.0) {
        divisor = static_cast<f64>(getPerformanceFrequency()) / 1000.0;
        ticksPerMillisecond.store(divisor, std::memory_order_relaxed);
    }
    return static_cast<f64>(ticks) / divisor;
}
