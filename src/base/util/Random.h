#pragma once

#include "base/util/Types.h"

#include <atomic>

// The engine's own seedable 15-bit generator (linear congruential, the classic C library
// constants), so sequences are the same on every platform. Callers scale next() by
// MaxValue. Safe to use from several threads at once: each call advances the state
// atomically, so no value is handed out twice for one state.
class RandomGenerator {
public:
    static constexpr u32 MaxValue = 32767;

    // The process-wide generator, seeded with 1 until someone seeds it.
    static RandomGenerator& getInstance();

    constexpr explicit RandomGenerator(u32 seedValue = 1) : state(seedValue) {}

    void seed(u32 seedValue);
    // 0 to MaxValue.
    u32 next();
    // The next count numbers, the same as count calls of next(), taken in one atomic step.
    void next(u32* values, u32 count);

private:
    std::atomic<u32> state;
};
