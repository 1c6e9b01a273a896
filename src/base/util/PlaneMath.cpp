/*
 * Builds, moves and intersects planes stored as a normal and an offset d, where points p on the
 * plane satisfy n·p + d = 0. intersectRayPlane gets its parameter from rayPlaneDistance and only
 * adds the step along the ray.
 */
#include "base/util/PlaneMath.h"

#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <cmath>

namespace {

Vector3 normalOf(const Plane& p) {
    return {p.nx, p.ny, p.nz};
}

Plane makePlane(const Vector3& n, f32 d) {
    return {n.x, n.y, n.z, d};
}

} // namespace

Plane& computePlaneFromPoints(const Vector3& p0, const Vector3& p1, Plane& out, const Vector3& p2) {
    Vector3 n = crossProduct(p2 - p0, p1 - p0);
    normalizeVector3(n);
    out = makePlane(n, -dotProduct(n, p0));
    return out;
}

void transformPlane(Plane& plane, const Matrix4& m) {
    const Vector3 n = normalOf(plane);
    Vector3 movedNormal, movedPoint;
    transformDirection(n, movedNormal, m);
    normalizeVector3(movedNormal);
    // n * -d lies on the plane only if the stored normal has unit length, which callers must
    // ensure.
    transformPoint(n * -plane.d, movedPoint, m);
    plane = makePlane(movedNormal, -dotProduct(movedNormal, movedPoint));
}

bool rayPlaneDistance(const Vector3& direction, const Plane& plane, const Vector3& origin, f32& t) {
    const Vector3 n = normalOf(plane);
    const f32 denom = dotProduct(n, direction);
    if (std::fabs(denom) < 1e-4f) return false;
    // t counts in lengths of direction, which need not be normalised. For the plane y = 2, origin
    // y = 5 and direction (0, -1, 0), t = -(5 - 2) / -1 = 3.
    t = -(dotProduct(n, origin) + plane.d) / denom;
    return true;
}

bool intersectRayPlane(const Vector3& origin, const Vector3& direction, Vector3& out,
                       const Plane& plane) {
    f32 t;
    if (!rayPlaneDistance(direction, plane, origin, t)) return false;
    out = origin + direction * t;
    return true;
}

bool intersectPlanes(const Plane& a, const Plane& b, Vector3& point, Vector3& direction) {
    Vector3 dir = crossProduct(normalOf(b), normalOf(a));
    if (std::sqrt(dotProduct(dir, dir)) < 1e-6f) {
        point = direction = {0.0f, 0.0f, 0.0f};
        return false;
    }
    const f32 ax = std::fabs(dir.x), ay = std::fabs(dir.y), az = std::fabs(dir.z);
    // The largest component becomes the divisor below, which keeps it away from zero.
    u32 axis = ax >= ay ? 0 : 1;
    if ((axis == 0 ? ax : ay) < az) axis = 2;
    // The point with 0 on the dominant axis solves both plane equations (Cramer's rule).
    Vector3 p;
    if (axis == 0) {
        p = {0.0f, (a.d * b.nz - b.d * a.nz) / dir.x, (a.ny * b.d - a.d * b.ny) / dir.x};
    } else if (axis == 1) {
        // With a as z = 2 and b as x = 3, dir is (0, -1, 0) and the point is (3, 0, 2).
        p = {(b.d * a.nz - a.d * b.nz) / dir.y, 0.0f, (a.d * b.nx - a.nx * b.d) / dir.y};
    } else {
        p = {(a.d * b.ny - a.ny * b.d) / dir.z, (a.nx * b.d - a.d * b.nx) / dir.z, 0.0f};
    }
    // Normalise only now: the divisions above need the raw cross product as their determinant.
    normalizeVector3(dir);
    point = p;
    direction = dir;
    return true;
}
