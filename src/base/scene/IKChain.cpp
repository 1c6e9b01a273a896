#include "base/scene/IKChain.h"

#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/scene/SceneTypes.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"
#include "base/util/QuaternionMath.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Turns lie within this cosine of the wanted direction: the joint is left alone.
constexpr f32 AlignedCosine = 0.99999f;

TransformGroup* findGroup(u32 id) {
    Entity* const entity = EntityManager::getInstance().getEntity(id);
    return entity != nullptr && (entity->getClassBits() & EntityClassTransformGroup)
               ? static_cast<TransformGroup*>(entity)
               : nullptr;
}

Vector3 origin(const Matrix4& m) {
    return {m[12], m[13], m[14]};
}

void updateWorldTransforms(u32 first, u32 n, IKChainJoint* joints) {
    if (first == 0) {
        copyMatrix4(joints[0].worldTransform, joints[0].localTransform);
        first = 1;
    }
    for (u32 i = first; i < n; ++i)
        multiplyAffineMatrices(joints[i - 1].worldTransform, joints[i].localTransform,
                               joints[i].worldTransform);
}

// One pass on one joint: the turn that brings the end effector's direction from the joint
// onto the target's, limited by the joint's step. Returns whether any bit of the joint's
// local matrix changed.
bool turnJoint(IKChainJoint& joint, const Vector3& endEffector, const Vector3& target) {
    const Vector3 jointOrigin = origin(joint.worldTransform);
    Vector3 e = endEffector - jointOrigin;
    Vector3 g = target - jointOrigin;
    normalizeVector3(e);
    normalizeVector3(g);
    const f32 c = dotProduct(e, g);
    if (c >= AlignedCosine) return false;
    Matrix4 inverse;
    if (!invertAffineMatrix(joint.worldTransform, inverse)) return false; // a collapsed joint
    const Vector3 axis = crossProduct(e, g);
    f32 angle = std::acos(std::max(c, -1.0f));
    const f32 step = joint.maxStepAngle;
    if (step != 0.0f) {
        if (angle > step)
            angle = step;
        else if (angle < -step)
            angle = -step;
    }
    // The turn's axis in the joint's own frame; quaternionFromAxisAngle normalises it.
    Vector3 localAxis;
    transformDirection(axis, localAxis, inverse);
    Quaternion q;
    quaternionFromAxisAngle(q, localAxis, angle);
    Matrix4 rotation;
    setIdentityMatrix4x4(rotation);
    quaternionToMatrix(rotation, q);
    // Euler angles do not add: the turn is composed with the joint's rotation, and the
    // angles of the result less the joint's own are the step.
    Matrix4 turned;
    multiplyAffineMatrices(joint.frame, rotation, turned);
    Vector3 angles;
    matrixToEulerAngles(turned, nullptr, angles);
    const Matrix4 before = joint.localTransform;
    IKChainJoint::applyRotationDelta(angles - joint.angles, joint);
    return std::memcmp(&before, &joint.localTransform, sizeof(before)) != 0;
}

} // namespace

IKChain::IKChain(u32 jointCount) : joints(jointCount), nodeIds(jointCount, 0) {}

bool IKChain::setJoint(u32 index, u32 nodeId, const f32 limits[6], f32 maxStepAngle) {
    if (index >= joints.size()) {
        Log::getInstance().writeText("Error: invalid joint index ").writeUInt(index).writeText("\n");
        return false;
    }
    if (findGroup(nodeId) == nullptr) {
        Log::getInstance()
            .writeText("Error: invalid joint transform group id ")
            .writeUInt(nodeId)
            .writeText("\n");
        return false;
    }
    nodeIds[index] = nodeId;
    std::copy(limits, limits + 6, joints[index].angleLimits);
    joints[index].maxStepAngle = maxStepAngle;
    return true;
}

void IKChain::solve(const Vector3& target, u32 iterations, f32 tolerance) {
    if (joints.empty()) return;
    readJointsFromNodes();
    nextJoint = solve(getNumJoints(), joints.data(), iterations, nextJoint, tolerance, target);
    writeJointsToNodes();
}

void IKChain::readJointsFromNodes() {
    for (u32 i = 0; i < joints.size(); ++i) {
        TransformGroup* const node = findGroup(nodeIds[i]);
        if (node == nullptr) continue;
        IKChainJoint::initFromTransform(i == 0 ? node->getWorldTransform() : node->getLocalTransform(),
                                        joints[i]);
    }
}

void IKChain::writeJointsToNodes() {
    for (u32 i = 0; i < joints.size(); ++i) {
        TransformGroup* const node = findGroup(nodeIds[i]);
        if (node == nullptr) continue;
        Matrix4 local = joints[i].localTransform;
        RawTransformGroup* const parent = RawTransformGroup::asTransformGroup(node->getParent());
        if (i == 0 && parent != nullptr) {
            // Joint 0 was solved in world space.
            Matrix4 inverseParent;
            if (!invertAffineMatrix(parent->getWorldTransform(), inverseParent)) continue;
            multiplyAffineMatrices(inverseParent, joints[0].localTransform, local);
        }
        node->setLocalTransform(local, DirtyModeOrdinary);
    }
}

i32 IKChain::solve(u32 n, IKChainJoint* joints, u32 steps, i32 start, f32 tolerance,
                   const Vector3& target) {
    if (n < 2) return start;
    updateWorldTransforms(0, n, joints);
    const i32 last = static_cast<i32>(n) - 2;
    i32 current = start >= 1 && start <= last ? start : last;
    // A whole round over the joints that changes no bit of them leaves the state as it
    // found it, so every further pass would repeat it: the solve ends there, however many
    // passes were asked for.
    bool turnedThisRound = false;
    for (u32 pass = 0; pass < steps; ++pass) {
        const Vector3 endEffector = origin(joints[n - 1].worldTransform);
        const Vector3 miss = endEffector - target;
        const bool reached = std::sqrt(dotProduct(miss, miss)) <= tolerance;
        // The world matrices behind an unchanged joint are still those of its matrix.
        if (!reached && turnJoint(joints[current], endEffector, target)) {
            turnedThisRound = true;
            updateWorldTransforms(static_cast<u32>(current), n, joints);
        }
        const bool roundDone = current == 1;
        current = current - 1 < 1 ? last : current - 1;
        if (reached) break;
        if (roundDone && pass + 1 >= static_cast<u32>(last) && !turnedThisRound) {
            // The state value the remaining passes would have left.
            const u32 remaining = steps - pass - 1;
            return last - static_cast<i32>(remaining % static_cast<u32>(last));
        }
        if (roundDone) turnedThisRound = false;
    }
    return current;
}
