#include "base/scene/LinearSpline.h"

#include "base/util/VectorMath.h"

#include <algorithm>
#include <limits>

LinearSpline::LinearSpline(const Vector3* points, u32 count) : Spline(0, points, count, 0, 0) {
    recomputeParameterization();
}

void LinearSpline::recomputeParameterization() {
    cumulativeLengths.assign(pointCount, 0.0f);
    for (u32 i = 1; i < pointCount; ++i)
        cumulativeLengths[i] = cumulativeLengths[i - 1] + pointDistance(points[i - 1], points[i]);
    length = pointCount != 0 ? cumulativeLengths[pointCount - 1] : 0.0f;
}

void LinearSpline::evaluate(f32 t, Vector3& out) const {
    if (pointCount < 2) {
        out = pointCount == 1 ? points[0] : Vector3{0.0f, 0.0f, 0.0f};
        return;
    }
    const f32 s = length * std::clamp(t, 0.0f, 1.0f);
    const u32 lo = searchAscending(cumulativeLengths.data(), 0, pointCount - 1, s);
    const u32 hi = lo + 1;
    const f32 w = cumulativeLengths[hi] - cumulativeLengths[lo];
    const f32 u = w > 0.0f ? (s - cumulativeLengths[lo]) / w : 1.0f;
    out = points[lo] * (1.0f - u) + points[lo + 1] * u;
}

Spline* LinearSpline::clone() const {
    return new LinearSpline(points.data(), pointCount);
}

f32 LinearSpline::findClosestParameter(const Vector3& position) const {
    if (pointCount < 2 || !(length > 0.0f)) return 0.0f;
    f32 best = std::numeric_limits<f32>::max();
    f32 result = 0.0f;
    for (u32 i = 1; i < pointCount; ++i) {
        const Vector3& a = points[i - 1];
        const Vector3& b = points[i];
        const f32 ca = cumulativeLengths[i - 1];
        const f32 cb = cumulativeLengths[i];
        f32 distance;
        f32 parameter;
        if (ca == cb) {
            distance = lengthSquared(position - a);
            parameter = cb / length;
        } else {
            const f32 l = pointDistance(b, a);
            const Vector3 ab = b - a;
            const Vector3 dir{ab.x / l, ab.y / l, ab.z / l};
            const f32 p = dotProduct(dir, position - a);
            const f32 u = p / l;
            if (u < 0.0f) {
                distance = lengthSquared(position - a);
                parameter = ca / length;
            } else if (u > 1.0f) {
                distance = lengthSquared(position - b);
                parameter = cb / length;
            } else {
                distance = lengthSquared(position - (a + dir * p));
                parameter = ((1.0f - u) * ca + u * cb) / length;
            }
        }
        if (distance < best) {
            best = distance;
            result = parameter;
        }
    }
    return result;
}
