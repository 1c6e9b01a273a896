#pragma once

#include "platform/physics/MeshContactAlgorithm.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btCollisionDispatcher.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>

#include <unordered_map>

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
//
// A body rests when its velocities are below its sleep thresholds, or when its motion
// averaged over about half a second is: a body squeezed between joints and contacts may
// shake in place at speed for ever, and would keep every body it touches awake.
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

    void removeRigidBody(btRigidBody* body) override;

protected:
    void solveConstraints(btContactSolverInfo& solverInfo) override;
    void internalSingleStepSimulation(btScalar timeStep) override;
    void updateActivationState(btScalar timeStep) override;

private:
    void drawShape(const btTransform& transform, const btCollisionShape& shape,
                   const btVector3& color);

    void filterManifold(btPersistentManifold& manifold, btScalar step);
    static void anchorFriction(btManifoldPoint& point, bool sliding, btScalar step);

    // The velocities of a body's motion in its last steps, smoothed.
    struct Drift {
        btVector3 linear{0, 0, 0};
        btVector3 angular{0, 0, 0};
    };
    bool isResting(const btRigidBody& body, int index, btScalar timeStep);
    void updateDeactivation(btRigidBody& body, int index, btScalar timeStep);

    const PhysicsScene& scene;
    PhysicsProfiler& profiler;
    // Where each body of m_nonStaticRigidBodies stood when the running step began.
    btAlignedObjectArray<btTransform> stepStart;
    // The smoothed motion of the awake bodies that move faster than their thresholds.
    std::unordered_map<const btRigidBody*, Drift> drifts;
};
