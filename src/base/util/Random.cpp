/*
 * Steps a 32-bit state by compare-and-exchange instead of a lock and hands out bits 16 to 30 of
 * each new state.
 */
#include "base/util/Random.h"

namespace {

constexpr u32 advance(u32 state) {
    return state * 214013u + 2531011u;
}

// Constant-initialised, so it is usable from any static initialiser.
constinit RandomGenerator defaultGenerator;

} // namespace

RandomGenerator& RandomGenerator::getInstance() {
    return defaultGenerator;
}

void RandomGenerator::seed(u32 seedValue) {
    state.store(seedValue, std::memory_order_relaxed);
}

u32 RandomGenerator::next() {
    u32 current = state.load(std::memory_order_relaxed);
    u32 updated = advance(current);
    // A failed exchange reloads current, so the step is computed again from it. State 1 leads to
    // state 2745024 and the result 41.
    while (!state.compare_exchange_weak(current, updated, std::memory_order_relaxed)) {
        updated = advance(current);
    }
    return (updated >> 16) & MaxValue;
}

void RandomGenerator::next(u32* values, u32 count) {
    u32 current = state.load(std::memory_order_relaxed);
    u32 updated;
    do {
        // Every retry starts over from the reloaded state and overwrites values, so the batch
        // stays one unbroken run.
        updated = current;
        for (u32 k = 0; k < count; ++k) {
            updated = advance(updated);
            values[k] = (updated >> 16) & MaxValue;
        }
    } while (!state.compare_exchange_weak(current, updated, std::memory_order_relaxed));
}
