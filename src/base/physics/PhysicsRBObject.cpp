#include "base/physics/PhysicsRBObject.h"

#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/RawTransformGroup.h"
#include "platform/physics/PhysicsActor.h"

PhysicsRBObject::PhysicsRBObject(RawTransformGroup* group) : node(group) {
    flags = PhysicsObjectRigidBody | PhysicsObjectCollision;
}

PhysicsRBObject::~PhysicsRBObject() {
    if (context != nullptr) context->removeBody(this);
}

PhysicsObject* PhysicsRBObject::clone(RawTransformGroup* target) const {
    PhysicsRBObject* const copy = new PhysicsRBObject(target);
    copy->flags = flags & ~PhysicsObjectPoseSyncQueued;
    copy->changeMask = flags;
    copy->collisionMask = collisionMask;
    copy->restitution = restitution;
    copy->staticFriction = staticFriction;
    copy->dynamicFriction = dynamicFriction;
    copy->linearDamping = linearDamping;
    copy->angularDamping = angularDamping;
    copy->skinWidth = skinWidth;
    copy->density = density;
    copy->solverIterationCount = solverIterationCount;
    return copy;
}

PhysicsObject* PhysicsJointObject::clone(RawTransformGroup* target) const {
    PhysicsJointObject* const copy = new PhysicsJointObject(target);
    copy->flags = flags;
    copy->changeMask = changeMask;
    copy->projectionDistance = projectionDistance;
    copy->projectionAngle = projectionAngle;
    copy->driveForceLimit = driveForceLimit;
    copy->driveSpring = driveSpring;
    copy->driveDamping = driveDamping;
    for (u32 axis = 0; axis < 3; ++axis)
        copy->axes[axis] = axes[axis];
    copy->breakForce = breakForce;
    copy->breakTorque = breakTorque;
    return copy;
}

void PhysicsRBObject::create(ScenegraphPhysicsContext&) {}

void PhysicsRBObject::attach(ScenegraphPhysicsContext& owner, PhysicsActor* created) {
    if (context != nullptr) context->removeBody(this);
    context = &owner;
    actor = created;
    owner.addBody(this);
}

void PhysicsRBObject::detach() {
    context = nullptr;
    actor = nullptr;
    flags &= ~PhysicsObjectPoseSyncQueued;
}

void PhysicsRBObject::syncPose() {
    flags &= ~PhysicsObjectPoseSyncQueued;
    if (actor != nullptr && node != nullptr) actor->setGlobalPose(node->getWorldTransform());
}
