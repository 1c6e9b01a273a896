/*
 * Turns the joints that scripts describe into D6 joints and keeps them findable by index until
 * their release. A description gets node-local frames when queued, becomes a joint in createQueued
 * and is then changed by the commands that applyCommands works off. createQueued has to run before
 * applyCommands, since a command whose index is not yet in the joints map is dropped. Removal
 * cancels what is queued for the index and releases the joint at once, or through removeCommands
 * and releaseQueued while the scene simulates. jointsByActor leads from an actor to its joints.
 */
#include "base/physics/ScriptJointTable.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/RawTransformGroup.h"
#include "base/util/MatrixMath.h"
#include "platform/physics/PhysicsD6Joint.h"

#include <algorithm>
#include <cmath>

namespace {
using Description = ScriptJointDescription;

// Null when the id names no entity or one that is not a Node, so callers must check the result.
RawTransformGroup* findGroup(u32 id) {
    Node* const node = dynamic_cast<Node*>(EntityManager::getInstance().getEntity(id));
    return node != nullptr ? RawTransformGroup::asTransformGroup(node) : nullptr;
}

f32 component(const Vector3& v, u32 i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

// Matrices are column-major with the translation in m[12..14]: with an identity basis and m[12] =
// 5, (1, 0, 0) becomes (6, 0, 0).
Vector3 transformPoint(const Matrix4& m, const Vector3& p) {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

Vector3 rotateVector(const Matrix4& m, const Vector3& v) {
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
            m[2] * v.x + m[6] * v.y + m[10] * v.z};
}

// A zero vector comes back unchanged instead of being divided by zero; rotationAbout relies on
// that to recognise a missing axis.
Vector3 normalized(const Vector3& v) {
    const f32 length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? Vector3{v.x / length, v.y / length, v.z / length} : v;
}

// A world frame (anchor, axis, normal) in the space of a node's world transform.
void toLocal(const Matrix4& world, Vector3& anchor, Vector3& axis, Vector3& normal) {
    Matrix4 inverse;
    // If the inversion fails, the frame keeps its world values. Otherwise, for an unrotated,
    // unscaled node at x = 10, a world anchor at x = 12 becomes 2.
    if (!invertAffineMatrix(world, inverse)) setIdentityMatrix4x4(inverse);
    anchor = transformPoint(inverse, anchor);
    axis = rotateVector(inverse, axis);
    normal = rotateVector(inverse, normal);
}

// The rotation by angle (radians) about axis; no turn about a zero axis.
Quaternion rotationAbout(const Vector3& axis, f32 angle) {
    const Vector3 unit = normalized(axis);
    if (unit.x == 0.0f && unit.y == 0.0f && unit.z == 0.0f) return {1.0f, 0.0f, 0.0f, 0.0f};
    const f32 s = std::sin(angle * 0.5f);
    return {std::cos(angle * 0.5f), unit.x * s, unit.y * s, unit.z * s};
}

u32 rotationMotion(bool limited, f32 low, f32 high) {
    // Equal ends alone lock the axis, so a range of 0.0005 stays limited here but is locked in
    // translationMotion.
    return !limited ? D6MotionFree : low == high ? D6MotionLocked : D6MotionLimited;
}

u32 translationMotion(bool limited, f32 low, f32 high) {
    return !limited ? D6MotionFree : std::fabs(high - low) < 0.001f ? D6MotionLocked : D6MotionLimited;
}

f32 linearLimitOf(f32 low, f32 high) {
    // The linear limit is one unsigned distance, so the end farther from zero counts: -1 to 3
    // gives 3.
    return std::max(std::fabs(low), std::fabs(high));
}

void setRotations(const Description& d, D6JointSettings& s) {
    s.twistMotion = rotationMotion((d.flags & 0x8) != 0, d.rotationLow.x, d.rotationHigh.x);
    s.swing1Motion = rotationMotion((d.flags & 0x10) != 0, d.rotationLow.y, d.rotationHigh.y);
    s.swing2Motion = rotationMotion((d.flags & 0x20) != 0, d.rotationLow.z, d.rotationHigh.z);
    s.twistLimitLow.value = d.rotationLow.x;
    s.twistLimitHigh.value = d.rotationHigh.x;
    // A swing limit is a single half-angle, unlike the two ends of the twist: -0.4 to 0.4 gives
    // 0.4.
    s.swing1Limit.value = (d.rotationHigh.y - d.rotationLow.y) * 0.5f;
    s.swing2Limit.value = (d.rotationHigh.z - d.rotationLow.z) * 0.5f;
    s.twistLimitLow.restitution = s.twistLimitHigh.restitution = 0.5f;
    s.swing1Limit.restitution = s.swing2Limit.restitution = 0.5f;
}

void setTranslations(const Description& d, D6JointSettings& s) {
    bool anyLimited = false;
    f32 radius = 0.0f;
    for (u32 i = 0; i < 3; ++i) {
        const f32 low = component(d.translationLow, i), high = component(d.translationHigh, i);
        s.linearMotion[i] = translationMotion((d.flags & (1u << i)) != 0, low, high);
        if (s.linearMotion[i] != D6MotionLimited) continue;
        anyLimited = true;
        // The limited axes share one distance, so the largest wins: x from -1 to 2 and y from -3
        // to 1 give 3. Locked and free axes were skipped above.
        radius = std::max(radius, linearLimitOf(low, high));
    }
    if (anyLimited) {
        s.linearLimit.value = radius;
        s.linearLimit.spring = d.linearLimitSpring;
        s.linearLimit.damping = d.linearLimitDamping;
    }
    s.linearLimit.restitution = 0.05f;
}

u32 driveType(u32 flags, u32 position, u32 velocity) {
    return ((flags & position) != 0 ? u32{D6DrivePosition} : 0u) |
           ((flags & velocity) != 0 ? u32{D6DriveVelocity} : 0u);
}

void setLinearDrives(const Description& d, D6JointSettings& s) {
    // Shifting by the axis yields its own flag pair: for z, i = 2 gives 0x2000 for position and
    // 0x400 for velocity.
    for (u32 i = 0; i < 3; ++i)
        s.linearDrive[i] = {driveType(d.flags, 0x800u << i, 0x100u << i),
                            component(d.linearDriveSpring, i), component(d.linearDriveDamping, i),
                            component(d.linearDriveForceLimit, i)};
    // One target vector serves all three axes, so a single driven axis is enough to copy it; the
    // masks gather the three axis bits.
    if ((d.flags & 0x3800) != 0) s.drivePosition = d.drivePosition;
    if ((d.flags & 0x700) != 0) s.driveLinearVelocity = d.driveLinearVelocity;
}

D6JointDrive angularDrive(const Description& d, u32 slot, u32 position, u32 velocity) {
    return {driveType(d.flags, position, velocity), d.angularDriveSpring[slot],
            d.angularDriveDamping[slot], d.angularDriveForceLimit[slot]};
}

// The slerp drive replaces twist and swing drives, and then sets no targets.
void setAngularDrives(const Description& d, D6JointSettings& s) {
    if ((d.flags & (Description::SlerpVelocityDrive | Description::SlerpPositionDrive)) != 0) {
        s.flags |= D6SlerpDrive;
        s.slerpDrive =
            angularDrive(d, 0, Description::SlerpPositionDrive, Description::SlerpVelocityDrive);
        // Leaves the twist and swing drives at their initial values; a later drive command can
        // still set targets through applyDrive.
        return;
    }
    s.twistDrive = angularDrive(d, 0, Description::TwistPositionDrive, Description::TwistVelocityDrive);
    s.swingDrive = angularDrive(d, 1, Description::SwingPositionDrive, Description::SwingVelocityDrive);
    if ((d.flags & (Description::TwistVelocityDrive | Description::SwingVelocityDrive)) != 0)
        s.driveAngularVelocity = d.driveAngularVelocity;
    if ((d.flags & (Description::TwistPositionDrive | Description::SwingPositionDrive)) != 0)
        s.driveOrientation = rotationAbout(d.driveOrientationAxis, d.driveOrientationAngle);
}

template <typename Command>
void eraseIndex(std::vector<Command>& list, u32 index) {
    std::erase_if(list, [index](const Command& c) { return c.jointIndex == index; });
}
} // namespace

// The frames are converted with the node poses of this moment, so a node that moves before
// createQueued carries its side of the joint along. Ids are stored instead of pointers because a
// node may be gone by then.
u32 ScriptJointTable::enqueueCreate(RawTransformGroup& nodeA, RawTransformGroup& nodeB,
                                    const ScriptJointDescription& description) {
    ScriptJointDescription queued = description;
    RawTransformGroup* const nodes[2] = {&nodeA, &nodeB};
    for (int i = 0; i < 2; ++i)
        toLocal(nodes[i]->getWorldTransform(), queued.anchor[i], queued.axis[i], queued.normal[i]);
    queued.nodeA = nodeA.getId();
    queued.nodeB = nodeB.getId();
    // Incremented before use, which keeps 0 free as the "none" of indexOf. The index is returned
    // even if create later makes no joint; find then gives null.
    queued.jointIndex = ++nextJointIndex;
    createCommands.push_back(queued);
    return queued.jointIndex;
}

void ScriptJointTable::createQueued() {
    // The list is taken out first, so a creation queued during the loop would wait for the next
    // call instead of disturbing the iteration.
    const std::vector<ScriptJointDescription> queued = std::move(createCommands);
    createCommands.clear();
    for (const ScriptJointDescription& description : queued)
        create(description);
}

// Both nodes must still be rigid bodies with actors: a deleted node, or one that is no
// body (any script can name one), makes no joint.
void ScriptJointTable::create(const ScriptJointDescription& d) {
    RawTransformGroup* const nodeA = findGroup(d.nodeA);
    PhysicsActor* const actorA = PhysicsRBObject::findActor(nodeA);
    PhysicsActor* const actorB = PhysicsRBObject::findActor(findGroup(d.nodeB));
    PhysicsScene* const scene = context.getScene();
    if (actorA == nullptr || actorB == nullptr || scene == nullptr) {
        Log::getInstance()
            .writeText("Physics: joint ")
            .writeUInt(d.jointIndex)
            .writeText(" not created, its nodes are no rigid bodies in physics\n");
        return;
    }
    PhysicsD6JointDesc desc;
    desc.name = nodeA->getName();
    // Ties the joint back to its index. It is allocated before the joint exists, so the failure
    // path below has to free it.
    desc.userData = new ScenegraphPhysicsContext::JointUserData(d.jointIndex);
    desc.actors[0] = actorA;
    desc.actors[1] = actorB;
    for (int i = 0; i < 2; ++i) {
        desc.localAnchor[i] = d.anchor[i];
        desc.localAxis[i] = d.axis[i];
        desc.localNormal[i] = d.normal[i];
    }
    setRotations(d, desc);
    setTranslations(d, desc);
    if ((d.flags & Description::Breakable) != 0) {
        desc.maxForce = d.maxForce;
        desc.maxTorque = d.maxTorque;
    }
    if ((d.flags & Description::Collision) != 0) desc.jointFlags |= JointCollisionEnabled;
    setLinearDrives(d, desc);
    setAngularDrives(d, desc);
    PhysicsD6Joint* const joint = scene->createD6Joint(desc);
    if (joint == nullptr) {
        delete static_cast<ScenegraphPhysicsContext::PhysicsUserData*>(desc.userData);
        return;
    }
    // Done once the joint exists, so a failed creation leaves the pair's collisions untouched.
    // releaseNow clears the pair flags again.
    if ((d.flags & Description::Collision) == 0) scene->setActorPairFlags(actorA, actorB, ActorPairIgnore);
    joints[d.jointIndex] = joint;
    jointsByActor.emplace(actorA, d.jointIndex);
    jointsByActor.emplace(actorB, d.jointIndex);
}

void ScriptJointTable::remove(u32 jointIndex) {
    // Pending commands go first, which also cancels a joint still waiting in createCommands; find
    // returns null for it and nothing more is needed.
    eraseIndex(frameCommands, jointIndex);
    eraseIndex(limitCommands, jointIndex);
    eraseIndex(createCommands, jointIndex);
    eraseIndex(driveCommands, jointIndex);
    if (find(jointIndex) == nullptr) return;
    std::erase_if(jointsByActor, [jointIndex](const auto& entry) { return entry.second == jointIndex; });
    // During a step the joint stays in the map until releaseQueued runs. A second remove in that
    // time queues the index again, which the null check in releaseNow absorbs.
    if (context.isSimulating())
        removeCommands.push_back(jointIndex);
    else
        releaseNow(jointIndex);
}

void ScriptJointTable::releaseNow(u32 jointIndex) {
    PhysicsD6Joint* const joint = find(jointIndex);
    if (joint == nullptr) return;
    PhysicsActor* actors[2];
    // The actors must be read while the joint still exists, to reset their pair flags.
    joint->getActors(&actors[0], &actors[1]);
    if (actors[0] != nullptr && actors[1] != nullptr)
        context.getScene()->setActorPairFlags(actors[0], actors[1], 0);
    joints.erase(jointIndex);
    context.releaseSceneJoint(joint);
}

void ScriptJointTable::releaseQueued() {
    const std::vector<u32> queued = std::move(removeCommands);
    removeCommands.clear();
    for (const u32 index : queued)
        releaseNow(index);
}

void ScriptJointTable::releaseJointsOf(const PhysicsActor* actor) {
    // remove erases from jointsByActor, which would invalidate iterators into this range, so the
    // indices are copied first.
    std::vector<u32> indices;
    const auto [first, last] = jointsByActor.equal_range(actor);
    for (auto entry = first; entry != last; ++entry)
        indices.push_back(entry->second);
    for (const u32 index : indices)
        remove(index);
}

// Frees the user data and forgets the joints, but neither releases the joints themselves nor
// clears the queued commands. Nulling userData keeps them from pointing at freed memory.
void ScriptJointTable::releaseAll() {
    for (const auto& [index, joint] : joints)
        delete static_cast<ScenegraphPhysicsContext::PhysicsUserData*>(joint->userData);
    for (const auto& [index, joint] : joints)
        joint->userData = nullptr;
    joints.clear();
    jointsByActor.clear();
}

PhysicsD6Joint* ScriptJointTable::find(u32 jointIndex) const {
    const auto found = joints.find(jointIndex);
    return found != joints.end() ? found->second : nullptr;
}

u32 ScriptJointTable::indexOf(const PhysicsD6Joint* joint) const {
    for (const auto& [index, entry] : joints)
        if (entry == joint) return index;
    return 0;
}

void ScriptJointTable::applyCommands() {
    // Each list is applied in queue order, so the last command for the same setting wins.
    for (const LimitCommand& command : limitCommands)
        applyLimit(command);
    limitCommands.clear();
    for (const FrameCommand& command : frameCommands)
        applyFrame(command);
    frameCommands.clear();
    for (const DriveCommand& command : driveCommands)
        applyDrive(command);
    driveCommands.clear();
}

void ScriptJointTable::applyLimit(const LimitCommand& c) {
    PhysicsD6Joint* const joint = find(c.jointIndex);
    // The axis indexes three-element arrays below, so a value above 2 is refused; a command for a
    // joint already released simply lapses.
    if (joint == nullptr || c.axis > 2) return;
    PhysicsD6JointDesc desc;
    joint->saveToDesc(desc);
    if (c.kind == 0) {
        const u32 motion = rotationMotion(c.enabled, c.low, c.high);
        u32* const motions[3] = {&desc.twistMotion, &desc.swing1Motion, &desc.swing2Motion};
        *motions[c.axis] = motion;
        if (c.axis == 0) {
            desc.twistLimitLow.value = c.low;
            desc.twistLimitHigh.value = c.high;
        } else {
            (c.axis == 1 ? desc.swing1Limit : desc.swing2Limit).value = (c.high - c.low) * 0.5f;
        }
    } else {
        desc.linearMotion[c.axis] = translationMotion(c.enabled, c.low, c.high);
        // A locked or free axis leaves the shared distance limit alone; a limited one replaces it,
        // -2 to 1 giving 2.
        if (desc.linearMotion[c.axis] == D6MotionLimited) desc.linearLimit.value = linearLimitOf(c.low, c.high);
    }
    joint->loadFromDesc(desc);
}

void ScriptJointTable::applyFrame(const FrameCommand& c) {
    PhysicsD6Joint* const joint = find(c.jointIndex);
    if (joint == nullptr || c.actorIndex > 1) return;
    PhysicsD6JointDesc desc;
    joint->saveToDesc(desc);
    const PhysicsActor* const actor = desc.actors[c.actorIndex];
    const auto* const data =
        actor != nullptr ? static_cast<const ScenegraphPhysicsContext::PhysicsUserData*>(actor->userData)
                         : nullptr;
    RawTransformGroup* const node = data != nullptr ? data->getTransformGroup() : nullptr;
    RawTransformGroup* const frame = findGroup(c.frameEntityId);
    if (node == nullptr || frame == nullptr) return;
    const Matrix4& world = frame->getWorldTransform();
    // The frame entity's position becomes the anchor, its x axis the joint axis and its y axis the
    // normal, with its scale taken out.
    Vector3 anchor = {world[12], world[13], world[14]};
    Vector3 axis = normalized({world[0], world[1], world[2]});
    Vector3 normal = normalized({world[4], world[5], world[6]});
    toLocal(node->getWorldTransform(), anchor, axis, normal);
    desc.localAnchor[c.actorIndex] = anchor;
    desc.localAxis[c.actorIndex] = axis;
    desc.localNormal[c.actorIndex] = normal;
    joint->loadFromDesc(desc);
}

void ScriptJointTable::applyDrive(const DriveCommand& c) {
    PhysicsD6Joint* const joint = find(c.jointIndex);
    if (joint == nullptr) return;
    // Changes targets, not drive types or strengths. The angle is read for an orientation target
    // alone.
    if (c.angular && c.target)
        joint->setDriveOrientation(rotationAbout(c.vector, c.angle));
    else if (c.angular)
        joint->setDriveAngularVelocity(c.vector);
    else if (c.target)
        joint->setDrivePosition(c.vector);
    else
        joint->setDriveLinearVelocity(c.vector);
}
