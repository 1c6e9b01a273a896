#pragma once

#include "base/util/Types.h"

#include <typeinfo>

class RawTransformGroup;
class ScenegraphPhysicsContext;

// The flag word shared by every kind of physics object.
enum PhysicsObjectFlags : u32 {
    PhysicsObjectRigidBody = 0x1,
    PhysicsObjectStatic = 0x2,
    PhysicsObjectDynamic = 0x4,
    PhysicsObjectKinematic = 0x8,
    PhysicsObjectCompound = 0x10,
    PhysicsObjectCompoundChild = 0x20,
    PhysicsObjectCollision = 0x40,
    PhysicsObjectTrigger = 0x80,
    PhysicsObjectTriggerMode = 0x100, // a trigger reports staying inside as well
    PhysicsObjectJoint = 0x400,
    PhysicsObjectCreated = 0x20000, // the physics scene holds the node's objects
    PhysicsObjectCenterOfMassSet = 0x40000,
    PhysicsObjectPoseSyncQueued = 0x80000,
};

// The three body-type bits.
inline constexpr u32 PhysicsObjectBodyTypes =
    PhysicsObjectStatic | PhysicsObjectDynamic | PhysicsObjectKinematic;

// The physics data of a transform node. A plain PhysicsObject has no body; the physics
// side derives rigid bodies and joints from it and installs them in place of the plain one.
class PhysicsObject {
public:
    PhysicsObject() = default;
    virtual ~PhysicsObject() = default;

    PhysicsObject(const PhysicsObject&) = delete;
    PhysicsObject& operator=(const PhysicsObject&) = delete;

    // A new object of the same kind and settings bound to target, not yet created in the
    // physics scene. The caller owns it. A plain object's copy has the source's flags in
    // both words.
    virtual PhysicsObject* clone(RawTransformGroup* target) const;
    // Called once the builders have made the node's objects in context's scene.
    virtual void create(ScenegraphPhysicsContext& context);
    // Drops what the physics scene holds of the node; the settings stay.
    virtual void release();

    bool isJoint() const { return (flags & PhysicsObjectJoint) != 0; }
    // An object of this class itself, not of a derived one: it holds nothing but its flags.
    bool isPlain() const { return typeid(*this) == typeid(PhysicsObject); }
    bool isCreated() const { return (flags & PhysicsObjectCreated) != 0; }

    u32 flags = 0;           // PhysicsObjectFlags
    u32 changedSettings = 0; // one bit per setting the physics side must apply
};
