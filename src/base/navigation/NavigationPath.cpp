/*
 * Turns the result of a path query into a polyline and answers questions about its direction,
 * orientation and steepness. buildFromMeshPath supplies the spline that the other functions
 * sample; they only read it.
 */
#include "base/navigation/NavigationPath.h"

#include "base/navigation/NavPathRequest.h"
#include "base/navigation/NavigationMeshPath.h"
#include "base/util/MatrixMath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The sine of a slope angle, by the rule of the path query's slope filter.
f32 slopeLimit(f32 slope) {
    // The cosine of pi/2 minus the slope is its sine: a slope of 0.5236 (30 degrees) gives
    // cos(1.0472), about 0.5. The clamp at 0 holds slopes above the default maximum at 1.
    return std::cos(std::max(0.0f, NavPathRequest::DefaultMaximumSlope - slope));
}

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

} // namespace

NavigationPath::NavigationPath(const char* name, bool includeEndPoint)
    : Entity(name, true, ScriptClassId), includeEndPoint(includeEndPoint) {}

void NavigationPath::buildFromMeshPath(const NavigationMeshPath& result, NavigationPath& path) {
    path.spline.reset();
    std::vector<Vector3> points;
    // Two more than the result's points, for the requested start and end.
    points.reserve(result.points.size() + 2);
    points.push_back(result.start);
    points.insert(points.end(), result.points.begin(), result.points.end());
    if (path.includeEndPoint) points.push_back(result.end);
    path.spline = std::make_unique<LinearSpline>(points.data(), static_cast<u32>(points.size()));
}

Vector3 NavigationPath::getOrientation(const NavigationPath& path, f32 t) {
    if (path.spline == nullptr) return {0.0f, 0.0f, 0.0f};
    return Spline::getOrientation(*path.spline, t, identity(), {0.0f, 1.0f, 0.0f});
}

Vector3 NavigationPath::getDirection(const NavigationPath& path, f32 t) {
    if (path.spline == nullptr) return {0.0f, 0.0f, 0.0f};
    return Spline::getDirection(*path.spline, t, identity());
}

// Compares sines instead of angles: a segment's rise over its length is the sine of its slope, so
// a rise of 1 over a length of 2 gives 0.5 and just passes a maximum of 30 degrees, up to
// rounding.
bool NavigationPath::hasValidSlope(const NavigationPath& path, f32 minimumSlope,
                                   f32 maximumSlope) {
    const f32 lower = slopeLimit(minimumSlope);
    const f32 upper = slopeLimit(maximumSlope);
    if (path.spline == nullptr) return true;
    const LinearSpline& spline = *path.spline;
    for (u32 i = 1; i < spline.getPointCount(); ++i) {
        const Vector3& a = spline.getPoint(i - 1);
        const Vector3& b = spline.getPoint(i);
        const f32 length = pointDistance(a, b);
        // Two equal points have no slope; the ratio would be 0 / 0.
        if (length == 0.0f) continue;
        const f32 ratio = (b.y - a.y) / length;
        if (lower > ratio || ratio > upper) return false;
    }
    return true;
}
