#pragma once

#include "base/scene/PhysicsObject.h"

class PhysicsActor;
class RawTransformGroup;
class ScenegraphPhysicsContext;

// The body-kind and queue bits of a rigid-body object's flag word.
enum PhysicsRBObjectFlags : u32 {
    PhysicsObjectStatic = 0x2,
    PhysicsObjectDynamic = 0x4,
    PhysicsObjectKinematic = 0x8,
    PhysicsObjectPoseSyncQueued = 0x80000,
};

// The change-mask bits of a rigid body's settings: the physics side applies a setting only
// when its bit is set. The body-kind and compound bits of the flag word and the collision
// and trigger bits are change bits of their own as well.
enum PhysicsRBChangeBits : u32 {
    PhysicsRBChangeCollisionMask = 0x200000,
    PhysicsRBChangeRestitution = 0x400000,
    PhysicsRBChangeFriction = 0x800000,
    PhysicsRBChangeDamping = 0x1000000,
    PhysicsRBChangeSkinWidth = 0x2000000,
    PhysicsRBChangeSolverIterationCount = 0x20000000,
};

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

// The physics object of a node that is a rigid body: it owns the node's actor once the
// context has created it. The builders that make actors from the node's shapes derive
// from it; this base makes none. The settings are what the scene file or a script asked
// for; the actor takes those whose change bit is set.
class PhysicsRBObject : public PhysicsObject {
public:
    explicit PhysicsRBObject(RawTransformGroup* node);
    // Leaves the context's queues and hands the actor back for release.
    ~PhysicsRBObject() override;

    PhysicsObject* clone(RawTransformGroup* target) const override;

    // Builds the node's actor in the context's scene (called by the apply step).
    virtual void create(ScenegraphPhysicsContext& context);
    // Pushes settings changed on the node to the actor after a fetch.
    virtual void applyChangedSettings() {}
    // Teleports the actor to the node's world transform.
    void syncPose();

    RawTransformGroup* getNode() const { return node; }
    PhysicsActor* getActor() const { return actor; }

    u32 collisionMask = 255;
    f32 restitution = 0.0f;
    f32 staticFriction = 0.5f;
    f32 dynamicFriction = 0.5f;
    f32 linearDamping = 0.5f;
    f32 angularDamping = 0.5f;
    f32 skinWidth = 0.01f;
    f32 density = 1.0f;
    u32 solverIterationCount = 4;
    ScenegraphPhysicsContext* getContext() const { return context; }
    // Takes over an actor created in context's scene.
    void attach(ScenegraphPhysicsContext& owner, PhysicsActor* created);
    // The context is going and takes the actor with its scene.
    void detach();

private:
    RawTransformGroup* node;
    PhysicsActor* actor = nullptr;
    ScenegraphPhysicsContext* context = nullptr;
};

// The physics object of a joint node: the joint's settings as the scene file or a script
// asked for them. The joint kinds that build the joint derive from it; this base builds
// none.
class PhysicsJointObject : public PhysicsObject {
public:
    // The limits and drive settings of one axis (x, y, z).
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

    PhysicsObject* clone(RawTransformGroup* target) const override;
    // Moves the joint's frame to where its node now is; a joint without a built joint
    // has none to move.
    virtual void updateWorldFrame() {}

    RawTransformGroup* getNode() const { return node; }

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
};
