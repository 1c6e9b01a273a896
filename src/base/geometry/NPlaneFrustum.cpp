/*
 * Answers the culling queries with the shared plane tests, passing planeCount and not
 * planes.size(), because entries past the count are spare. addQuad only records a face and has no
 * effect on the queries.
 */
#include "base/geometry/NPlaneFrustum.h"

bool NPlaneFrustum::containsPoint(const Vector3& point) const {
    return planesContainPoint(planes.data(), planeCount, point);
}

bool NPlaneFrustum::intersectsSphere(const Vector3& centre, f32 radius) const {
    return planesIntersectSphere(planes.data(), planeCount, centre, radius);
}

bool NPlaneFrustum::intersectsBox(const Vector3& centre, const Vector3& halfExtents) const {
    return planesIntersectBox(planes.data(), planeCount, centre, halfExtents);
}

void NPlaneFrustum::addQuad(const Vector3& a, const Vector3& b, const Vector3& c,
                            const Vector3& d) {
    faces.push_back({a, b, c, d});
}
