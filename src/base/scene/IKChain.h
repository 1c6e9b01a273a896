#pragma once

#include "base/scene/IKChainJoint.h"
#include "base/script/ScriptTableObject.h"

#include <vector>

// An inverse-kinematics chain over transform groups: a row of joints whose last one, the
// end effector, is turned toward a target by cyclic coordinate descent, one joint per
// pass, resumable from frame to frame. The chain holds its nodes by entity id and looks
// them up at every solve, so a deleted node leaves its joint as it was. The object of the
// script class IKChain. Main thread only.
class IKChain : public ScriptTableObject {
public:
    // Chains longer than this are refused at creation.
    static constexpr u32 MaxJoints = 1024;

    explicit IKChain(u32 jointCount);

    // Binds joint index to the transform group of nodeId with its limits (minimum and
    // maximum about x, y, z, radians) and largest step; logs a bad index or node.
    bool setJoint(u32 index, u32 nodeId, const f32 limits[6], f32 maxStepAngle);
    // Refreshes the joints from their nodes, runs at most iterations passes toward target
    // (world space) and writes the joints' matrices back to the nodes.
    void solve(const Vector3& target, u32 iterations, f32 tolerance);

    u32 getNumJoints() const { return static_cast<u32>(joints.size()); }
    const IKChainJoint& getJoint(u32 index) const { return joints[index]; }
    i32 getNextJoint() const { return nextJoint; }

    // The solver: moves the end effector (joint n − 1) of the n joints toward target by
    // at most steps single-joint passes, starting with joint start (n − 2 when start is
    // below 1 or beyond n − 2), and returns the joint the next call continues with.
    // Chains of fewer than two joints are left alone.
    static i32 solve(u32 n, IKChainJoint* joints, u32 steps, i32 start, f32 tolerance,
                     const Vector3& target);

private:
    void readJointsFromNodes();
    void writeJointsToNodes();

    std::vector<IKChainJoint> joints;
    std::vector<u32> nodeIds;
    i32 nextJoint = -1;
};
