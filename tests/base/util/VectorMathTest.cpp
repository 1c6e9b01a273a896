/*
 * Checks float vector and scalar helpers against references worked out in double precision by glm
 * and the standard library, or against constants written by hand. Random inputs are compared
 * within a tolerance of 1e-6, because float and double results round differently. Edge cases,
 * where the answer is an input or a known constant, are compared exactly. The tests share no
 * state.
 */
#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <glm/gtx/rotate_vector.hpp>
#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(VectorMath, NormaliseAndSetLength) {
    RandomInputs in;
    for (int i = 0; i < 200; ++i) {
        const Vector3 v = in.vector(-100.0f, 100.0f);
        const glm::dvec3 unit = glm::normalize(glm::dvec3(toGlm(v)));
        Vector3 n = v;
        normalizeVector3(n);
        EXPECT_TRUE(closeTo(n.x, unit.x, 1e-6) && closeTo(n.y, unit.y, 1e-6) &&
                    closeTo(n.z, unit.z, 1e-6));
        Vector3 scaled = v;
        setVectorLength(scaled, 7.5f);
        // The root is taken in double, so it adds no float rounding of its own to the length being
        // checked.
        EXPECT_TRUE(closeTo(std::sqrt(f64(lengthSquared(scaled))), 7.5, 1e-6));
    }
    // A zero vector has no direction, and dividing by its length would give NaN; both functions
    // must leave it as it is.
    Vector3 zero = {0, 0, 0};
    normalizeVector3(zero);
    expectBitsEqual(zero, {0, 0, 0});
    setVectorLength(zero, 3.0f);
    expectBitsEqual(zero, {0, 0, 0});
    EXPECT_EQ(lengthSquared({1, 2, 3}), 14.0f);
}

TEST(VectorMath, SlerpMatchesGlm) {
    RandomInputs in;
    for (int i = 0; i < 200; ++i) {
        const Vector3 a = in.unitVector(), b = in.unitVector();
        if (dotProduct(a, b) < -0.9f) continue; // nearly opposite: no well-defined arc
        const f32 t = in.uniform(0.01f, 0.99f);
        Vector3 out;
        slerpVector3(out, a, b, t);
        const glm::dvec3 expected = glm::slerp(glm::dvec3(toGlm(a)), glm::dvec3(toGlm(b)), f64(t));
        EXPECT_TRUE(closeTo(out.x, expected.x, 1e-6) && closeTo(out.y, expected.y, 1e-6) &&
                    closeTo(out.z, expected.z, 1e-6));
    }
}

TEST(VectorMath, SlerpEdgeCases) {
    const Vector3 a = {1, 0, 0}, b = {0, 1, 0};
    struct Case {
        const char* name;
        Vector3 from, to;
        f32 t;
        Vector3 expected;
    };
    const Case cases[] = {
        {"before the start", a, b, -0.5f, a},
        {"at the start", a, b, 0.0f, a},
        {"at the end", a, b, 1.0f, b},
        {"past the end", a, b, 2.0f, b},
        // Equal vectors blend linearly: the weights 0.75 and 0.25 give the vector back.
        {"equal vectors", b, b, 0.25f, b},
        {"nearly equal, not renormalised",
         {1, 0, 0},
         {0.9999999f, 0.0004f, 0},
         0.5f,
         {0.99999994f, 0.0002f, 0}},
    };
    for (const Case& c : cases) {
        Vector3 out;
        slerpVector3(out, c.from, c.to, c.t);
        expectBitsEqual(out, c.expected, c.name);
    }
    // Halfway along a quarter circle both components are sin 45°, about 0.7071; a linear blend
    // would give 0.5 each.
    Vector3 half;
    slerpVector3(half, a, b, 0.5f);
    EXPECT_TRUE(closeTo(half.x, std::sqrt(0.5), 1e-6) && closeTo(half.y, std::sqrt(0.5), 1e-6));
}

TEST(VectorMath, ScalarHelpers) {
    EXPECT_EQ(absFloat(-2.5f), 2.5f);
    // Compared as bits because -0.0f == 0.0f holds, so a plain comparison would miss a sign bit
    // left set.
    EXPECT_EQ(bitsOf(absFloat(-0.0f)), 0u);
    // Pairs are y, then x. A negative x needs the quadrant correction that atan(y / x) lacks: {0,
    // -1} gives pi, not 0.
    const std::pair<f32, f32> angles[] = {{1, 1}, {-1, -2}, {0.5f, -3}, {0, -1}, {1e-20f, 1}};
    for (const auto& [y, x] : angles) {
        EXPECT_EQ(atan2Float(y, x), static_cast<f32>(std::atan2(f64(y), f64(x))));
    }
    struct PowerCase {
        u32 n;
        bool expected;
    };
    // Zero has no bit set and is refused. 0x80000000 has a single bit but is refused too, so
    // 0x40000000 is the largest value accepted.
    for (const PowerCase c : {PowerCase{0, false},
                              {1, true},
                              {2, true},
                              {3, false},
                              {64, true},
                              {0x40000000u, true},
                              {0x80000000u, false},
                              {0xFFFFFFFFu, false},
                              {0x80000001u, false}}) {
        EXPECT_EQ(isPowerOfTwo(c.n), c.expected) << c.n;
    }
}

} // namespace
