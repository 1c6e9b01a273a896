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
    while (!state.compare_exchange_weak(current, updated, std::memory_order_relaxed)) {
        updated = advance(current);
    }
    return (updated >> 16) & MaxValue;
}
