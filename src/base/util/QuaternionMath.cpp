/*
 * Builds, blends and sums rotations held as quaternions with w first. Since q and -q are the same
 * rotation, both blending functions check the sign of dot4 before they add. nlerpQuaternion
 * normalises its result at once, while accumulateQuaternion leaves the sum as it is so that more
 * terms can follow.
 */
#include "base/util/QuaternionMath.h"

#include "base/util/ReciprocalSqrt.h"
#include "base/util/VectorMath.h"

#include <cmath>

namespace {

f32 dot4(const Quaternion& a, const Quaternion& b) {
    return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
}

} // namespace

void quaternionFromAxisAngle(Quaternion& out, const Vector3& axis, f32 angle) {
    const f32 half = angle * 0.5f;
    const f32 s = std::sin(half) * fastReciprocalSqrt(dotProduct(axis, axis));
    out = {std::cos(half), axis.x * s, axis.y * s, axis.z * s};
}

void quaternionFromMatrix(const Matrix4& m, Quaternion& out) {
    const f32 trace = m[0] + m[5] + m[10];
    // For a rotation, trace + 1 is 4w², so s is 2w and at least 1 here, and each difference over
    // 4w gives a component. The identity has trace 3: s = 2, w = 1, the rest 0.
    if (trace >= 0.0f) {
        const f32 s = std::sqrt(trace + 1.0f);
        const f32 f = 0.5f / s;
        out = {0.5f * s, (m[6] - m[9]) * f, (m[8] - m[2]) * f, (m[1] - m[4]) * f};
        return;
    }
    // w is too small to divide by here, so the largest of x, y and z takes its place, found by the
    // largest diagonal entry. A half turn about x has the diagonal 1, -1, -1, which gives s = 2
    // and x = 1.
    u32 largest = m[0] >= m[5] ? 0 : 1;
    if (m[5 * largest] < m[10]) largest = 2;
    if (largest == 0) {
        const f32 s = std::sqrt(m[0] - (m[10] + m[5]) + 1.0f);
        const f32 f = 0.5f / s;
        out = {(m[6] - m[9]) * f, 0.5f * s, (m[4] + m[1]) * f, (m[8] + m[2]) * f};
    } else if (largest == 1) {
        const f32 s = std::sqrt(m[5] - (m[0] + m[10]) + 1.0f);
        const f32 f = 0.5f / s;
        out = {(m[8] - m[2]) * f, (m[4] + m[1]) * f, 0.5f * s, (m[9] + m[6]) * f};
    } else {
        const f32 s = std::sqrt(m[10] - (m[0] + m[5]) + 1.0f);
        const f32 f = 0.5f / s;
        out = {(m[1] - m[4]) * f, (m[8] + m[2]) * f, (m[9] + m[6]) * f, 0.5f * s};
    }
}

void nlerpQuaternion(Quaternion& out, const Quaternion& a, const Quaternion& b, f32 t) {
    const f32 sign = dot4(a, b) < 0.0f ? -1.0f : 1.0f;
    // b·sign − a, the step towards b along the shorter arc.
    Quaternion r = {sign * b.w - a.w, sign * b.x - a.x, sign * b.y - a.y, sign * b.z - a.z};
    r = {a.w + t * r.w, a.x + t * r.x, a.y + t * r.y, a.z + t * r.z};
    normalizeQuaternion(r);
    out = r;
}

void accumulateQuaternion(const Quaternion& q, Quaternion& accumulator, f32 weight) {
    // A zero accumulator gives dot 0, so the first q goes in unflipped; later signs follow the
    // running sum.
    const f32 w = dot4(q, accumulator) < 0.0f ? -weight : weight;
    accumulator.w += w * q.w;
    accumulator.x += w * q.x;
    accumulator.y += w * q.y;
    accumulator.z += w * q.z;
}

void makeDualQuaternion(const Vector3& translation, DualQuaternion& out,
                        const Quaternion& rotation) {
    const Vector3 v = {rotation.x, rotation.y, rotation.z};
    // Vector part of the product (0, translation) · rotation; swapping the cross product's
    // operands would put the move before the rotation.
    const Vector3 d = (translation * rotation.w + crossProduct(translation, v)) * 0.5f;
    out = {rotation, {-0.5f * dotProduct(translation, v), d.x, d.y, d.z}};
}
