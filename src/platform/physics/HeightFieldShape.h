#pragma once

#include "platform/physics/PhysicsTypes.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>

class PhysicsHeightField;

// A height field as Bullet collides it: the triangles of the cells under a box, in the
// field's own layout and diagonals (sample (r, c) at (r·rowScale, h·heightScale,
// c·columnScale)), holes left out. Rays walk the cells along the ray instead of
// gathering the triangles under its box.
class HeightFieldShape : public btConcaveShape {
public:
    struct Scale {
        f32 height;
        f32 row;
        f32 column;
    };
    struct RayHit {
        f32 fraction; // along from → to
        btVector3 normal;
        u32 triangle;
    };

    HeightFieldShape(const PhysicsHeightField& field, const Scale& scale, u16 materialHighBits,
                     u16 holeMaterial);

    void getAabb(const btTransform& t, btVector3& aabbMin, btVector3& aabbMax) const override;
    void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin,
                             const btVector3& aabbMax) const override;
    void calculateLocalInertia(btScalar mass, btVector3& inertia) const override;
    void setLocalScaling(const btVector3& scaling) override { localScaling = scaling; }
    const btVector3& getLocalScaling() const override { return localScaling; }
    const char* getName() const override { return "HeightField"; }

    // The first triangle the segment from → to (shape frame) meets.
    bool raycast(const btVector3& from, const btVector3& to, RayHit& hit) const;
    // The surface height at (x, z) of the shape frame; false outside the field or over a hole.
    bool surfaceHeight(btScalar x, btScalar z, btScalar& height) const;
    u16 getTriangleMaterial(u32 triangle) const;
    const PhysicsHeightField& getField() const { return field; }

private:
    void getTriangle(u32 triangle, btVector3 corners[3]) const;
    bool isHole(u32 triangle) const { return getTriangleMaterial(triangle) == holeMaterial; }
    bool cellCrossesRay(u32 row, u32 column, const btVector3& from, const btVector3& delta,
                        btScalar tIn, btScalar tOut) const;
    bool hitCell(u32 row, u32 column, const btVector3& from, const btVector3& to,
                 RayHit& hit) const;
    void localBounds(btVector3& low, btVector3& high) const;

    const PhysicsHeightField& field;
    Scale scale;
    u16 materialHighBits;
    u16 holeMaterial;
    btVector3 localScaling{1.0f, 1.0f, 1.0f};
};
