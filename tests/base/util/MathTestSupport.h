#pragma once

#include "base/util/MathTypes.h"

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

// Shared by the math tests: conversions to GLM and seeded random inputs.

inline glm::mat4 toGlm(const Matrix4& m) {
    return glm::make_mat4(m.m);
}
inline glm::dmat4 toGlmDouble(const Matrix4& m) {
    return glm::dmat4(glm::make_mat4(m.m));
}
inline glm::vec3 toGlm(const Vector3& v) {
    return {v.x, v.y, v.z};
}

inline Matrix4 fromGlm(const glm::mat4& g) {
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m[i] = glm::value_ptr(g)[i];
    return m;
}

inline u32 bitsOf(f32 x) {
    return std::bit_cast<u32>(x);
}

// Within tolerance, relative to the magnitude once that exceeds 1.
inline ::testing::AssertionResult closeTo(f64 actual, f64 expected, f64 tolerance) {
    const f64 allowed = tolerance * std::fmax(1.0, std::fabs(expected));
    if (std::fabs(actual - expected) <= allowed) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << actual << " differs from " << expected << " by more than " << allowed;
}

template <typename GlmMatrix>
void expectMatrixNear(const Matrix4& actual, const GlmMatrix& expected, f64 tolerance,
                      const char* what = "") {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_TRUE(closeTo(actual[4 * c + r], expected[c][r], tolerance))
                << what << " element " << 4 * c + r;
        }
    }
}

inline void expectBitsEqual(const Vector3& actual, const Vector3& expected, const char* what = "") {
    EXPECT_EQ(bitsOf(actual.x), bitsOf(expected.x)) << what << " x";
    EXPECT_EQ(bitsOf(actual.y), bitsOf(expected.y)) << what << " y";
    EXPECT_EQ(bitsOf(actual.z), bitsOf(expected.z)) << what << " z";
}

// Seeded source of test inputs, so every run checks the same cases.
class RandomInputs {
public:
    explicit RandomInputs(u32 seed = 20261214) : engine(seed) {}

    f32 uniform(f32 lo, f32 hi) { return std::uniform_real_distribution<f32>(lo, hi)(engine); }
    Vector3 vector(f32 lo = -1.0f, f32 hi = 1.0f) {
        return {uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)};
    }
    // A direction of unit length (within float rounding), never short before scaling.
    Vector3 unitVector() {
        for (;;) {
            const Vector3 v = vector();
            const f32 len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            if (len > 0.2f && len <= 1.0f) return {v.x / len, v.y / len, v.z / len};
        }
    }
    // Rotation, scale 0.5-2 per axis and translation: a well-conditioned affine matrix.
    glm::mat4 affine() {
        const Vector3 axis = unitVector();
        glm::mat4 m = glm::translate(glm::mat4(1.0f), toGlm(vector()));
        m = glm::rotate(m, uniform(-3.0f, 3.0f), toGlm(axis));
        return glm::scale(m, toGlm(vector(0.5f, 2.0f)));
    }
    // Identity plus small random entries everywhere: a well-conditioned general matrix.
    glm::mat4 general() {
        glm::mat4 m(1.0f);
        for (int c = 0; c < 4; ++c) {
            for (int r = 0; r < 4; ++r)
                m[c][r] += uniform(-0.3f, 0.3f);
        }
        return m;
    }

private:
    std::mt19937 engine;
};
