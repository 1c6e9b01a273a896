#pragma once

#include "base/util/MathTypes.h"

// One joint of an IK chain: it turns about its own origin through Euler angles (radians,
// Rz·Ry·Rx as transform groups have them) held within per-axis limits. Joint 0's local
// matrix is in world space, every other joint's is relative to the joint before it.
struct IKChainJoint {
    f32 maxStepAngle = 0.0f; // the largest turn of one solver step; 0 for no limit
    f32 angleLimits[6] = {}; // minimum x, maximum x, minimum y, maximum y, minimum z, maximum z
    Vector3 translation = {0.0f, 0.0f, 0.0f};
    Vector3 angles = {0.0f, 0.0f, 0.0f};
    Matrix4 frame;          // the rotation of angles
    Matrix4 localTransform; // T(translation)·Rz·Ry·Rx
    Matrix4 worldTransform;

    // A joint at the origin, unturned.
    IKChainJoint();

    // out: source's first three columns normalised, its translation, last row (0, 0, 0, 1).
    static void buildFrameMatrix(const Matrix4& source, Matrix4& out);
    // Makes the joint match a node's matrix; limits and step stay.
    static void initFromTransform(const Matrix4& source, IKChainJoint& joint);
    // Adds the delta to the angles, clamps them and rebuilds frame and local matrix.
    static void applyRotationDelta(const Vector3& delta, IKChainJoint& joint);
    // Per axis, first down to the maximum, then up to the minimum: equal limits lock it.
    static void clampAngles(IKChainJoint& joint);
};
