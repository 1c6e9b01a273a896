#pragma once

#include "platform/physics/PhysicsJointDesc.h"

#include <LinearMath/btTransform.h>

#include <memory>
#include <string>

class D6Constraint;
class PhysicsScene;

enum PhysicsJointType : u32 {
    JointTypeFixed,
    JointTypeD6,
};

// A joint of a PhysicsScene between two actors, or an actor and the world, carried by a
// D6Constraint in the Bullet world. It breaks when the force or the torque (about its
// anchor) that it exerts in a step goes beyond its thresholds, checked apart; a broken
// joint stays a joint object in state JointStateBroken, out of the world, until it is
// released. Releasing one of its actors makes it a dead joint: broken, without actors.
class PhysicsJoint {
public:
    PhysicsJoint(PhysicsScene& scene, PhysicsJointType type, const PhysicsJointDesc& desc,
                 const D6JointSettings& settings);
    virtual ~PhysicsJoint();
    PhysicsJoint(const PhysicsJoint&) = delete;
    PhysicsJoint& operator=(const PhysicsJoint&) = delete;

    PhysicsJointType getType() const { return type; }
    PhysicsScene& getScene() const { return scene; }
    PhysicsJointState getState() const { return state; }
    void getActors(PhysicsActor** actor0, PhysicsActor** actor1) const;
    // The anchor of actor 0's frame in the world.
    Vector3 getGlobalAnchor() const;
    void setBreakable(f32 force, f32 torque);
    void getBreakable(f32& force, f32& torque) const;
    u32 getJointFlags() const { return jointFlags; }
    void setJointFlags(u32 flags) { jointFlags = flags; }
    // Wakes the joint's actors, so that a changed target moves them.
    void wake() const;
    const std::string& getName() const { return name; }
    void setName(const std::string& text) { name = text; }
    void* userData;

    // Called by the scene.
    D6Constraint& getConstraint() const { return *constraint; }
    bool collidesWithin() const { return (jointFlags & JointCollisionEnabled) != 0; }
    // After a step: true when the step's reaction went beyond a threshold; impulse is the
    // force or torque that did it.
    bool exceedsThresholds(f32& impulse) const;
    void project();
    void setBroken() { state = JointStateBroken; }
    // One of the actors went: the joint is broken and names no actors any more.
    void setDead();
    bool isDead() const { return dead; }
    bool uses(const PhysicsActor* actor) const;
    static bool hasFiniteFrames(const PhysicsJointDesc& desc);

protected:
    void readDesc(PhysicsJointDesc& desc) const;
    // The frames of desc on the joint's own actors; false when they are not finite.
    bool placeFrames(const PhysicsJointDesc& desc);

    PhysicsActor* actors[2];

private:
    btTransform bodyFrame(int side, const Vector3& anchor, const Vector3& axis,
                          const Vector3& normal) const;

    PhysicsScene& scene;
    const PhysicsJointType type;
    Vector3 localAnchor[2];
    Vector3 localAxis[2];
    Vector3 localNormal[2];
    f32 maxForce;
    f32 maxTorque;
    u32 jointFlags;
    std::string name;
    PhysicsJointState state = JointStateSimulating;
    bool dead = false;
    Vector3 deadAnchor = {0.0f, 0.0f, 0.0f}; // where it was when its actor went
    std::unique_ptr<D6Constraint> constraint;
};
