#pragma once

#include "platform/physics/PhysicsJointDesc.h"

#include <BulletDynamics/ConstraintSolver/btTypedConstraint.h>

#include <array>

// A six-degree-of-freedom constraint between two Bullet bodies (the second may be Bullet's
// fixed body, the world). Each step it turns the joint's state into solver rows: locked
// coordinates are held, limited ones get one-sided rows only while they reach their limit
// (with restitution, or a spring when the limit is soft), drives get soft rows whose
// impulses stay within the drive's force limit. The twist and swing coordinates come from
// the swing–twist split of the relative rotation of the two joint frames, so limited
// swings form an elliptical cone, not two Euler ranges.
class D6Constraint : public btTypedConstraint {
public:
    // Joint rows couple through both bodies' inertia: they get more solver passes than
    // contacts.
    static constexpr int SolverIterations = 20;

    // frameA and frameB are the joint frames in the bodies' own (centre of mass) frames.
    D6Constraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                 const btTransform& frameB, const D6JointSettings& settings);

    void setFrames(const btTransform& frameA, const btTransform& frameB);
    const btTransform& getFrame(int side) const { return frames[side]; }
    void setSettings(const D6JointSettings& value) { settings = value; }
    const D6JointSettings& getSettings() const { return settings; }
    D6JointSettings& editSettings() { return settings; }
    // The joint frames in the world.
    btTransform worldFrame(int side) const;

    // The linear force and the torque about the anchor that the last step's rows put on
    // the joint's moving side.
    void getReaction(btVector3& force, btVector3& torque) const;
    // Moves the second body (or the first, when the second cannot move) back onto the
    // locked and limited linear coordinates when it strayed farther than distance.
    void projectLinear(btScalar distance);

    void getInfo1(btConstraintInfo1* info) override;
    void getInfo2(btConstraintInfo2* info) override;
    void setParam(int, btScalar, int) override {}
    btScalar getParam(int, int) const override { return 0.0f; }

    // twist, swing 1 and swing 2 of a relative rotation (radians; swings as the components
    // of the swing's rotation vector).
    static btVector3 twistSwing(const btQuaternion& rotation);

private:
    enum RowKind { RowHold, RowLimit, RowDrive };
    struct Row {
        RowKind kind;
        bool linear;
        btVector3 axis;  // the linear direction, or the angular gradient
        btScalar error;  // hold: the coordinate; limit: the gap left; drive: target − coordinate
        btScalar restitution;
        btScalar spring, damping, targetVelocity, forceLimit;
        bool oneSided;
    };
    static constexpr int MaxRows = 16;

    void buildRows();
    void addLinearRows(const btTransform& a, const btVector3& offset);
    void addAngularRows(const btQuaternion& relative, const btVector3 gradients[3]);
    void addSwingLimit(const btVector3& coordinates, const btVector3 gradients[3]);
    void addLimit(bool linear, const btVector3& axis, btScalar gap, btScalar restitution,
                  const D6JointLimit& soft);
    void addDrive(bool linear, const btVector3& axis, btScalar error, btScalar velocity,
                  const D6JointDrive& drive);
    Row& push(RowKind kind, bool linear, const btVector3& axis, btScalar error);
    void jacobian(const Row& row, btVector3& linA, btVector3& angA, btVector3& linB,
                  btVector3& angB) const;
    btScalar rowVelocity(const Row& row, bool ahead) const;
    btScalar rowMass(const Row& row) const;

    btTransform frames[2];
    D6JointSettings settings;
    std::array<Row, MaxRows> rows;
    int rowCount = 0;
    btVector3 anchorA, anchorB; // world anchors of the last build
    btScalar lastStep = 1.0f / 60.0f;
    btJointFeedback feedback;
};
