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

// The physics object of a node that is a rigid body: it owns the node's actor once the
// context has created it. The builders that make actors from the node's shapes derive
// from it; this base makes none.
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

// The physics object of a joint node; the joint kinds derive from it.
class PhysicsJointObject : public PhysicsObject {
public:
    PhysicsJointObject() { flags |= PhysicsObjectJoint; }
    // Moves the joint's frame to where its node now is.
    virtual void updateWorldFrame() = 0;
};
