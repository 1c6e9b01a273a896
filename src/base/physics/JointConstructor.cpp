/*
 * Builds up a joint description one setter at a time and turns it into a queued physics joint. The
 * setters only touch this object, so their order is free except where two write the same values.
 * finalize looks up the four stored ids again, takes anchors and axes from the frame nodes' world
 * transforms as they are at that moment, and passes a completed copy to the context. The stored
 * description stays as it was, so the same object can queue further joints.
 */
#include "base/physics/JointConstructor.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/RawTransformGroup.h"

#include <cmath>

namespace {
RawTransformGroup* findGroup(u32 id) {
    Node* const node = dynamic_cast<Node*>(EntityManager::getInstance().getEntity(id));
    return node != nullptr ? RawTransformGroup::asTransformGroup(node) : nullptr;
}

u32 groupId(u32 id) {
    return findGroup(id) != nullptr ? id : 0;
}

// Matrix columns are four floats apart, so column 1 is read from elements 4, 5 and 6. Dividing by
// the length strips the node's scale; a zero column is returned as it is to avoid dividing by
// zero.
Vector3 unitColumn(const Matrix4& m, u32 column) {
    const Vector3 v = {m[4 * column], m[4 * column + 1], m[4 * column + 2]};
    const f32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vector3{v.x / length, v.y / length, v.z / length} : v;
}

// Every axis other than 0 and 1 lands in z, so callers check the range with acceptsAxis first.
void setComponent(Vector3& v, i32 axis, f32 value) {
    (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = value;
}
} // namespace

void JointConstructor::setActors(u32 nodeId1, u32 nodeId2) {
    actorIds[0] = groupId(nodeId1);
    actorIds[1] = groupId(nodeId2);
}

void JointConstructor::setJointTransforms(u32 nodeId1, u32 nodeId2) {
    frameIds[0] = groupId(nodeId1);
    frameIds[1] = groupId(nodeId2);
}

void JointConstructor::setBreakable(f32 force, f32 torque) {
    description.maxForce = force;
    description.maxTorque = torque;
    description.flags |= ScriptJointDescription::Breakable;
}

bool JointConstructor::acceptsAxis(i32 axis, const char* function) const {
    if (axis >= 0 && axis <= 2) return true;
    Log::getInstance()
        .writeText("Error: ")
        .writeText(function)
        .writeText(", axis must be 0, 1 or 2\n");
    return false;
}

void JointConstructor::setRotationLimit(i32 axis, f32 low, f32 high) {
    if (!acceptsAxis(axis, "setRotationLimit")) return;
    // The rotation limit bits follow the three translation ones: axis 0 gives 8, axis 1 gives 16,
    // axis 2 gives 32.
    description.flags |= 8u << axis;
    setComponent(description.rotationLow, axis, low);
    setComponent(description.rotationHigh, axis, high);
}

void JointConstructor::setTranslationLimit(i32 axis, bool enable, f32 low, f32 high) {
    if (!acceptsAxis(axis, "setTranslationLimit")) return;
    if (enable)
        description.flags |= 1u << axis;
    else
        description.flags &= ~(1u << axis);
    // The range is stored even when the limit is being switched off; only the flag bit tells
    // whether it is enabled.
    setComponent(description.translationLow, axis, low);
    setComponent(description.translationHigh, axis, high);
}

void JointConstructor::setEnableCollision(bool enable) {
    if (enable)
        description.flags |= ScriptJointDescription::Collision;
    else
        description.flags &= ~u32{ScriptJointDescription::Collision};
}

void JointConstructor::setLinearDrive(i32 axis, bool position, bool velocity, const f32 values[5]) {
    if (!acceptsAxis(axis, "setLinearDrive")) return;
    // Position bits run from 0x800 to 0x2000 and velocity bits from 0x100 to 0x400, so axis 1 uses
    // 0x1000 and 0x200. A false argument leaves its bit as earlier calls set it.
    if (position) description.flags |= 0x800u << axis;
    if (velocity) description.flags |= 0x100u << axis;
    // The order here must match the order of values that callers pass.
    Vector3* const arrays[5] = {&description.linearDriveSpring, &description.linearDriveDamping,
                                &description.linearDriveForceLimit, &description.drivePosition,
                                &description.driveLinearVelocity};
    for (u32 i = 0; i < 5; ++i)
        setComponent(*arrays[i], axis, values[i]);
}

void JointConstructor::setAngularDrive(AngularDrive drive, bool position, bool velocity,
                                       const f32 values[3]) {
    using D = ScriptJointDescription;
    // Both tables are indexed by AngularDrive, so their entries must keep the enum's order.
    static constexpr u32 positionBits[] = {D::TwistPositionDrive, D::SwingPositionDrive,
                                           D::SlerpPositionDrive};
    static constexpr u32 velocityBits[] = {D::TwistVelocityDrive, D::SwingVelocityDrive,
                                           D::SlerpVelocityDrive};
    if (position) description.flags |= positionBits[drive];
    if (velocity) description.flags |= velocityBits[drive];
    // Swing has slot 1 to itself; of a twist and a slerp call, the later one decides slot 0.
    const u32 slot = drive == SwingDrive ? 1 : 0;
    description.angularDriveSpring[slot] = values[0];
    description.angularDriveDamping[slot] = values[1];
    description.angularDriveForceLimit[slot] = values[2];
}

void JointConstructor::setAngularDriveOrientation(const f32 quaternion[4]) {
    for (u32 i = 0; i < 4; ++i)
        orientation[i] = quaternion[i];
}

u32 JointConstructor::finalize(ScenegraphPhysicsContext& context) const {
    RawTransformGroup* const actors[2] = {findGroup(actorIds[0]), findGroup(actorIds[1])};
    RawTransformGroup* const frames[2] = {findGroup(frameIds[0]), findGroup(frameIds[1])};
    if (actors[0] == nullptr || actors[1] == nullptr || frames[0] == nullptr || frames[1] == nullptr)
        return 0;
    // Work on a copy, since the poses belong to this one joint.
    ScriptJointDescription queued = description;
    for (int i = 0; i < 2; ++i) {
        const Matrix4& world = frames[i]->getWorldTransform();
        // Elements 12 to 14 are the translation, which puts the anchor at the frame node's world
        // position.
        queued.anchor[i] = {world[12], world[13], world[14]};
        queued.axis[i] = unitColumn(world, 0);
        queued.normal[i] = unitColumn(world, 1);
    }
    // The orientation as an angle about an axis; no turn for a zero quaternion.
    const f32 sine = std::sqrt(orientation[0] * orientation[0] + orientation[1] * orientation[1] +
                               orientation[2] * orientation[2]);
    // atan2 needs no unit quaternion, as a common scale cancels out. For (0, 0, 0.7071, 0.7071)
    // sine is 0.7071, atan2 gives 45 degrees and the angle is 90 degrees, stored in radians. The
    // axis below keeps the length of sine.
    queued.driveOrientationAngle = 2.0f * std::atan2(sine, orientation[3]);
    queued.driveOrientationAxis = {orientation[0], orientation[1], orientation[2]};
    return context.enqueueCreateJoint(*actors[0], *actors[1], queued);
}
