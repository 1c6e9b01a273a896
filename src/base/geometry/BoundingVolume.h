#pragma once

#include "base/util/MathTypes.h"

class CullingBody;

enum BoundingVolumeKind : u32 { BoundingVolumeKindSphere = 0, BoundingVolumeKindBox = 1 };

// A sphere or an axis-aligned box behind one interface. A box keeps centre = (min + max) / 2
// and radius = 0 at all times, so callers may read the centre of either kind.
class BoundingVolume {
public:
    virtual ~BoundingVolume() = default;

    virtual void copyFrom(const BoundingVolume& other) = 0;
    virtual void makeEmpty() = 0;
    // Grows this volume to enclose other, first carried by transform when one is given.
    virtual void merge(const BoundingVolume& other, const Matrix4* transform) = 0;
    virtual bool intersects(const BoundingVolume& other) const = 0;
    virtual bool testCullingBody(const CullingBody& body) const = 0;
    virtual bool intersectsRay(const Vector3& origin, const Vector3& direction) const = 0;
    // direction must have unit length; distance is the ray parameter of the hit.
    virtual bool intersectRay(const Vector3& origin, const Vector3& direction,
                              f32* distance) const = 0;
    virtual bool containsPoint(const Vector3& point) const = 0;
    virtual void transform(const Matrix4& m) = 0;
    // A new volume of the same kind and values, owned by the caller.
    virtual BoundingVolume* clone() const = 0;

    u32 kind;
    Vector3 centre{0.0f, 0.0f, 0.0f};
    f32 radius = 0.0f;

protected:
    explicit BoundingVolume(BoundingVolumeKind k) : kind(k) {}
    BoundingVolume(const BoundingVolume&) = default;
    BoundingVolume& operator=(const BoundingVolume&) = default;
};

// |r| times the longest of the three basis columns of m (translation ignored).
f32 transformRadius(const Matrix4& m, f32 r);
