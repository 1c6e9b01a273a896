#pragma once

#include "base/physics/PhysicsJointObject.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/ScenegraphNode.h"
#include "base/util/MathTypes.h"

class PhysicsActor;
class RawTransformGroup;
class ScenegraphPhysicsContext;

// The type of a node's rigid body, as scripts name it.
enum RigidBodyType : u32 {
    RigidBodyNone = 0,
    RigidBodyStatic = 1,
    RigidBodyDynamic = 2,
    RigidBodyKinematic = 3,
};

// The changed-settings bits of a rigid body: the physics side applies a setting only when
// its bit is set. The body-type, collision, trigger and trigger-mode bits of the flag word
// are change bits of their own as well.
enum PhysicsRBChangeBits : u32 {
    PhysicsRBChangeCollisionMask = 0x200000,
    PhysicsRBChangeRestitution = 0x400000,
    PhysicsRBChangeFriction = 0x800000,
    PhysicsRBChangeDamping = 0x1000000,
    PhysicsRBChangeSkinWidth = 0x2000000,
    PhysicsRBChangeMass = 0x8000000,
    PhysicsRBChangeCenterOfMass = 0x10000000,
    PhysicsRBChangeSolverIterationCount = 0x20000000,
};

// The trigger bits a shape of an object with these flags gets: enter and leave, and with
// the trigger mode staying inside as well; none for an object that is no trigger.
inline u32 triggerShapeFlags(u32 objectFlags) {
    if ((objectFlags & PhysicsObjectTrigger) == 0) return 0;
    return (objectFlags & PhysicsObjectTriggerMode) != 0 ? 7u : 3u;
}

// The physics object of a node that is a rigid body: its settings as the scene file or a
// script asked for them and, once the builders made it, the node's actor. Settings changed
// while the actor exists wait in changedSettings until the context's next apply step.
class PhysicsRBObject : public PhysicsObject, public ScenegraphNode::WorldTransformationDirtyListener {
public:
    explicit PhysicsRBObject(RawTransformGroup* node);
    // Releases the actor and forgets the node.
    ~PhysicsRBObject() override;

    // Same flags (not created) and settings, no context, no actor, nothing changed.
    PhysicsObject* clone(RawTransformGroup* target) const override;
    // Drops the actor and every queued command naming the node; the settings stay, so
    // that the node can be added again.
    void release() override;

    // The builders made the node's actor in context's scene.
    void attachActor(ScenegraphPhysicsContext& owner, PhysicsActor* created);
    // The node waits in owner's pending list: destroying the object takes it out.
    void setContext(ScenegraphPhysicsContext* owner) { context = owner; }
    // Records settings changed on the object; with an actor the context applies them
    // after its next fetch.
    void markChanged(u32 bits);
    // Pushes the changed settings to the actor (the context's apply step).
    void applyChangedSettings();
    // Moves the actor to where the node now is.
    void syncPose();
    void onWorldTransformationDirty(ScenegraphNode* node, u32 mode) override;

    Vector3 getLinearVelocity() const;
    Vector3 getAngularVelocity() const;

    RawTransformGroup* getNode() const { return node; }
    PhysicsActor* getActor() const { return actor; }
    ScenegraphPhysicsContext* getContext() const { return context; }
    // The context is going and takes the actor with its scene.
    void detach();

    // The actor of a transform group whose physics object is a rigid body holding one.
    static PhysicsActor* findActor(Node* node);
    // The type of the node's body: none for a node without a rigid body or without a
    // body type.
    static RigidBodyType getRigidBodyType(const PhysicsObject& object);
    // For a body that is not static: stores the mass to apply and returns the actor's
    // mass (0 without an actor). 0 and no change otherwise.
    static f32 setMass(RawTransformGroup* node, f32 mass);
    // Gives the node a body of the type (none removes it), rebuilding its actor when the
    // change needs one; returns the previous type.
    static RigidBodyType setNodeRigidBodyType(RawTransformGroup* node, RigidBodyType type);

    u32 collisionMask = 255;
    f32 restitution = 0.0f;
    f32 staticFriction = 0.5f;
    f32 dynamicFriction = 0.5f;
    f32 linearDamping = 0.5f;
    f32 angularDamping = 0.5f;
    f32 skinWidth = 0.01f;
    f32 density = 1.0f;
    f32 mass = 1.0f;
    Vector3 centerOfMass = {0.0f, 0.0f, 0.0f};
    u32 solverIterationCount = 4;

private:
    void applyBodySettings(u32 changed);
    void applyShapeSettings(u32 changed);
    // Puts the node's object in place of the old one and adds the node to physics again.
    static void rebuild(RawTransformGroup* node, PhysicsObject* replacement,
                        ScenegraphPhysicsContext* world);

    RawTransformGroup* node;
    PhysicsActor* actor = nullptr;
    ScenegraphPhysicsContext* context = nullptr;
};
