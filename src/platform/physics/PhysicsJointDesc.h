#pragma once

#include "base/util/MathTypes.h"

#include <cfloat>
#include <string>

class PhysicsActor;

// The descriptions of the layer's joints. A joint frame is an anchor point with an axis
// (the frame's x, the twist axis) and a normal (its y); z completes it. Frames are given in
// the actor frame of each actor, or in the world where an actor is null (the world).

enum PhysicsJointState : u32 {
    JointStateUnbound = 0,
    JointStateSimulating = 1,
    JointStateBroken = 2, // broken by its thresholds, or one of its actors was released
};

enum JointDescFlags : u32 {
    JointCollisionEnabled = 0x2, // the two actors still collide with each other
};

struct PhysicsJointDesc {
    PhysicsActor* actors[2] = {nullptr, nullptr};
    Vector3 localAnchor[2] = {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
    Vector3 localAxis[2] = {{1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}};
    Vector3 localNormal[2] = {{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    // The joint breaks when the force or the torque it exerts goes beyond these.
    f32 maxForce = FLT_MAX;
    f32 maxTorque = FLT_MAX;
    u32 jointFlags = 0; // JointDescFlags
    std::string name;
    void* userData = nullptr;

    // Both local anchors from one world point, and both axes and normals from world
    // directions, at the actors' present poses.
    void setGlobalAnchor(const Vector3& point);
    void setGlobalAxes(const Vector3& axis, const Vector3& normal);
};

// Two actors held together as one rigid body, or one actor held in the world.
using PhysicsFixedJointDesc = PhysicsJointDesc;

enum D6Motion : u32 {
    D6MotionLocked = 0,
    D6MotionLimited = 1,
    D6MotionFree = 2,
};

enum D6DriveType : u32 {
    D6DrivePosition = 1,
    D6DriveVelocity = 2,
};

enum D6JointFlags : u32 {
    D6SlerpDrive = 0x1, // the slerp drive turns the joint, not the twist and swing drives
};

enum JointProjectionMode : u32 {
    JointProjectionNone = 0,
    JointProjectionPointMinDist = 1,
};

struct D6JointLimit {
    f32 value = 0.0f; // radians for angles, metres for the linear limit
    f32 restitution = 0.0f;
    f32 spring = 0.0f; // above 0 the limit is soft
    f32 damping = 0.0f;
};

// A drive pushes a coordinate of the joint toward its target position (spring) and target
// velocity (damping), with at most forceLimit (a torque for angular drives).
struct D6JointDrive {
    u32 driveType = 0; // D6DriveType bits
    f32 spring = 0.0f;
    f32 damping = 0.0f;
    f32 forceLimit = FLT_MAX;
};

enum D6Axis : u32 { D6AxisX, D6AxisY, D6AxisZ };

// The six degrees of freedom of a D6 joint, in actor 0's joint frame: translation along
// x, y and z; twist about x; swing 1 about y and swing 2 about z. Limited swings form an
// elliptical cone with the half angles swing1Limit and swing2Limit; limited translations
// share one radius (a sphere, disc or segment).
struct D6JointSettings {
    u32 linearMotion[3] = {D6MotionFree, D6MotionFree, D6MotionFree};
    u32 twistMotion = D6MotionFree;
    u32 swing1Motion = D6MotionFree;
    u32 swing2Motion = D6MotionFree;
    D6JointLimit linearLimit;
    D6JointLimit swing1Limit;
    D6JointLimit swing2Limit;
    D6JointLimit twistLimitLow;
    D6JointLimit twistLimitHigh;
    D6JointDrive linearDrive[3];
    D6JointDrive swingDrive;
    D6JointDrive twistDrive;
    D6JointDrive slerpDrive;
    Vector3 drivePosition = {0.0f, 0.0f, 0.0f};
    Quaternion driveOrientation = {1.0f, 0.0f, 0.0f, 0.0f};
    Vector3 driveLinearVelocity = {0.0f, 0.0f, 0.0f};
    Vector3 driveAngularVelocity = {0.0f, 0.0f, 0.0f};
    u32 projectionMode = JointProjectionNone;
    f32 projectionDistance = 0.1f;
    f32 projectionAngle = 0.0872f;
    u32 flags = 0; // D6JointFlags
};

struct PhysicsD6JointDesc : PhysicsJointDesc, D6JointSettings {};

// The settings of a fixed joint: every axis locked.
D6JointSettings lockedD6Settings();
