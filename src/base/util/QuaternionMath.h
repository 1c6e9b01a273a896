#pragma once

#include "base/util/MathTypes.h"

// Multiplies all four components by fastReciprocalSqrt(w² + x² + y² + z²); a zero
// quaternion stays zero.
void normalizeQuaternion(Quaternion& q);
// (cos(angle/2), axis·sin(angle/2)/|axis|); a zero axis gives (cos(angle/2), 0, 0, 0).
void quaternionFromAxisAngle(Quaternion& out, const Vector3& axis, f32 angle);
// Writes only the 3x3 part of m.
void quaternionToMatrix(Matrix4& m, const Quaternion& q);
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
