/*
 * Lets a running D6 joint be read out as a description, rewritten from one or given new drive
 * targets. The D6 settings are held by the constraint and the rest by PhysicsJoint. Changes end in
 * wake, since a sleeping body would not follow a new target.
 */
#include "platform/physics/PhysicsD6Joint.h"

#include "platform/physics/D6Constraint.h"
#include "platform/physics/PhysicsScene.h"

// The description serves twice, as the joint's base part and as its settings.
PhysicsD6Joint::PhysicsD6Joint(PhysicsScene& scene, const PhysicsD6JointDesc& desc)
    : PhysicsJoint(scene, JointTypeD6, desc, desc) {}

void PhysicsD6Joint::saveToDesc(PhysicsD6JointDesc& desc) const {
    readDesc(desc);
    // Assigns the settings base alone, keeping what readDesc filled in.
    static_cast<D6JointSettings&>(desc) = getConstraint().getSettings();
}

void PhysicsD6Joint::loadFromDesc(const PhysicsD6JointDesc& desc) {
    // Comes first, so that a refusal leaves the joint wholly unchanged.
    if (!placeFrames(desc)) return;
    getConstraint().setSettings(desc);
    setBreakable(desc.maxForce, desc.maxTorque);
    setName(desc.name);
    userData = desc.userData;
    getScene().setJointCollision(*this, (desc.jointFlags & JointCollisionEnabled) != 0);
    wake();
}

void PhysicsD6Joint::setDrivePosition(const Vector3& position) {
    getConstraint().editSettings().drivePosition = position;
    wake();
}

void PhysicsD6Joint::setDriveOrientation(const Quaternion& orientation) {
    getConstraint().editSettings().driveOrientation = orientation;
    wake();
}

void PhysicsD6Joint::setDriveLinearVelocity(const Vector3& velocity) {
    getConstraint().editSettings().driveLinearVelocity = velocity;
    wake();
}

void PhysicsD6Joint::setDriveAngularVelocity(const Vector3& velocity) {
    getConstraint().editSettings().driveAngularVelocity = velocity;
    wake();
}
