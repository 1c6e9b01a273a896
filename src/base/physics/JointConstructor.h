#pragma once

#include "base/physics/ScriptJointDescription.h"
#include "base/script/ScriptTableObject.h"

class ScenegraphPhysicsContext;

// The native object of the script class JointConstructor: collects the description of a
// joint between two rigid-body nodes and hands it to the physics context, as often as it
// is finalised. Nodes are kept as entity ids and looked up again when the joint is queued,
// so a node deleted meanwhile makes no joint. Main thread only.
class JointConstructor : public ScriptTableObject {
public:
    enum AngularDrive { TwistDrive, SwingDrive, SlerpDrive };

    // Ids that name no transform group are kept as none (0).
    void setActors(u32 nodeId1, u32 nodeId2);
    void setJointTransforms(u32 nodeId1, u32 nodeId2);
    void setBreakable(f32 force, f32 torque);
    // An axis outside 0..2 logs an error and changes nothing.
    void setRotationLimit(i32 axis, f32 low, f32 high);
    void setTranslationLimit(i32 axis, bool enable, f32 low, f32 high);
    void setTranslationLimitSpring(f32 spring) { description.linearLimitSpring = spring; }
    void setTranslationLimitDamping(f32 damping) { description.linearLimitDamping = damping; }
    void setEnableCollision(bool enable);
    // values: spring, damping, force limit, target position, target velocity.
    void setLinearDrive(i32 axis, bool position, bool velocity, const f32 values[5]);
    // values: spring, damping, force limit. Twist and slerp drives share their values.
    void setAngularDrive(AngularDrive drive, bool position, bool velocity, const f32 values[3]);
    void setAngularDriveVelocity(const Vector3& velocity) { description.driveAngularVelocity = velocity; }
    // x, y, z, w.
    void setAngularDriveOrientation(const f32 quaternion[4]);
    // Queues the joint and returns its index; 0 when an actor or frame node is missing.
    u32 finalize(ScenegraphPhysicsContext& context) const;

    const ScriptJointDescription& getDescription() const { return description; }
    const f32* getDriveOrientation() const { return orientation; }

private:
    bool acceptsAxis(i32 axis, const char* function) const;

    u32 actorIds[2] = {0, 0};
    u32 frameIds[2] = {0, 0};
    ScriptJointDescription description;
    f32 orientation[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
