#pragma once

#include <BulletCollision/CollisionDispatch/btCollisionCreateFunc.h>
#include <BulletCollision/CollisionDispatch/btConvexConcaveCollisionAlgorithm.h>

// Contacts of a convex shape with a triangle mesh or height field. Bullet's own algorithm
// finds one point per triangle and pours them all into one four-point manifold, each new
// point pushing an older one out, so that the points a body rests on change every step
// and lose their impulses and friction anchors: resting bodies sink and creep. Here each
// triangle under a hull is clipped against the hull's face that meets it, along the
// triangle's own normal, which gives the whole contact patch; the points of all triangles
// are gathered, the four that span the largest area are chosen, and only those enter the
// manifold, where they meet the same points of the step before. Shapes without face data
// take Bullet's points through the same choice.
class MeshContactAlgorithm : public btConvexConcaveCollisionAlgorithm {
public:
    MeshContactAlgorithm(const btCollisionAlgorithmConstructionInfo& ci,
                         const btCollisionObjectWrapper* body0, const btCollisionObjectWrapper* body1,
                         bool swapped)
        : btConvexConcaveCollisionAlgorithm(ci, body0, body1, swapped), swapped(swapped) {}

    void processCollision(const btCollisionObjectWrapper* body0,
                          const btCollisionObjectWrapper* body1, const btDispatcherInfo& info,
                          btManifoldResult* result) override;

    struct CreateFunc : btCollisionAlgorithmCreateFunc {
        explicit CreateFunc(bool swapped) { m_swapped = swapped; }
        btCollisionAlgorithm* CreateCollisionAlgorithm(btCollisionAlgorithmConstructionInfo& ci,
                                                       const btCollisionObjectWrapper* body0,
                                                       const btCollisionObjectWrapper* body1) override;
    };

private:
    bool swapped;
};
