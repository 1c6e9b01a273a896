#pragma once

#include "platform/physics/PhysicsTypes.h"

#include <LinearMath/btTransform.h>

#include <memory>
#include <string>
#include <vector>

class btCompoundShape;
class btConvexHullShape;
class btDefaultMotionState;
class btRigidBody;
class PhysicsScene;

// One actor of a PhysicsScene: a static, dynamic or kinematic rigid body made of convex
// shapes. Its frame (the pose callers see) is not Bullet's body frame, which sits in the
// centre of mass along the principal axes of inertia; every pose and force point is
// converted between the two. Non-finite input is refused with a "Physics: " line.
class PhysicsActor {
public:
    struct Shape {
        std::unique_ptr<btConvexHullShape> hull;
        Matrix4 localPose;
        u16 materialIndex;
        u32 groupMask;
        u32 flags;
        void* userData;
        f64 volume;
        f64 mass;
        Vector3 centerOfMass; // in the actor frame
        f64 inertia[3][3];    // about centerOfMass, in the actor frame's axes
    };

    PhysicsActor(PhysicsScene& scene, const PhysicsActorDesc& desc);
    ~PhysicsActor();
    PhysicsActor(const PhysicsActor&) = delete;
    PhysicsActor& operator=(const PhysicsActor&) = delete;

    // False when no shape has a volume; the scene then drops the actor.
    bool isValid() const { return body != nullptr; }

    void getGlobalPose(Matrix4& out) const;
    void setGlobalPose(const Matrix4& pose);
    // Kinematic bodies only: reach the pose at the end of the next simulated time, moving
    // through the sub-steps so that what they touch is carried along.
    void moveGlobalPose(const Matrix4& pose);

    Vector3 getLinearVelocity() const;
    Vector3 getAngularVelocity() const;
    void setLinearVelocity(const Vector3& velocity);
    void setAngularVelocity(const Vector3& velocity);
    // Dynamic bodies only. A force acts during the next fixed step, an impulse at once.
    void addForceAtPos(const Vector3& force, const Vector3& position, ForceMode mode, bool wake);
    void addForceAtLocalPos(const Vector3& force, const Vector3& localPosition, ForceMode mode,
                            bool wake);
    void wakeUp(f32 wakeCounter);
    bool isSleeping() const;

    void setLinearDamping(f32 damping);
    void setAngularDamping(f32 damping);
    f32 getLinearDamping() const { return linearDamping; }
    f32 getAngularDamping() const { return angularDamping; }
    void setSolverIterationCount(u32 count) { solverIterationCount = count; }
    u32 getSolverIterationCount() const { return solverIterationCount; }

    bool isDynamic() const { return kind != ActorStatic; }
    bool isKinematic() const { return kind == ActorKinematic; }
    void setKinematic(bool on);
    void setCollisionDisabled(bool off) { collisionDisabled = off; }
    bool isCollisionDisabled() const { return collisionDisabled; }

    f32 getMass() const;
    // The centre of mass in the actor frame.
    Vector3 getCMassLocalPosition() const;
    // Moves the centre of mass to a point of the actor frame; the inertia stays.
    void setCMassOffsetLocalPosition(const Vector3& position);
    // Density above 0 replaces the shapes' own; totalMass above 0 scales to that mass.
    void updateMassFromShapes(f32 density, f32 totalMass);

    void setContactReportFlags(u32 flags) { contactReportFlags = flags; }
    u32 getContactReportFlags() const { return contactReportFlags; }
    void setContactReportThreshold(f32 threshold) { contactReportThreshold = threshold; }
    f32 getContactReportThreshold() const { return contactReportThreshold; }

    const std::string& getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    void* userData;

    const std::vector<Shape>& getShapes() const { return shapes; }
    void setShapeGroupMask(u32 index, u32 mask) { shapes[index].groupMask = mask; }
    // Replaces the shape's trigger bits (PhysicsShapeFlags 1, 2, 4).
    void setShapeTriggerFlags(u32 index, u32 triggerFlags) {
        shapes[index].flags = (shapes[index].flags & ~7u) | (triggerFlags & 7u);
    }
    void setShapeSkinWidth(u32 index, f32 width);
    btRigidBody* getBody() const { return body.get(); }

    // Called by the scene around its fixed steps.
    void beginSubStep(u32 index, u32 count);
    void endSimulate();
    void recordStepVelocity();
    bool leftBounds(const Vector3& low, const Vector3& high);
    Vector3 stepLinearVelocity = {0.0f, 0.0f, 0.0f};
    Vector3 stepAngularVelocity = {0.0f, 0.0f, 0.0f};

private:
    void applyMass(const std::vector<f64>& masses);
    void placeShapes();
    bool isForceTarget() const;
    void setKinematicState(bool on);

    PhysicsScene& scene;
    ActorKind kind;
    std::vector<Shape> shapes;
    std::unique_ptr<btCompoundShape> compound;   // two shapes or more
    std::unique_ptr<btConvexHullShape> bodyHull; // a lone shape, in the body frame
    std::unique_ptr<btDefaultMotionState> motionState;
    std::unique_ptr<btRigidBody> body;
    btTransform massFrame; // centre of mass and principal axes in the actor frame
    f32 linearDamping;
    f32 angularDamping;
    u32 solverIterationCount;
    bool collisionDisabled = false;
    bool frozen = false;
    u32 contactReportFlags = 0;
    f32 contactReportThreshold = 0.0f;
    std::string name;
    bool moving = false;
    btTransform moveStart;
    btTransform moveTarget;
};
