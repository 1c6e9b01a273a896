#pragma once

#include "base/util/MathTypes.h"
#include "base/util/ReciprocalSqrt.h"

// Multiplies all four components by fastReciprocalSqrt(w² + x² + y² + z²); a zero
// quaternion stays zero.
inline void normalizeQuaternion(Quaternion& q);
// (cos(angle/2), axis·sin(angle/2)/|axis|); a zero axis gives (cos(angle/2), 0, 0, 0).
void quaternionFromAxisAngle(Quaternion& out, const Vector3& axis, f32 angle);
// Writes only the 3x3 part of m.
inline void quaternionToMatrix(Matrix4& m, const Quaternion& q);
// From the 3x3 part of a rotation matrix.
void quaternionFromMatrix(const Matrix4& m, Quaternion& out);
// Linear blend along the shorter arc, normalised. out may be a or b.
void nlerpQuaternion(Quaternion& out, const Quaternion& a, const Quaternion& b, f32 t);
// accumulator += weight·q, with q flipped onto the accumulator's hemisphere first; the
// caller normalises the sum.
void accumulateQuaternion(const Quaternion& q, Quaternion& accumulator, f32 weight);
// The rigid transform "rotate by q, then move by t": the rotation, and half the pure
// quaternion of t times the rotation.
void makeDualQuaternion(const Vector3& translation, DualQuaternion& out,
                        const Quaternion& rotation);

// The two above are inline: the character sets build a matrix per animated node per frame.

inline void normalizeQuaternion(Quaternion& q) {
    const f32 s = fastReciprocalSqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    q = {q.w * s, q.x * s, q.y * s, q.z * s};
}

inline void quaternionToMatrix(Matrix4& m, const Quaternion& q) {
    const f32 w = q.w, x = q.x, y = q.y, z = q.z;
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y + w * z);
    m[2] = 2.0f * (x * z - w * y);
    m[4] = 2.0f * (x * y - w * z);
    m[5] = 1.0f - 2.0f * (x * x + z * z);
    m[6] = 2.0f * (y * z + w * x);
    m[8] = 2.0f * (x * z + w * y);
    m[9] = 2.0f * (y * z - w * x);
    m[10] = 1.0f - 2.0f * (x * x + y * y);
}
