// The dual quaternion extension is marked experimental in GLM.
#define GLM_ENABLE_EXPERIMENTAL

#include "base/util/MathUtil.h"

#include "MathTestSupport.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/dual_quaternion.hpp>
#include <gtest/gtest.h>

namespace {

constexpr int Cases = 200;

// GLM's constructor takes w first, so the components are passed by name and not by their place in
// memory.
glm::quat toGlm(const Quaternion& q) {
    return glm::quat(q.w, q.x, q.y, q.z);
}

::testing::AssertionResult quaternionNear(const Quaternion& q, const glm::dquat& e, f64 tolerance) {
    // Components are compared directly, so q and -q count as different although they describe the
    // same rotation. Callers for whom either sign is right must align the signs first.
    if (closeTo(q.w, e.w, tolerance) && closeTo(q.x, e.x, tolerance) &&
        closeTo(q.y, e.y, tolerance) && closeTo(q.z, e.z, tolerance)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "(" << q.w << ", " << q.x << ", " << q.y << ", " << q.z << ") vs (" << e.w << ", "
           << e.x << ", " << e.y << ", " << e.z << ")";
}

// Half of 3.1 is just under a quarter turn, so w = cos(angle / 2) stays positive, at least about
// 0.02. Two such quaternions can still have a negative dot product, which the nlerp test relies
// on.
Quaternion randomRotation(RandomInputs& in) {
    Quaternion q;
    quaternionFromAxisAngle(q, in.unitVector(), in.uniform(-3.1f, 3.1f));
    return q;
}

TEST(QuaternionMath, AxisAngleAndMatrixConversionsMatchGlm) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        // The axis is deliberately not of unit length, since quaternionFromAxisAngle normalises it
        // itself; the GLM side needs an explicit normalize.
        const Vector3 axis = in.vector(-4.0f, 4.0f);
        const f32 angle = in.uniform(-6.2f, 6.2f);
        Quaternion q;
        quaternionFromAxisAngle(q, axis, angle);
        const glm::dquat expected =
            glm::angleAxis(f64(angle), glm::normalize(glm::dvec3(axis.x, axis.y, axis.z)));
        EXPECT_TRUE(quaternionNear(q, expected, 1e-6));

        Matrix4 m;
        for (f32& e : m.m)
            e = 5.0f;
        // Writes just the 3x3 rotation, stored by columns at 4 * c + r. The fives in the other
        // seven elements must survive, and they are still there when the matrix is converted back,
        // so the reverse conversion must not let them affect its result.
        quaternionToMatrix(m, q);
        const glm::dmat4 rotation = glm::mat4_cast(glm::dquat(toGlm(q)));
        for (int c = 0; c < 3; ++c) {
            for (int r = 0; r < 3; ++r)
                EXPECT_TRUE(closeTo(m[4 * c + r], rotation[c][r], 1e-6));
        }
        for (int k : {3, 7, 11, 12, 13, 14, 15})
            EXPECT_EQ(m[k], 5.0f);

        // Back from the matrix: the same rotation, up to the sign of the quaternion.
        Quaternion back;
        quaternionFromMatrix(m, back);
        // A matrix cannot tell q from -q. An angle of 6.2 gives w = cos(3.1), close to -1, while
        // the quaternion read back may have w close to +1; the sign of the dot product brings the
        // two together before comparing.
        const f32 sign = back.w * q.w + back.x * q.x + back.y * q.y + back.z * q.z < 0 ? -1 : 1;
        EXPECT_TRUE(quaternionNear({sign * back.w, sign * back.x, sign * back.y, sign * back.z},
                                   glm::dquat(toGlm(q)), 1e-6));
    }
}

TEST(QuaternionMath, FromMatrixBranches) {
    // Picks one matrix for each way of extracting the quaternion. At a half turn the trace is 1 +
    // 2cos(pi) = -1 and w is almost 0, so dividing by w would ruin the result and the largest
    // diagonal element has to lead instead. The tilted case has a trace of about -0.98 with Z
    // leading, but with x, y and w all non-zero.
    struct Case {
        const char* name;
        f32 angle;
        glm::vec3 axis;
    };
    // Trace ≥ 0, then half turns whose largest diagonal element is X, Y and Z.
    const Case cases[] = {
        {"identity", 0.0f, {1, 0, 0}},
        {"half turn about X", glm::pi<f32>(), {1, 0, 0}},
        {"half turn about Y", glm::pi<f32>(), {0, 1, 0}},
        {"half turn about Z", glm::pi<f32>(), {0, 0, 1}},
        {"near half turn, tilted", 3.0f, glm::normalize(glm::vec3(0.2f, 0.3f, 1))}};
    for (const Case& c : cases) {
        const glm::mat4 m = glm::rotate(glm::mat4(1.0f), c.angle, c.axis);
        Quaternion q;
        quaternionFromMatrix(fromGlm(m), q);
        // The reference reads the same rounded matrix, widened to double, so errors made while
        // building the matrix do not count against the engine.
        glm::dquat expected = glm::dquat(glm::quat_cast(glm::dmat4(m)));
        if (expected.w * q.w + expected.x * q.x + expected.y * q.y + expected.z * q.z < 0) {
            expected = -expected;
        }
        EXPECT_TRUE(quaternionNear(q, expected, 1e-6)) << c.name;
    }
    // The identity has to convert without any rounding, which the tolerance in the loop above
    // would not show.
    Matrix4 identity;
    setIdentityMatrix4x4(identity);
    Quaternion q;
    quaternionFromMatrix(identity, q);
    EXPECT_TRUE(q.w == 1.0f && q.x == 0.0f && q.y == 0.0f && q.z == 0.0f);
}

