#pragma once

#include "base/scene/PhysicsObject.h"
#include "base/scene/ScenegraphNode.h"
#include "base/util/MathTypes.h"

class PhysicsD6Joint;
class RawTransformGroup;
class ScenegraphPhysicsContext;

// The flag bits of a joint object's flag word; each is also its own change bit.
enum PhysicsJointFlags : u32 {
    PhysicsJointProjection = 0x800,
    PhysicsJointXAxisDrive = 0x1000,
    PhysicsJointYAxisDrive = 0x2000,
    PhysicsJointZAxisDrive = 0x4000,
    PhysicsJointDrivePosition = 0x8000,
    PhysicsJointBreakable = 0x10000,
};

// The change-mask bits of a joint's settings.
enum PhysicsJointChangeBits : u32 {
    PhysicsJointChangeProjectionDistance = 0x40000,
    PhysicsJointChangeProjectionAngle = 0x80000,
    PhysicsJointChangeDriveForceLimit = 0x100000,
    PhysicsJointChangeDriveSpring = 0x200000,
    PhysicsJointChangeDriveDamping = 0x400000,
    PhysicsJointChangeRotationLimits = 0x800000,
    PhysicsJointChangeMinRotation = 0x1000000,
    PhysicsJointChangeMaxRotation = 0x2000000,
    PhysicsJointChangeTranslationLimits = 0x4000000,
    PhysicsJointChangeMinTranslation = 0x8000000,
    PhysicsJointChangeMaxTranslation = 0x10000000,
    PhysicsJointChangeBreakLimits = 0x20000000,
};

// The physics object of a joint node: the settings the scene file gave it and, once its
// subtree is in physics, a D6 joint between the body beside or above the node and the
// body below it. The node's frame is the joint's frame; with one body only, the other
// side is the world, and moving the node moves that world frame after the next fetch.
// Rotation limits are degrees here (x twist, y swing 1, z swing 2).
class PhysicsJointObject : public PhysicsObject,
                           public ScenegraphNode::WorldTransformationDirtyListener {
public:
    // The limits of one axis (x, y, z).
    struct AxisLimits {
        bool rotationLimitSet = false;
        f32 minRotation = 0.0f;
        f32 maxRotation = 0.0f;
        bool translationLimitSet = false;
        f32 minTranslation = 0.0f;
        f32 maxTranslation = 0.0f;
    };

    explicit PhysicsJointObject(RawTransformGroup* node) : node(node) {
        flags |= PhysicsObjectJoint;
    }
    ~PhysicsJointObject() override;

    // The settings and flags (not created) for target: no context, joint or queued update.
    PhysicsObject* clone(RawTransformGroup* target) const override;
    // Asks the context to build the joint once the subtree's actors exist.
    void create(ScenegraphPhysicsContext& owner) override;
    // Builds the joint from the bodies around the node (nothing without any body).
    void createJoint(ScenegraphPhysicsContext& owner);
    // Releases the joint (after the running step while the scene simulates).
    void release() override;
    void onWorldTransformationDirty(ScenegraphNode* node, u32 mode) override;
    // Moves the world side of the joint to where the node now is; a broken joint stays.
    void updateWorldFrame();
    // The context is going and takes the joint with its scene.
    void detach();

    RawTransformGroup* getNode() const { return node; }
    PhysicsD6Joint* getJoint() const { return joint; }

    f32 projectionDistance = 0.01f;
    f32 projectionAngle = 0.01f;
    f32 driveForceLimit = 100000.0f;
    f32 driveSpring = 1.0f;
    f32 driveDamping = 0.01f;
    AxisLimits axes[3];
    f32 breakForce = 100000.0f;
    f32 breakTorque = 100000.0f;

private:
    RawTransformGroup* node;
    ScenegraphPhysicsContext* context = nullptr;
    PhysicsD6Joint* joint = nullptr;
    bool frameUpdateQueued = false;
    bool listening = false;
};
