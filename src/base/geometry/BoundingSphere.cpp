/*
 * Implements the sphere volume: merging, culling, ray and point tests on a centre and radius.
 * Direct and transformed merges both end in mergeSphere, and both ray tests share one
 * discriminant, whose sign decides the hit. Overlap with a box is handed to the box, while merging
 * or copying a box leaves the sphere unchanged.
 */
#include "base/geometry/BoundingSphere.h"

#include "base/geometry/BoundingAxisAlignedBox.h"
#include "base/geometry/CullingBody.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <cmath>
#include <limits>

namespace {

// b and c of the ray equation t² + 2bt + c = 0 reduced to b and the discriminant b² − c.
f32 rayDiscriminant(const BoundingSphere& s, const Vector3& origin, const Vector3& direction,
                    f32& b) {
    // The equation has no factor before t² only because direction has unit length. For radius 1 at
    // the origin and a ray from (-3, 0, 0) along +x, b = -3 and c = 8, so the discriminant is 1
    // and the entry distance 3 - 1 = 2.
    const Vector3 d = origin - s.centre;
    b = dotProduct(d, direction);
    return b * b - (lengthSquared(d) - s.radius * s.radius);
}

} // namespace

void BoundingSphere::copyFrom(const BoundingVolume& other) {
    if (other.kind != BoundingVolumeKindSphere) return;
    centre = other.centre;
    radius = other.radius;
}

void BoundingSphere::makeEmpty() {
    centre = {0.0f, 0.0f, 0.0f};
    radius = 0.0f;
}

void BoundingSphere::merge(const BoundingVolume& other, const Matrix4* transform) {
    if (other.kind != BoundingVolumeKindSphere) return;
    if (!transform) {
        mergeSphere(other.centre, other.radius);
        return;
    }
    Vector3 c;
    transformPoint(other.centre, c, *transform);
    mergeSphere(c, transformRadius(*transform, other.radius));
}

void BoundingSphere::mergeSphere(const Vector3& otherCentre, f32 otherRadius) {
    if (radius == 0.0f) {
        centre = otherCentre;
        radius = otherRadius;
        return;
    }
    const Vector3 d = centre - otherCentre;
    const f32 distanceSquared = lengthSquared(d);
    const f32 dr = radius - otherRadius;
    // True when one sphere contains the other. It also catches equal centres, so distance is above
    // 0 in the division below.
    if (distanceSquared <= dr * dr) {
        if (dr < 0.0f) {
            centre = otherCentre;
            radius = otherRadius;
        }
        return;
    }
    const f32 distance = std::sqrt(distanceSquared);
    // k places the new centre on the line through both. Radius 2 at x = 10 and radius 1 at x = 0
    // give k = 11 / 20 = 0.55, centre 5.5 and radius 6.5, spanning -1 to 12.
    const f32 k = (distance + radius - otherRadius) / (2.0f * distance);
    centre = otherCentre + d * k;
    radius = (distance + radius + otherRadius) * 0.5f;
}

bool BoundingSphere::intersects(const BoundingVolume& other) const {
    if (other.kind == BoundingVolumeKindBox) return other.intersects(*this);
    if (other.kind != BoundingVolumeKindSphere) return false;
    const f32 r = radius + other.radius;
    return lengthSquared(centre - other.centre) <= r * r;
}

bool BoundingSphere::testCullingBody(const CullingBody& body) const {
    return body.intersectsSphere(centre, radius);
}

bool BoundingSphere::intersectsRay(const Vector3& origin, const Vector3& direction) const {
    f32 b;
    return rayDiscriminant(*this, origin, direction, b) >= 0.0f;
}

bool BoundingSphere::intersectRay(const Vector3& origin, const Vector3& direction,
                                  f32* distance) const {
    f32 b;
    const f32 disc = rayDiscriminant(*this, origin, direction, b);
    if (disc < 0.0f) {
        *distance = std::numeric_limits<f32>::infinity();
        return false;
    }
    *distance = -b - std::sqrt(disc);
    return true;
}

bool BoundingSphere::containsPoint(const Vector3& point) const {
    return lengthSquared(point - centre) <= radius * radius;
}

void BoundingSphere::transform(const Matrix4& m) {
    // The copy gives transformPoint separate vectors for input and output.
    const Vector3 c = centre;
    transformPoint(c, centre, m);
    radius = transformRadius(m, radius);
}

BoundingVolume* BoundingSphere::clone() const {
    return new BoundingSphere(centre, radius);
}
