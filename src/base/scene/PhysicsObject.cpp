/*
 * Implements the plain physics object, whose create and release ignore the scene and only set or
 * clear the created bit.
 */
#include "base/scene/PhysicsObject.h"

PhysicsObject* PhysicsObject::clone(RawTransformGroup* /*target*/) const {
    PhysicsObject* const copy = new PhysicsObject;
    copy->flags = flags;
    copy->changedSettings = flags;
    return copy;
}

void PhysicsObject::create(ScenegraphPhysicsContext& /*context*/) {
    flags |= PhysicsObjectCreated;
}

void PhysicsObject::release() {
    flags &= ~PhysicsObjectCreated;
}
