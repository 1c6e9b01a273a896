#pragma once

#include "platform/physics/MeshContactAlgorithm.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

class PhysicsDebugRenderable;
class PhysicsProfiler;
class PhysicsScene;

// The collision configuration, dispatcher, broadphase and solver of a world; they must
// outlive it, so its owner keeps them beside it.
struct PhysicsWorldParts {
    MeshContactAlgorithm::CreateFunc meshContacts{false};
    MeshContactAlgorithm::CreateFunc swappedMeshContacts{true};
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
};

// The Bullet world under a PhysicsScene. Convex shapes meet meshes and height fields through
// MeshContactAlgorithm; a contact point names the shapes of its two actors (mesh and height
// field triangles go to the point's part). Before the solver runs, every contact point is
// checked against the scene's filter rules (group masks per shape, compound children
// included; disabled actors; ignored pairs; triggers) and gets the averaged materials of
// its two shapes, static or dynamic friction by whether the contact slides.
class PhysicsWorld : public btDiscreteDynamicsWorld {
public:
    PhysicsWorld(const PhysicsScene& scene, PhysicsWorldParts& parts, PhysicsProfiler& profiler);

    void refreshAabb(btCollisionObject& object) { updateSingleAabb(&object); }

    // Collects the lines of what the renderable's debug mode asks for: the convex shapes of
    // every object (triangle meshes and height fields are left out: they are large, and the
    // engine draws its static meshes itself), joint frames and joint limits.
    void drawDebug(PhysicsDebugRenderable& renderable);
    void debugDrawConstraint(btTypedConstraint* constraint) override;

    // Broad phase and contacts timed apart.
    void performDiscreteCollisionDetection() override;

protected:
    void solveConstraints(btContactSolverInfo& solverInfo) override;

private:
    void drawShape(const btTransform& transform, const btCollisionShape& shape,
                   const btVector3& color);

    void filterManifold(btPersistentManifold& manifold, btScalar step);
    static void anchorFriction(btManifoldPoint& point, bool sliding, btScalar step);

    const PhysicsScene& scene;
    PhysicsProfiler& profiler;
};
