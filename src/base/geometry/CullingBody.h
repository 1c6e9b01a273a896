#pragma once

#include "base/util/MathTypes.h"

// A convex region bounded by planes whose normals point inwards: p is on the inner side of
// a plane when n·p + d > 0. The tests are conservative near edges and corners.
class CullingBody {
public:
    virtual ~CullingBody() = default;

    virtual bool containsPoint(const Vector3& point) const = 0;
    virtual bool intersectsSphere(const Vector3& centre, f32 radius) const = 0;
    virtual bool intersectsBox(const Vector3& centre, const Vector3& halfExtents) const = 0;
};

// The shared plane loops of the bodies, stopping at the first plane that rejects.
bool planesContainPoint(const Plane* planes, u32 count, const Vector3& point);
bool planesIntersectSphere(const Plane* planes, u32 count, const Vector3& centre, f32 radius);
bool planesIntersectBox(const Plane* planes, u32 count, const Vector3& centre,
                        const Vector3& halfExtents);
