/*
 * Evaluates a uniform cubic B-spline by arc length, so equal steps of t cover nearly equal
 * distances. Construction fills the padding points and measures the segments into chord-length
 * tables; evaluate turns t into a distance, finds its segment, inverts that segment's table and
 * blends four neighbouring points. Padding and tables must be rebuilt after the points change.
 */
#include "base/scene/CubicSpline.h"

#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>

CubicSpline::CubicSpline(bool closed, u32 count, const Vector3* points)
    : Spline(closed ? 1 : 0, points, count, 1, 2) {
    recomputeParameterization();
}

// The weights sum to 1; at u = 0 they are 1/6, 4/6, 1/6 and 0, so inner points attract the curve
// without lying on it.
Vector3 CubicSpline::evaluateSegment(u32 j, f32 u) const {
    const f32 u2 = u * u;
    const f32 u3 = u2 * u;
    const f32 v = 1.0f - u;
    const f32 w0 = v * v * v / 6.0f;
    const f32 w1 = (3.0f * u3 - 6.0f * u2 + 4.0f) / 6.0f;
    const f32 w2 = (-3.0f * u3 + 3.0f * u2 + 3.0f * u + 1.0f) / 6.0f;
    const f32 w3 = u3 / 6.0f;
    return points[j] * w0 + points[j + 1] * w1 + points[j + 2] * w2 + points[j + 3] * w3;
}

f32 CubicSpline::measureSegment(u32 j) {
    f32* const table = &segmentLengthTables[static_cast<size_t>(j) * TableSize];
    Vector3 a = evaluateSegment(j, 0.0f);
    f32 run = 0.0f;
    table[0] = 0.0f;
    for (u32 k = 1; k <= ChordsPerSegment; ++k) {
        const Vector3 b = evaluateSegment(j, static_cast<f32>(k) * 0.03125f);
        run += pointDistance(b, a);
        table[k] = run;
        a = b;
    }
    return run;
}

void CubicSpline::recomputeParameterization() {
    const u32 n = pointCount;
    Vector3* const q = points.data();
    if (n < 2) {
        q[0] = q[n + 1] = q[n + 2] = Vector3{0.0f, 0.0f, 0.0f};
    } else if (closed != 0) {
        q[0] = q[n];
        q[n + 1] = q[1];
        q[n + 2] = q[2];
    } else {
        // Mirrored neighbours put the open curve's ends on its outer points: at u = 0, (2·q1 − q2
        // + 4·q1 + q2) / 6 = q1.
        q[0] = q[1] * 2.0f - q[2];
        q[n + 1] = q[n] * 2.0f - q[n - 1];
        q[n + 2] = Vector3{0.0f, 0.0f, 0.0f};
    }
    cumulativeLengths.assign(n + 1, 0.0f);
    segmentLengthTables.assign(static_cast<size_t>(n + 1) * TableSize, 0.0f);
    for (u32 i = 1; i < n; ++i)
        cumulativeLengths[i] = cumulativeLengths[i - 1] + measureSegment(i - 1);
    if (n < 2) return; // evaluates to its point: no segments, length 0
    if (closed != 0) {
        cumulativeLengths[n] = cumulativeLengths[n - 1] + measureSegment(n - 1);
        length = cumulativeLengths[n];
        knotCount = n + 1;
    } else {
        knotCount = n;
        length = cumulativeLengths[n - 1];
    }
}

f32 CubicSpline::segmentParameter(u32 j, f32 d) const {
    const f32* const table = &segmentLengthTables[static_cast<size_t>(j) * TableSize];
    u32 a = 0;
    u32 b = 1;
    // The last knot of an open curve starts no measured segment: its table is all zeros, giving
    // parameter 0, which is the last point.
    if (j < knotCount - 1) {
        a = searchAscending(table, 0, TableSize, d);
        if (a == ChordsPerSegment) return 1.0f;
        b = a + 1;
    }
    const f32 w = table[b] - table[a];
    if (w <= 0.0f) return static_cast<f32>(a) / 32.0f;
    // Linear within the chord: a = 8, lengths 2 to 4 and d = 3 give 8.5 / 32.
    return (static_cast<f32>(a) + (d - table[a]) / w) / 32.0f;
}

void CubicSpline::evaluate(f32 t, Vector3& out) const {
    if (pointCount < 2) {
        out = pointCount == 1 ? points[1] : Vector3{0.0f, 0.0f, 0.0f};
        return;
    }
    if (!(length > 0.0f)) { // every segment is a single point
        out = evaluateSegment(0, 0.0f);
        return;
    }
    t = closed != 0 ? t - std::floor(t) : std::clamp(t, 0.0f, 1.0f);
    f32 s = length * t;
    // A tiny negative t can round up to 1 above; the closing knot would read past the padding, so
    // it wraps to the start.
    if (closed != 0 && s >= length) s = 0.0f;
    const u32 lo = searchAscending(cumulativeLengths.data(), 0, knotCount, s);
    out = evaluateSegment(lo, segmentParameter(lo, s - cumulativeLengths[lo]));
}

Spline* CubicSpline::clone() const {
    // Skips the leading pad, which the constructor adds again.
    return new CubicSpline(closed != 0, pointCount, &points[leadingPadCount]);
}
