/*
 * Implements the axis-aligned box among the bounding volumes, storing its two extreme corners and
 * deriving the centre from them. Growing operations widen both corners axis by axis, starting from
 * an inverted box that the first point replaces. Mixed tests branch on the other volume's kind:
 * boxes are cast and compared by corners, spheres are read through the shared centre and radius.
 * Code that changes the corners has to refresh the centre afterwards, since the culling test reads
 * it.
 */
#include "base/geometry/BoundingAxisAlignedBox.h"

#include "base/geometry/BoundingSphere.h"
#include "base/geometry/CullingBody.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

#include <cmath>
#include <limits>

namespace {

// An inverted pair of this size makes the first included point set both corners, and because min +
// max is 0 the centre of an empty box is the origin.
constexpr f32 emptyExtent = 1e33f;
constexpr f32 onPlaneTolerance = 1e-5f;
constexpr f32 onFaceTolerance = 0.00015f;

// Per axis: grow max to hi, then min to lo (old values kept on equality).
void growAxis(f32& boxMin, f32& boxMax, f32 lo, f32 hi) {
    if (hi > boxMax) boxMax = hi;
    if (lo < boxMin) boxMin = lo;
}

void growBox(Vector3& boxMin, Vector3& boxMax, const Vector3& lo, const Vector3& hi) {
    growAxis(boxMin.x, boxMax.x, lo.x, hi.x);
    growAxis(boxMin.y, boxMax.y, lo.y, hi.y);
    growAxis(boxMin.z, boxMax.z, lo.z, hi.z);
}

// The six face planes with normals pointing inwards: +x, −x, +y, −y, +z, −z.
void getInwardPlanes(const BoundingAxisAlignedBox& box, Plane planes[6]) {
    // The signs make a point inside give a positive distance: with min.x = 2 the plane is (1, 0,
    // 0, -2), and x = 5 yields 3.
    planes[0] = {1.0f, 0.0f, 0.0f, -box.min.x};
    planes[1] = {-1.0f, 0.0f, 0.0f, box.max.x};
    planes[2] = {0.0f, 1.0f, 0.0f, -box.min.y};
    planes[3] = {0.0f, -1.0f, 0.0f, box.max.y};
    planes[4] = {0.0f, 0.0f, 1.0f, -box.min.z};
    planes[5] = {0.0f, 0.0f, -1.0f, box.max.z};
}

f32 planeDistance(const Plane& plane, const Vector3& p) {
    return plane.nx * p.x + plane.ny * p.y + plane.nz * p.z + plane.d;
}

// Whether p lies on face i: on the inner side of every other face, within the tolerance.
bool isOnFace(const Plane planes[6], u32 i, const Vector3& p) {
    // Face i itself is skipped because p was computed to lie on it; the slack lets a ray through
    // an edge or corner count despite rounding.
    for (u32 j = 0; j < 6; ++j) {
        if (j != i && !(planeDistance(planes[j], p) + onFaceTolerance >= 0.0f)) return false;
    }
    return true;
}

// Sphere-box overlap contribution of one axis; false when the sphere lies beyond the slab.
bool addAxisDistance(f32 c, f32 lo, f32 hi, f32 r, f32& sum) {
    // Only the overshoot past the slab counts, and a centre within it adds nothing. For hi = 3 and
    // c = 5, r = 1 rejects at once, while r = 3 adds 4 to sum.
    if (c < lo) {
        if (c - lo < -r) return false;
        sum += (c - lo) * (c - lo);
    } else if (c > hi) {
        if (c - hi > r) return false;
        sum += (c - hi) * (c - hi);
    }
    return true;
}

} // namespace

BoundingAxisAlignedBox::BoundingAxisAlignedBox() : BoundingVolume(BoundingVolumeKindBox) {
    makeEmpty();
}

BoundingAxisAlignedBox::BoundingAxisAlignedBox(const Vector3& minimum, const Vector3& maximum)
    : BoundingVolume(BoundingVolumeKindBox), min(minimum), max(maximum) {
    refreshCentre();
}

BoundingAxisAlignedBox::BoundingAxisAlignedBox(const std::vector<BoundingAxisAlignedBox>& boxes)
    : BoundingAxisAlignedBox() {
    for (const BoundingAxisAlignedBox& box : boxes) {
        includePoint(box.min);
        includePoint(box.max);
    }
}

void BoundingAxisAlignedBox::refreshCentre() {
    centre = {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f, (min.z + max.z) * 0.5f};
    radius = 0.0f;
}

void BoundingAxisAlignedBox::copyFrom(const BoundingVolume& other) {
    if (other.kind == BoundingVolumeKindSphere) {
        const Vector3 r{other.radius, other.radius, other.radius};
        min = other.centre - r;
        max = other.centre + r;
    } else if (other.kind == BoundingVolumeKindBox) {
        const auto& box = static_cast<const BoundingAxisAlignedBox&>(other);
        min = box.min;
        max = box.max;
    }
    refreshCentre();
}

void BoundingAxisAlignedBox::makeEmpty() {
    min = {emptyExtent, emptyExtent, emptyExtent};
    max = {-emptyExtent, -emptyExtent, -emptyExtent};
    refreshCentre();
}

