#include "base/scene/IKChain.h"
#include "base/util/MatrixMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr f32 Pi = std::numbers::pi_v<f32>;

// n unturned joints one unit apart along x, free on every axis.
std::vector<IKChainJoint> straightChain(u32 n, f32 limit = Pi) {
    std::vector<IKChainJoint> joints(n);
    for (u32 i = 0; i < n; ++i) {
        Matrix4 m;
        setIdentityMatrix4x4(m);
        m[12] = i == 0 ? 0.0f : 1.0f;
        IKChainJoint::initFromTransform(m, joints[i]);
        for (u32 axis = 0; axis < 3; ++axis) {
            joints[i].angleLimits[2 * axis] = -limit;
            joints[i].angleLimits[2 * axis + 1] = limit;
        }
    }
    return joints;
}

Vector3 endEffector(const std::vector<IKChainJoint>& joints) {
    const Matrix4& m = joints.back().worldTransform;
    return {m[12], m[13], m[14]};
}

f32 distance(const Vector3& a, const Vector3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

TEST(IKChainTest, OnePassBringsTheThreeJointExampleOntoItsTarget) {
    std::vector<IKChainJoint> joints = straightChain(3);
    const i32 next = IKChain::solve(3, joints.data(), 1, -1, 0.01f, {1, 1, 0});
    EXPECT_EQ(next, 1);
    EXPECT_NEAR(joints[1].angles.z, Pi / 2, 1e-5f);
    EXPECT_NEAR(joints[1].angles.x, 0.0f, 1e-6f);
    EXPECT_NEAR(distance(endEffector(joints), {1, 1, 0}), 0.0f, 1e-5f);
    EXPECT_EQ(joints[0].angles.z, 0.0f);
}

TEST(IKChainTest, StepsLimitsAndToleranceBoundEachPass) {
    const struct {
        const char* what;
        f32 maxStep;
        f32 zLimit;
        Vector3 target;
        f32 tolerance;
        f32 expectedTurn; // of joint 1 about z
    } cases[] = {
        {"step limit", 0.1f, Pi, {1, 1, 0}, 0.01f, 0.1f},
        {"locked axis", 0.0f, 0.0f, {1, 1, 0}, 0.01f, 0.0f},
        {"within tolerance", 0.0f, Pi, {2, 0.005f, 0}, 0.01f, 0.0f},
        {"straight ahead", 0.0f, Pi, {5, 0.00001f, 0}, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        std::vector<IKChainJoint> joints = straightChain(3);
        joints[1].maxStepAngle = c.maxStep;
        joints[1].angleLimits[4] = -c.zLimit;
        joints[1].angleLimits[5] = c.zLimit;
        EXPECT_EQ(IKChain::solve(3, joints.data(), 1, 1, c.tolerance, c.target), 1) << c.what;
        EXPECT_NEAR(joints[1].angles.z, c.expectedTurn, 1e-6f) << c.what;
    }
}

TEST(IKChainTest, LimitsClampDownFirstThenUp) {
    IKChainJoint joint;
    const f32 limits[6] = {-1, 1, 0.5f, 0.5f, 2, 1};
    std::copy(limits, limits + 6, joint.angleLimits);
    joint.angles = {3, -3, 0};
    IKChainJoint::clampAngles(joint);
    EXPECT_EQ(joint.angles.x, 1.0f);
    EXPECT_EQ(joint.angles.y, 0.5f);
    EXPECT_EQ(joint.angles.z, 2.0f); // a minimum above the maximum wins
}

TEST(IKChainTest, ZeroStepsOnlyComputeTheWorldMatrices) {
    std::vector<IKChainJoint> joints = straightChain(4);
    const struct {
        i32 start;
        i32 expected;
    } cases[] = {{-1, 2}, {0, 2}, {1, 1}, {2, 2}, {3, 2}, {9, 2}};
    for (const auto& c : cases) {
        EXPECT_EQ(IKChain::solve(4, joints.data(), 0, c.start, 0.01f, {0, 3, 0}), c.expected) << c.start;
        EXPECT_EQ(endEffector(joints).x, 3.0f);
        EXPECT_EQ(joints[2].angles.z, 0.0f);
    }
    // Chains without a joint before the end effector are left alone.
    std::vector<IKChainJoint> single = straightChain(1);
    EXPECT_EQ(IKChain::solve(1, single.data(), 5, -1, 0.01f, {0, 3, 0}), -1);
    EXPECT_EQ(IKChain::solve(0, nullptr, 5, 4, 0.01f, {0, 3, 0}), 4);
}

// A chain that no pass can change (its joints all at one point, so none can turn) ends its
// solve after one round, with the state value that all the passes asked for would leave.
TEST(IKChainTest, PassesThatChangeNothingEndTheSolve) {
    const struct {
        u32 steps;
        i32 expected;
    } cases[] = {{3, 3}, {4, 2}, {5, 1}, {6, 3}, {0xFFFFFFFFu, 3}, {0x7FFFFFFFu, 2}};
    for (const auto& c : cases) {
        std::vector<IKChainJoint> joints(5); // identity joints: every one at the origin
        for (IKChainJoint& joint : joints)
            IKChainJoint::initFromTransform(Matrix4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
                                            joint);
        EXPECT_EQ(IKChain::solve(5, joints.data(), c.steps, -1, 0.01f, {0, 3, 0}), c.expected)
            << c.steps;
        EXPECT_EQ(endEffector(joints).x, 0.0f);
    }
}

// The turn is made after the joint's own rotation (about its turned axes), so a joint
// that is turned already still lands the end effector on the target in one pass.
TEST(IKChainTest, TwoJointChainsTurnTheRootAboutItsOwnAxes) {
    for (const Vector3 start : {Vector3{0, 0, 0}, Vector3{Pi / 2, 0, 0}, Vector3{0.3f, -0.4f, 0.2f}}) {
        std::vector<IKChainJoint> joints = straightChain(2);
        IKChainJoint::applyRotationDelta(start, joints[0]);
        EXPECT_EQ(IKChain::solve(2, joints.data(), 1, -1, 0.001f, {0, 1, 0}), 0);
        EXPECT_NEAR(distance(endEffector(joints), {0, 1, 0}), 0.0f, 1e-5f) << start.x;
    }
}

// Targets that the chain can reach (the end effector of random poses) are reached within
// the tolerance after a bounded number of sweeps.
TEST(IKChainTest, RandomReachableTargetsAreReached) {
    std::mt19937 random(32);
    std::uniform_real_distribution<f32> angle(-1.2f, 1.2f);
    constexpr u32 Joints = 4;
    constexpr u32 Sweeps = 50;
    // Joints whose directions agree within arccos 0.99999 stay: a few hundredths of a unit
    // at these distances.
    constexpr f32 Tolerance = 0.05f;
    u32 reached = 0;
    for (u32 trial = 0; trial < 40; ++trial) {
        std::vector<IKChainJoint> pose = straightChain(Joints);
        for (u32 i = 1; i + 1 < Joints; ++i)
            IKChainJoint::applyRotationDelta({angle(random), angle(random), angle(random)}, pose[i]);
        IKChain::solve(Joints, pose.data(), 0, -1, 0.0f, {0, 0, 0});
        const Vector3 target = endEffector(pose);

        std::vector<IKChainJoint> joints = straightChain(Joints);
        i32 next = -1;
        for (u32 sweep = 0; sweep < Sweeps; ++sweep)
            next = IKChain::solve(Joints, joints.data(), Joints - 2, next, Tolerance, target);
        IKChain::solve(Joints, joints.data(), 0, next, Tolerance, target);
        if (distance(endEffector(joints), target) <= Tolerance) ++reached;
    }
    EXPECT_EQ(reached, 40u);
}

} // namespace
