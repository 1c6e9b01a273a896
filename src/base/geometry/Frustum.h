#pragma once

#include "base/geometry/CullingBody.h"

class NPlaneFrustum;

// The six-plane view frustum: planes in the order right, left, bottom, top, far, near.
class Frustum : public CullingBody {
public:
    enum PlaneIndex : u32 { Right, Left, Bottom, Top, Far, Near };

    Frustum() = default;
    explicit Frustum(const Matrix4& viewProjection) { setFromMatrix(viewProjection); }

    // Extracts the planes of a clip space whose depth runs from −w to w.
    void setFromMatrix(const Matrix4& viewProjection);

    bool containsPoint(const Vector3& point) const override;
    bool intersectsSphere(const Vector3& centre, f32 radius) const override;
    bool intersectsBox(const Vector3& centre, const Vector3& halfExtents) const override;

    // Fills out with the convex hull of this frustum and its copy moved by sweep: the region
    // whose objects can cast shadows into the frustum along sweep.
    void buildSweptVolume(NPlaneFrustum& out, const Vector3& sweep) const;

    Plane planes[6] = {{0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f},
                       {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f},
                       {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}};
};