TEST(QuaternionMath, ZeroAxisAndZeroQuaternion) {
    Quaternion q;
    // A zero axis has no direction, so the vector part must come out as exact zeros and not NaN,
    // while w is still cos(1.2 / 2).
    quaternionFromAxisAngle(q, {0, 0, 0}, 1.2f);
    EXPECT_EQ(q.w, std::cos(0.6f));
    EXPECT_TRUE(q.x == 0.0f && q.y == 0.0f && q.z == 0.0f);

    Quaternion zero = {0, 0, 0, 0};
    // Normalising scales by a reciprocal square root that stays finite at zero, so zero components
    // remain zero.
    normalizeQuaternion(zero);
    EXPECT_TRUE(zero.w == 0.0f && zero.x == 0.0f && zero.y == 0.0f && zero.z == 0.0f);
}

TEST(QuaternionMath, NlerpTakesTheShorterArcAndIsUnit) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Quaternion a = randomRotation(in);
        Quaternion b = randomRotation(in);
        const f32 t = in.uniform(0.0f, 1.0f);
        glm::dquat ga = glm::dquat(toGlm(a)), gb = glm::dquat(toGlm(b));
        // With a negative dot product, -b is the same rotation but nearer to a. The reference
        // flips it here because nlerpQuaternion is expected to do so internally.
        if (glm::dot(ga, gb) < 0) gb = -gb;
        // A straight blend followed by normalising, not a slerp: the path is the same arc, but the
        // angle does not grow evenly with t.
        const glm::dquat expected = glm::normalize(ga + f64(t) * (gb - ga));
        Quaternion out;
        nlerpQuaternion(out, a, b, t);
        EXPECT_TRUE(quaternionNear(out, expected, 1e-6));
        nlerpQuaternion(b, a, b, t); // in place
        // Output and second input are the same object, so a component written too early would
        // spoil later reads. Identical bits are required, not just close values.
        EXPECT_EQ(0, std::memcmp(&b, &out, sizeof out));
    }
}

TEST(QuaternionMath, AccumulateFlipsOntoTheAccumulatorsHemisphere) {
    Quaternion accumulator = {0.5f, 0.5f, 0.5f, 0.5f};
    // The dot product with the accumulator is -0.5, so the input is added as (1, 0, 0, 0) times
    // 0.5: w becomes 0.5 + 0.5 = 1 and x stays 0.5.
    accumulateQuaternion({-1, 0, 0, 0}, accumulator, 0.5f);
    EXPECT_TRUE(accumulator.w == 1.0f && accumulator.x == 0.5f);
    // Here the dot product is +0.5, so there is no flip and x becomes 0.5 + 2 * 1 = 2.5. The sum
    // is left unnormalised; a caller that needs a rotation has to normalise it after the last
    // addition.
    accumulateQuaternion({0, 1, 0, 0}, accumulator, 2.0f);
    EXPECT_TRUE(accumulator.w == 1.0f && accumulator.x == 2.5f && accumulator.y == 0.5f);
}

TEST(QuaternionMath, DualQuaternionMatchesGlm) {
    RandomInputs in;
    for (int i = 0; i < Cases; ++i) {
        const Quaternion q = randomRotation(in);
        const Vector3 t = in.vector(-3.0f, 3.0f);
        DualQuaternion out;
        makeDualQuaternion(t, out, q);
        const glm::tdualquat<f64> expected(glm::dquat(toGlm(q)), glm::dvec3(t.x, t.y, t.z));
        // The real part is the rotation itself and must be an exact copy. The dual part is half
        // the product of the translation and the rotation, so it is rounded and gets a tolerance.
        EXPECT_EQ(0, std::memcmp(&out.real, &q, sizeof q));
        EXPECT_TRUE(quaternionNear(out.dual, expected.dual, 1e-6));
    }
}

} // namespace
