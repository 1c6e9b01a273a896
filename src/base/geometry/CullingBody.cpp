/*
 * Tests points, spheres and boxes against planes one at a time; a shape is rejected once it lies
 * wholly on the outer side of a single plane, where touching counts as outside.
 */
#include "base/geometry/CullingBody.h"

#include <cmath>

namespace {

f32 signedDistance(const Plane& p, const Vector3& v) {
    return p.nx * v.x + p.ny * v.y + p.nz * v.z + p.d;
}

} // namespace

bool planesContainPoint(const Plane* planes, u32 count, const Vector3& point) {
    for (u32 i = 0; i < count; ++i) {
        if (signedDistance(planes[i], point) <= 0.0f) return false;
    }
    return true;
}

bool planesIntersectSphere(const Plane* planes, u32 count, const Vector3& centre, f32 radius) {
    for (u32 i = 0; i < count; ++i) {
        if (signedDistance(planes[i], centre) <= -radius) return false;
    }
    return true;
}

bool planesIntersectBox(const Plane* planes, u32 count, const Vector3& centre,
                        const Vector3& halfExtents) {
    for (u32 i = 0; i < count; ++i) {
        const Plane& p = planes[i];
        // reach is the box's half width along the normal: (0.6, 0.8, 0) with half extents (1, 2,
        // 5) gives 2.2, so a centre at distance -2 still passes.
        const f32 reach = std::fabs(p.nx) * halfExtents.x + std::fabs(p.ny) * halfExtents.y +
                          std::fabs(p.nz) * halfExtents.z;
        if (signedDistance(p, centre) + reach <= 0.0f) return false;
    }
    return true;
}