void BoundingAxisAlignedBox::merge(const BoundingVolume& other, const Matrix4* transform) {
    if (other.kind == BoundingVolumeKindSphere) {
        BoundingSphere sphere(other.centre, other.radius);
        if (transform) sphere.transform(*transform);
        const Vector3 r{sphere.radius, sphere.radius, sphere.radius};
        growBox(min, max, sphere.centre - r, sphere.centre + r);
    } else if (other.kind == BoundingVolumeKindBox) {
        const auto& box = static_cast<const BoundingAxisAlignedBox&>(other);
        // An empty box takes the plain branch: its inverted corners leave growBox without effect,
        // whereas transforming them would produce a huge box that is no longer empty.
        if (transform && !box.isEmpty()) {
            // All eight corners: two opposite corners do not bound a rotated box.
            BoundingAxisAlignedBox moved(box.min, box.max);
            moved.transform(*transform);
            growBox(min, max, moved.min, moved.max);
        } else {
            growBox(min, max, box.min, box.max);
        }
    }
    refreshCentre();
}

bool BoundingAxisAlignedBox::intersects(const BoundingVolume& other) const {
    if (other.kind == BoundingVolumeKindBox) {
        const auto& box = static_cast<const BoundingAxisAlignedBox&>(other);
        return !(box.min.x > max.x || box.max.x < min.x || box.min.y > max.y || box.max.y < min.y ||
                 box.min.z > max.z || box.max.z < min.z);
    }
    if (other.kind != BoundingVolumeKindSphere) return false;
    const Vector3& c = other.centre;
    const f32 r = other.radius;
    f32 sum = 0.0f;
    // Passing each axis is not enough near a corner: for a box from 0 to 1 and a sphere at (2, 2,
    // 0.5) with r = 1.2, sum is 2 but r * r is 1.44, so they do not meet.
    return addAxisDistance(c.x, min.x, max.x, r, sum) &&
           addAxisDistance(c.y, min.y, max.y, r, sum) &&
           addAxisDistance(c.z, min.z, max.z, r, sum) && sum <= r * r;
}

bool BoundingAxisAlignedBox::testCullingBody(const CullingBody& body) const {
    if (isEmpty()) return false;
    const Vector3 halfExtents = (max - min) * 0.5f;
    return body.intersectsBox(centre, halfExtents);
}

bool BoundingAxisAlignedBox::intersectsRay(const Vector3& origin, const Vector3& direction) const {
    f32 distance;
    return intersectRay(origin, direction, &distance);
}

bool BoundingAxisAlignedBox::intersectRay(const Vector3& origin, const Vector3& direction,
                                          f32* distance) const {
    Plane planes[6];
    getInwardPlanes(*this, planes);
    f32 nearest = std::numeric_limits<f32>::infinity();
    bool hit = false;
    // Each face is tried from both sides, so an origin inside the box hits the face where the ray
    // leaves. For a box from 0 to 2 on every axis, origin (1, 1, 1) and direction +x, plane 0
    // gives t = -1 and is skipped, while plane 1 gives t = 1.
    for (u32 i = 0; i < 6; ++i) {
        const f32 s = planeDistance(planes[i], origin);
        f32 t = 0.0f;
        // An origin practically on the plane keeps t = 0, which avoids a tiny negative t that the
        // check below would reject.
        if (std::fabs(s) >= onPlaneTolerance) {
            const f32 slope = planes[i].nx * direction.x + planes[i].ny * direction.y +
                              planes[i].nz * direction.z;
            if (slope == 0.0f) continue;
            t = -s / slope;
            // The negated comparison also drops NaN; a face no nearer than the best hit needs no
            // further test.
            if (!(t >= 0.0f) || t >= nearest) continue;
        }
        if (isOnFace(planes, i, origin + direction * t)) {
            nearest = t;
            hit = true;
        }
    }
    *distance = nearest;
    return hit;
}

bool BoundingAxisAlignedBox::containsPoint(const Vector3& p) const {
    return p.x >= min.x && p.x <= max.x && p.y >= min.y && p.y <= max.y && p.z >= min.z &&
           p.z <= max.z;
}

void BoundingAxisAlignedBox::transform(const Matrix4& m) {
    Vector3 corners[8];
    // The corners must be read before makeEmpty overwrites them. The result encloses the moved box
    // but can be larger: a unit square turned by 45 degrees gets sides of about 1.414, so repeated
    // rotations may keep growing it.
    getCorners(corners);
    makeEmpty();
    for (const Vector3& corner : corners) {
        Vector3 moved;
        transformPoint(corner, moved, m);
        includePoint(moved);
    }
}

BoundingVolume* BoundingAxisAlignedBox::clone() const {
    return new BoundingAxisAlignedBox(min, max);
}

void BoundingAxisAlignedBox::includePoint(const Vector3& p) {
    growBox(min, max, p, p);
    refreshCentre();
}

void BoundingAxisAlignedBox::getCorners(Vector3 corners[8]) const {
    corners[0] = min;
    corners[1] = max;
    corners[2] = {max.x, min.y, min.z};
    corners[3] = {min.x, max.y, min.z};
    corners[4] = {min.x, min.y, max.z};
    corners[5] = {max.x, max.y, min.z};
    corners[6] = {max.x, min.y, max.z};
    corners[7] = {min.x, max.y, max.z};
}

void computeTransformedBox(const Matrix4& m, const BoundingVolume& v, BoundingAxisAlignedBox& out) {
    if (v.kind == BoundingVolumeKindSphere) {
        BoundingSphere sphere(v.centre, v.radius);
        sphere.transform(m);
        const Vector3 r{sphere.radius, sphere.radius, sphere.radius};
        out = BoundingAxisAlignedBox(sphere.centre - r, sphere.centre + r);
    } else if (v.kind == BoundingVolumeKindBox) {
        const auto& box = static_cast<const BoundingAxisAlignedBox&>(v);
        out.copyFrom(box);
        out.transform(m);
    }
}
