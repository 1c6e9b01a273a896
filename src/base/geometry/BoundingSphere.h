#pragma once

#include "base/geometry/BoundingVolume.h"

// A sphere; radius 0 counts as empty when something is merged into it.
class BoundingSphere : public BoundingVolume {
public:
    BoundingSphere() : BoundingVolume(BoundingVolumeKindSphere) {}
    BoundingSphere(const Vector3& c, f32 r) : BoundingVolume(BoundingVolumeKindSphere) {
        centre = c;
        radius = r;
    }

    void copyFrom(const BoundingVolume& other) override;
    void makeEmpty() override;
    // Only spheres are merged; other kinds are ignored.
    void merge(const BoundingVolume& other, const Matrix4* transform) override;
    bool intersects(const BoundingVolume& other) const override;
    bool testCullingBody(const CullingBody& body) const override;
    // Tests the whole line, so a sphere behind the origin also counts.
    bool intersectsRay(const Vector3& origin, const Vector3& direction) const override;
    // A miss gives +infinity; an origin inside or beyond the sphere a negative distance.
    bool intersectRay(const Vector3& origin, const Vector3& direction,
                      f32* distance) const override;
    bool containsPoint(const Vector3& point) const override;
    void transform(const Matrix4& m) override;
    BoundingVolume* clone() const override;

    // Grows the sphere to the smallest one enclosing both spheres.
    void mergeSphere(const Vector3& otherCentre, f32 otherRadius);
};
