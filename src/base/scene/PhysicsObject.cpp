#include "base/scene/PhysicsObject.h"

PhysicsObject* PhysicsObject::clone(RawTransformGroup* /*target*/) const {
    PhysicsObject* const copy = new PhysicsObject;
    copy->flags = flags;
    copy->changeMask = changeMask;
    return copy;
}
