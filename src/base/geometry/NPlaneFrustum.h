#pragma once

#include "base/geometry/CullingBody.h"

#include <array>
#include <vector>

// A convex body of any number of planes, with its faces as quads for the shadow-map code.
// Without planes it contains everything.
class NPlaneFrustum : public CullingBody {
public:
    using Quad = std::array<Vector3, 4>;

    bool containsPoint(const Vector3& point) const override;
    bool intersectsSphere(const Vector3& centre, f32 radius) const override;
    bool intersectsBox(const Vector3& centre, const Vector3& halfExtents) const override;

    void addQuad(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& d);

    // planes.size() is the capacity; the first planeCount entries are in use.
    std::vector<Plane> planes;
    u32 planeCount = 0;
    std::vector<Quad> faces;
};
