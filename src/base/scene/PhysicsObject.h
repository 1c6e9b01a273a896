#pragma once

#include "base/util/Types.h"

class RawTransformGroup;

enum PhysicsObjectFlags : u32 {
    PhysicsObjectRigidBody = 0x1,
    PhysicsObjectCompound = 0x10,
    PhysicsObjectCompoundChild = 0x20,
    PhysicsObjectCollision = 0x40,
    PhysicsObjectTrigger = 0x80,
    PhysicsObjectJoint = 0x400,
};

// The physics data of a transform node. A plain PhysicsObject has no body; the physics
// side derives rigid bodies and joints from it and installs them in place of the plain one.
class PhysicsObject {
public:
    PhysicsObject() = default;
    virtual ~PhysicsObject() = default;

    PhysicsObject(const PhysicsObject&) = delete;
    PhysicsObject& operator=(const PhysicsObject&) = delete;

    // A new object of the same kind and settings bound to target, not yet created in the
    // physics scene. The caller owns it.
    virtual PhysicsObject* clone(RawTransformGroup* target) const;

    bool isJoint() const { return (flags & PhysicsObjectJoint) != 0; }

    u32 flags = 0;      // PhysicsObjectFlags
    u32 changeMask = 0; // one bit per setting the physics side must apply
};
