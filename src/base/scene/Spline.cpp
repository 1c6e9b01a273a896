/*
 * Holds what the curve kinds share: the padded point array, a bisection helper, and directions and
 * orientations worked out from samples of the virtual evaluate. getOrientation builds on
 * getDirection and turns the resulting frame into Euler angles. The constructor leaves the pad
 * points at zero and the length at 0.
 */
#include "base/scene/Spline.h"

#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <cmath>

namespace {

bool isZero(const Vector3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// normalise(z × axis) for the first axis not parallel to z.
Vector3 sideAxis(const Vector3& z, const Vector3& up) {
    // The x and y axes cannot both be parallel to a nonzero z, so one fallback always gives a side
    // axis.
    const Vector3 candidates[] = {up, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    for (const Vector3& axis : candidates) {
        Vector3 x = crossProduct(z, axis);
        normalizeVector3(x);
        if (!isZero(x)) return x;
    }
    return {1.0f, 0.0f, 0.0f};
}

} // namespace

f32 pointDistance(const Vector3& a, const Vector3& b) {
    return std::sqrt(lengthSquared(a - b));
}

u32 searchAscending(const f32* values, u32 lo, u32 hi, f32 key) {
    // For values 0, 2, 5, 9 with lo 0, hi 3 and key 5, mid 1 and then mid 2 move lo, and the
    // result is 2.
    while (hi - lo > 1) {
        const u32 mid = (lo + hi) / 2;
        if (values[mid] <= key)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

Spline::Spline(u32 closed, const Vector3* givenPoints, u32 count, u32 leadingPad, u32 trailingPad)
    : closed(closed), points(static_cast<size_t>(leadingPad) + count + trailingPad, Vector3{}),
      leadingPadCount(leadingPad), trailingPadCount(trailingPad), pointCount(count) {
    for (u32 i = 0; i < count; ++i)
        points[leadingPad + i] = givenPoints[i];
}

Vector3 Spline::getDirection(const Spline& spline, f32 t, const Matrix4& m) {
    Vector3 d{0.0f, 0.0f, 0.0f};
    if (spline.length > 0.0f) {
        // The tangent is approximated by a chord over 0.05 units of curve length; at length 10
        // that is a step of 0.005.
        const f32 delta = 0.05f / spline.length;
        f32 t2 = t + delta;
        // At the end of an open curve the chord slides back to finish at 1, whereas a closed curve
        // hands evaluate a t above 1.
        if (!spline.isClosed() && t2 > 1.0f) {
            t = 1.0f - delta;
            t2 = 1.0f;
        }
        Vector3 a, b;
        spline.evaluate(t, a);
        spline.evaluate(t2, b);
        d = b - a;
    }
    if (isZero(d)) d = {0.0f, 0.0f, -1.0f};
    // Only the upper 3×3 part is applied, so the translation of m has no influence.
    Vector3 v{m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
              m[2] * d.x + m[6] * d.y + m[10] * d.z};
    normalizeVector3(v);
    return v;
}

Vector3 Spline::getOrientation(const Spline& spline, f32 t, const Matrix4& m, const Vector3& up) {
    Vector3 z = getDirection(spline, t, m) * -1.0f;
    if (isZero(z)) z = {0.0f, 0.0f, 1.0f};
    const Vector3 x = sideAxis(z, up);
    Vector3 y = crossProduct(z, x);
    normalizeVector3(y);
    Matrix4 r;
    setIdentityMatrix4x4(r);
    const Vector3 axes[3] = {x, y, z};
    for (u32 c = 0; c < 3; ++c) {
        r[4 * c] = axes[c].x;
        r[4 * c + 1] = axes[c].y;
        r[4 * c + 2] = axes[c].z;
    }
    Vector3 angles;
    matrixToEulerAngles(r, nullptr, angles);
    return angles;
}
