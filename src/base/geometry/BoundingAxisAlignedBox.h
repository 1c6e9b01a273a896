#pragma once

#include "base/geometry/BoundingVolume.h"

#include <vector>

// An axis-aligned box. Empty: min = (1e33, 1e33, 1e33), max = (−1e33, −1e33, −1e33).
// Corners are numbered 0 min, 1 max, 2 (max.x, min.y, min.z), 3 (min.x, max.y, min.z),
// 4 (min.x, min.y, max.z), 5 (max.x, max.y, min.z), 6 (max.x, min.y, max.z),
// 7 (min.x, max.y, max.z).
class BoundingAxisAlignedBox : public BoundingVolume {
public:
    BoundingAxisAlignedBox();
    BoundingAxisAlignedBox(const Vector3& minimum, const Vector3& maximum);
    explicit BoundingAxisAlignedBox(const std::vector<BoundingAxisAlignedBox>& boxes);

    void copyFrom(const BoundingVolume& other) override;
    void makeEmpty() override;
    void merge(const BoundingVolume& other, const Matrix4* transform) override;
    bool intersects(const BoundingVolume& other) const override;
    bool testCullingBody(const CullingBody& body) const override;
    bool intersectsRay(const Vector3& origin, const Vector3& direction) const override;
    // The nearest face hit at or ahead of the origin; a miss gives +infinity.
    bool intersectRay(const Vector3& origin, const Vector3& direction,
                      f32* distance) const override;
    bool containsPoint(const Vector3& point) const override;
    void transform(const Matrix4& m) override;
    BoundingVolume* clone() const override;

    void includePoint(const Vector3& p);
    void getCorners(Vector3 corners[8]) const;
    bool isEmpty() const { return min.x > max.x || min.y > max.y || min.z > max.z; }

    Vector3 min;
    Vector3 max;

private:
    void refreshCentre();
};

// The box enclosing v after m: a sphere's transformed centre ± its transformed radius, or all
// eight transformed corners of a box. Other kinds leave out's corners as they were.
void computeTransformedBox(const Matrix4& m, const BoundingVolume& v, BoundingAxisAlignedBox& out);
