/*
 * Evaluates a polyline by arc length and finds the parameter of its point nearest to a position.
 * recomputeParameterization prepares what both queries read and has to run again whenever the
 * points change: the cumulative lengths, the total length, the largest coordinate and the tree of
 * segment bounds. evaluate looks up a segment in the cumulative lengths, while
 * findClosestParameter descends the tree through findNearest, whose leaves pass their segments to
 * offerSegment.
 */
#include "base/scene/LinearSpline.h"

#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr u32 LeafSegments = 4;
// The bounds are widened by this fraction of the coordinates' magnitude, far more than
// the rounding of a segment's distance, so a skipped run never holds a nearer segment.
constexpr f32 BoundsMargin = 1e-5f;

f32 largestMagnitude(const Vector3& v) {
    return std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
}

// How far c lies outside [lo - margin, hi + margin]; 0 inside, and for NaN.
f32 gap(f32 c, f32 lo, f32 hi, f32 margin) {
    const f32 below = (lo - margin) - c;
    const f32 above = c - (hi + margin);
    return below > 0.0f ? below : above > 0.0f ? above : 0.0f;
}

} // namespace

// The best candidate so far. Segments are numbered from 1, so segment 0 means that none has been
// accepted; parameter 0 is then the result.
struct LinearSpline::Nearest {
    f32 distance = std::numeric_limits<f32>::max(); // squared
    u32 segment = 0;
    f32 parameter = 0.0f;
};

LinearSpline::LinearSpline(const Vector3* points, u32 count) : Spline(0, points, count, 0, 0) {
    recomputeParameterization();
}

void LinearSpline::recomputeParameterization() {
    // Entry i is the path length from point 0 to point i: points at x = 0, 3 and 7 give 0, 3 and
    // 7.
    cumulativeLengths.assign(pointCount, 0.0f);
    for (u32 i = 1; i < pointCount; ++i)
        cumulativeLengths[i] = cumulativeLengths[i - 1] + pointDistance(points[i - 1], points[i]);
    length = pointCount != 0 ? cumulativeLengths[pointCount - 1] : 0.0f;
    largestCoordinate = 0.0f;
    for (u32 i = 0; i < pointCount; ++i)
        largestCoordinate = std::max(largestCoordinate, largestMagnitude(points[i]));
    segmentBounds.clear();
    if (pointCount >= 2) buildSegmentBounds(1, pointCount);
}

// Appends the node for segments first to end - 1, then its subtrees, and returns its index. Ten
// segments split into [1, 6) and [6, 11); the first half takes nodes 1 to 3, so the root's
// secondChild is 4. Halving keeps the recursion shallow.
u32 LinearSpline::buildSegmentBounds(u32 first, u32 end) {
    const u32 node = static_cast<u32>(segmentBounds.size());
    // Segment first starts at point first - 1, so the box begins there and a leaf only has to add
    // the end points.
    segmentBounds.push_back({points[first - 1], points[first - 1], first, end, 0});
    if (end - first <= LeafSegments) {
        for (u32 i = first; i < end; ++i) {
            SegmentBounds& bounds = segmentBounds[node];
            bounds.min = {std::min(bounds.min.x, points[i].x), std::min(bounds.min.y, points[i].y),
                          std::min(bounds.min.z, points[i].z)};
            bounds.max = {std::max(bounds.max.x, points[i].x), std::max(bounds.max.y, points[i].y),
                          std::max(bounds.max.z, points[i].z)};
        }
        return node;
    }
    const u32 middle = first + (end - first) / 2;
    buildSegmentBounds(first, middle);
    const u32 second = buildSegmentBounds(middle, end);
    // These references are taken only after both recursive calls, because their push_back can
    // reallocate the vector.
    const SegmentBounds& a = segmentBounds[node + 1];
    const SegmentBounds& b = segmentBounds[second];
    SegmentBounds& bounds = segmentBounds[node];
    bounds.min = {std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)};
    bounds.max = {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)};
    bounds.secondChild = second;
    return node;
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
    // A segment of no length would divide by zero, so its end point is taken. With lengths 0, 3, 7
    // and t = 0.5, s is 3.5 and u is 0.5 / 4 = 0.125.
    const f32 u = w > 0.0f ? (s - cumulativeLengths[lo]) / w : 1.0f;
    out = points[lo] * (1.0f - u) + points[lo + 1] * u;
}

Spline* LinearSpline::clone() const {
    return new LinearSpline(points.data(), pointCount);
}

f32 LinearSpline::findClosestParameter(const Vector3& position) const {
    // The negated test also turns away a NaN length; offerSegment divides by length.
    if (pointCount < 2 || !(length > 0.0f)) return 0.0f;
    Nearest nearest;
    // The margin grows with the coordinates, as rounding does: 1000 for both magnitudes gives
    // about 0.02.
    findNearest(0, position, BoundsMargin * (largestCoordinate + largestMagnitude(position)), nearest);
    return nearest.parameter;
}

// Visits the nearer child first; a child whose widened bounds lie farther than the nearest
// segment so far is skipped (never when a distance is NaN).
void LinearSpline::findNearest(u32 node, const Vector3& position, f32 margin, Nearest& nearest) const {
    const SegmentBounds& bounds = segmentBounds[node];
    if (bounds.secondChild == 0) {
        for (u32 i = bounds.first; i < bounds.end; ++i) offerSegment(i, position, nearest);
        return;
    }
    u32 children[2] = {node + 1, bounds.secondChild};
    f32 distances[2];
    for (u32 k = 0; k < 2; ++k) {
        const SegmentBounds& child = segmentBounds[children[k]];
        const f32 x = gap(position.x, child.min.x, child.max.x, margin);
        const f32 y = gap(position.y, child.min.y, child.max.y, margin);
        const f32 z = gap(position.z, child.min.z, child.max.z, margin);
        // Squared, to be comparable with Nearest::distance.
        distances[k] = x * x + y * y + z * z;
    }
    if (distances[1] < distances[0]) {
        std::swap(children[0], children[1]);
        std::swap(distances[0], distances[1]);
    }
    // The second child is tested after the first has been searched, so a near hit there can rule
    // it out. Equal distances are still visited, which the tie rule in offerSegment needs.
    for (u32 k = 0; k < 2; ++k)
        if (!(distances[k] > nearest.distance)) findNearest(children[k], position, margin, nearest);
}

void LinearSpline::offerSegment(u32 segment, const Vector3& position, Nearest& nearest) const {
    const Vector3& a = points[segment - 1];
    const Vector3& b = points[segment];
    const f32 ca = cumulativeLengths[segment - 1];
    const f32 cb = cumulativeLengths[segment];
    f32 distance;
    f32 parameter;
    // Also true for a segment too short to change the running sum; it is treated as a single
    // point.
    if (ca == cb) {
        distance = lengthSquared(position - a);
        parameter = cb / length;
    } else {
        const f32 l = pointDistance(b, a);
        const Vector3 ab = b - a;
        const Vector3 dir{ab.x / l, ab.y / l, ab.z / l};
        // The distance along the segment from a to the foot of the perpendicular; outside [0, l]
        // an end point is nearest.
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
            // With ca = 3, cb = 7, u = 0.25 and length 7 this is 4 / 7, about 0.571.
            parameter = ((1.0f - u) * ca + u * cb) / length;
        }
    }
    // The earlier of equally near segments, whatever order they are visited in.
    if (distance < nearest.distance || (distance == nearest.distance && segment < nearest.segment))
        nearest = {distance, segment, parameter};
}
