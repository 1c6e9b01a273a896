/*
 * Checks a cache that tells whether shader constant registers already hold the values about to be
 * uploaded. Each query also records its values, so the outcome of a step depends on the ones
 * before it. The first test walks one cache through a table of such steps; the second alternates
 * queries with forgetting a bank.
 */
#include "base/render/ShaderConstantCache.h"

#include <array>

#include <gtest/gtest.h>

namespace {

using Values = std::array<f32, 8>; // two registers

// A step of uploads through the cache, and whether the registers held the values already.
struct Step {
    const char* what;
    // Applied before the step's own query.
    bool forgetVertex;
    bool fragment;
    u32 first;
    // Counted in registers of four floats, so a count of 1 uses just the first half of values.
    u32 count;
    Values values;
    bool held;
};

TEST(ShaderConstantCacheTest, HoldsExactlyTheValuesUploadedSinceTheBanksProgramChanged) {
    const Values a{1, 2, 3, 4, 5, 6, 7, 8};
    const Values b{1, 2, 3, 4.5f, 5, 6, 7, 8};
    const Values negativeZero{-0.0f, 2, 3, 4, 5, 6, 7, 8};
    const Values zero{0.0f, 2, 3, 4, 5, 6, 7, 8};
    // The order matters: the two-register step with b misses on register 11 but records it, so 5,
    // 6, 7, 8 is then held there alone. The zeros compare equal as floats, so the cache has to
    // tell their bits apart. Register 255 is tracked, while a range reaching 256 misses even when
    // repeated.
    const Step steps[] = {
        {"nothing is held at first", false, false, 10, 1, a, false},
        {"the same value again", false, false, 10, 1, a, true},
        {"the other bank holds nothing", false, true, 10, 1, a, false},
        {"one float differs", false, false, 10, 1, b, false},
        {"the new value is held", false, false, 10, 1, b, true},
        {"a range whose first register is held", false, false, 10, 2, b, false},
        {"the whole range now", false, false, 10, 2, b, true},
        {"its second register alone", false, false, 11, 1, {5, 6, 7, 8}, true},
        {"+0 in a new register", false, false, 20, 1, zero, false},
        {"-0 is not +0", false, false, 20, 1, negativeZero, false},
        {"the vertex program changed", true, false, 10, 2, b, false},
        {"the fragment bank keeps its values", false, true, 10, 1, a, true},
        {"the last tracked register", false, false, 255, 1, a, false},
        {"is held", false, false, 255, 1, a, true},
        {"a range past the tracked registers", false, false, 255, 2, a, false},
        {"is never held", false, false, 255, 2, a, false},
    };
    ShaderConstantCache cache;
    for (const Step& step : steps) {
        if (step.forgetVertex) cache.forget(false);
        EXPECT_EQ(cache.holds(step.fragment, step.first, step.values.data(), step.count),
                  step.held)
            << step.what;
    }
}

// Registers 0 to 6 are reused with the same value, so at i = 7 an entry surviving from i = 0 would
// show up as a wrong hit.
TEST(ShaderConstantCacheTest, ManyProgramChangesForgetEveryTime) {
    ShaderConstantCache cache;
    const f32 value[4] = {1, 2, 3, 4};
    for (u32 i = 0; i < 1000; ++i) {
        EXPECT_FALSE(cache.holds(true, i % 7, value, 1));
        EXPECT_TRUE(cache.holds(true, i % 7, value, 1));
        cache.forget(true);
    }
}

} // namespace
