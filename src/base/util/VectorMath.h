#pragma once

#include "base/util/MathTypes.h"
#include "base/util/ReciprocalSqrt.h"

// Component-wise helpers used throughout the math code. Each rounds to float per
// operation, in the order written, so callers get reproducible results.
inline Vector3 operator+(const Vector3& a, const Vector3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vector3 operator-(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vector3 operator*(const Vector3& v, f32 s) {
    return {v.x * s, v.y * s, v.z * s};
}
inline f32 dotProduct(const Vector3& a, const Vector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vector3 crossProduct(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

f32 lengthSquared(const Vector3& v);
// v × fastReciprocalSqrt(v·v); a zero vector stays zero.
// Inline, so that loops of normals keep their values in registers.
inline void normalizeVector3(Vector3& v) {
    v = v * fastReciprocalSqrt(dotProduct(v, v));
}
void setVectorLength(Vector3& v, f32 length);
// Spherical interpolation of two unit vectors; t ≤ 0 gives a, t ≥ 1 gives b. Nearly equal
// vectors are blended linearly (not renormalised). out may be a or b.
void slerpVector3(Vector3& out, const Vector3& a, const Vector3& b, f32 t);

f32 absFloat(f32 x);
f32 atan2Float(f32 y, f32 x);
// True when n, read as a signed value, is at least 1 and has a single bit set.
bool isPowerOfTwo(u32 n);
