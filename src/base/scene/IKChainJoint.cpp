/*
 * Converts a joint between a node's matrix and clamped Euler angles. initFromTransform splits the
 * matrix into translation, pure rotation and angles; applyRotationDelta then changes the angles
 * and rebuilds the matrices from them. The world matrix is not touched by either, so the caller
 * must refresh it after a turn.
 */
#include "base/scene/IKChainJoint.h"

#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"

IKChainJoint::IKChainJoint() {
    setIdentityMatrix4x4(frame);
    setIdentityMatrix4x4(localTransform);
    setIdentityMatrix4x4(worldTransform);
}

void IKChainJoint::buildFrameMatrix(const Matrix4& source, Matrix4& out) {
    // Built in a local matrix, so source and out may be the same.
    Matrix4 result;
    for (u32 c = 0; c < 3; ++c) {
        Vector3 axis = {source[4 * c], source[4 * c + 1], source[4 * c + 2]};
        normalizeVector3(axis);
        result[4 * c] = axis.x;
        result[4 * c + 1] = axis.y;
        result[4 * c + 2] = axis.z;
        result[4 * c + 3] = 0.0f;
    }
    result[12] = source[12];
    result[13] = source[13];
    result[14] = source[14];
    result[15] = 1.0f;
    out = result;
}

void IKChainJoint::initFromTransform(const Matrix4& source, IKChainJoint& joint) {
    copyMatrix4(joint.localTransform, source);
    joint.translation = {source[12], source[13], source[14]};
    buildFrameMatrix(joint.localTransform, joint.frame);
    joint.frame[12] = joint.frame[13] = joint.frame[14] = 0.0f;
    matrixToEulerAngles(joint.frame, nullptr, joint.angles);
}

void IKChainJoint::clampAngles(IKChainJoint& joint) {
    f32* const angles[3] = {&joint.angles.x, &joint.angles.y, &joint.angles.z};
    for (u32 axis = 0; axis < 3; ++axis) {
        // Limits are stored in pairs: y, axis 1, has its minimum at entry 2 and its maximum at
        // entry 3.
        f32& angle = *angles[axis];
        if (angle > joint.angleLimits[2 * axis + 1]) angle = joint.angleLimits[2 * axis + 1];
        if (angle < joint.angleLimits[2 * axis]) angle = joint.angleLimits[2 * axis];
    }
}

void IKChainJoint::applyRotationDelta(const Vector3& delta, IKChainJoint& joint) {
    // The turn made can be smaller than delta: with x at 0.4, a maximum of 0.5 and a delta of 0.3,
    // x becomes 0.7 and is clamped to 0.5.
    joint.angles = joint.angles + delta;
    clampAngles(joint);
    setIdentityMatrix4x4(joint.frame);
    rotateMatrixAboutAxis(joint.frame, 2, joint.angles.z);
    rotateMatrixAboutAxis(joint.frame, 1, joint.angles.y);
    rotateMatrixAboutAxis(joint.frame, 0, joint.angles.x);
    copyMatrix4(joint.localTransform, joint.frame);
    joint.localTransform[12] = joint.translation.x;
    joint.localTransform[13] = joint.translation.y;
    joint.localTransform[14] = joint.translation.z;
}
