/*
 * Converts poses and vectors between the engine's types and Bullet's, and tests engine values for
 * NaN and infinity.
 */
#pragma once

#include "base/util/MathTypes.h"

#include <LinearMath/btTransform.h>

#include <cmath>

// Between the engine's column-major matrices and vectors and Bullet's.
inline btTransform toTransform(const Matrix4& m) {
    // Bullet's constructor takes rows, so the first row gathers m[0], m[4] and m[8]. The matrix's
    // bottom row is dropped, and any scale stays in the basis.
    const btMatrix3x3 basis(m[0], m[4], m[8], m[1], m[5], m[9], m[2], m[6], m[10]);
    return btTransform(basis, btVector3(m[12], m[13], m[14]));
}

inline Matrix4 toMatrix(const btTransform& t) {
    const btMatrix3x3& b = t.getBasis();
    const btVector3& o = t.getOrigin();
    // Written column by column, with the translation in elements 12 to 14.
    return {{b[0][0], b[1][0], b[2][0], 0.0f, b[0][1], b[1][1], b[2][1], 0.0f, b[0][2], b[1][2],
             b[2][2], 0.0f, o.x(), o.y(), o.z(), 1.0f}};
}

inline btVector3 toBt(const Vector3& v) {
    return btVector3(v.x, v.y, v.z);
}

inline Vector3 fromBt(const btVector3& v) {
    return {v.x(), v.y(), v.z()};
}

inline bool isFinite(const Vector3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

inline bool isFinite(const Matrix4& m) {
    for (f32 value : m.m)
        if (!std::isfinite(value)) return false;
    return true;
}
