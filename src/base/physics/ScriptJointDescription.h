#pragma once

#include "base/util/MathTypes.h"

// A joint that a script describes between two rigid-body nodes (named by entity id). Its
// frames are world frames while a script fills it and frames in each node's own space once
// queued. Rotation values are radians: x twist, y swing 1, z swing 2.
struct ScriptJointDescription {
    // The flag bits.
    enum : u32 {
        TranslationLimitX = 0x1, // and 0x2, 0x4 for y and z
        RotationLimitTwist = 0x8, // and 0x10, 0x20 for swing 1 and swing 2
        Breakable = 0x40,
        Collision = 0x80,
        LinearVelocityDriveX = 0x100, // and 0x200, 0x400
        LinearPositionDriveX = 0x800, // and 0x1000, 0x2000
        TwistVelocityDrive = 0x4000,
        SwingVelocityDrive = 0x8000,
        SlerpVelocityDrive = 0x10000,
        TwistPositionDrive = 0x20000,
        SwingPositionDrive = 0x40000,
        SlerpPositionDrive = 0x80000,
    };

    u32 jointIndex = 0;
    u32 flags = 7;
    u32 nodeA = 0;
    u32 nodeB = 0;
    Vector3 anchor[2] = {};
    Vector3 axis[2] = {};
    Vector3 normal[2] = {};
    Vector3 rotationLow = {};
    Vector3 rotationHigh = {};
    Vector3 translationLow = {};
    Vector3 translationHigh = {};
    f32 linearLimitSpring = 0.0f;
    f32 linearLimitDamping = 0.0f;
    f32 maxForce = 0.0f;
    f32 maxTorque = 0.0f;
    Vector3 linearDriveSpring = {};
    Vector3 linearDriveDamping = {};
    Vector3 linearDriveForceLimit = {};
    Vector3 drivePosition = {};
    Vector3 driveLinearVelocity = {};
    // [0] the twist or slerp drive, [1] the swing drive.
    f32 angularDriveSpring[2] = {};
    f32 angularDriveDamping[2] = {};
    f32 angularDriveForceLimit[2] = {};
    Vector3 driveOrientationAxis = {};
    f32 driveOrientationAngle = 0.0f; // radians
    Vector3 driveAngularVelocity = {};
};
