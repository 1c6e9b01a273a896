/*
 * Joins two rigid bodies by a Bullet constraint whose linear axes, twist and two swings can be
 * locked, limited or free, with drives on top. For each solve Bullet calls getInfo1, which
 * rebuilds the rows from the current poses and settings, and then getInfo2, which turns every row
 * into Jacobian entries, a target velocity and impulse bounds. All rows share one sign rule: a
 * positive velocity along the axis is the second body moving that way relative to the first. The
 * step length is known in getInfo2 and kept for the limit tests of the next getInfo1.
 * projectLinear works outside the solver and moves a body directly.
 */
#include "platform/physics/D6Constraint.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

namespace {
// Half the angle of the rotations that measure the angular coordinates' gradients.
constexpr btScalar GradientStep = 4e-3f;
// Slower approaches to a limit stop there without bouncing.
constexpr btScalar BounceThreshold = 0.05f;
// A limit row starts this far before the limit when nothing approaches it.
constexpr btScalar LimitMargin = 1e-4f;
// Lengths below this count as zero, mostly to keep divisions defined.
constexpr btScalar Epsilon = 1e-6f;

btScalar wrapAngle(btScalar angle) {
    // The result lies within ±π: 3.5 becomes about -2.78.
    return std::remainder(angle, SIMD_2_PI);
}

btQuaternion toBtQuaternion(const Quaternion& q) {
    return btQuaternion(q.x, q.y, q.z, q.w);
}

// Axis times angle of a rotation, the shorter way round.
btVector3 rotationVector(const btQuaternion& rotation) {
    // q and -q are the same rotation; the one with w >= 0 has an angle of at most π.
    const btQuaternion q = rotation.w() < 0.0f ? -rotation : rotation;
    const btVector3 v(q.x(), q.y(), q.z());
    const btScalar s = v.length();
    // For tiny angles the vector part is the axis times half the angle, so doubling it avoids
    // dividing by almost zero.
    if (s < Epsilon) return v * 2.0f;
    // A quarter turn has s = w = 0.707, so atan2 gives π/4 and the vector gets length π/2.
    return v * (2.0f * std::atan2(s, q.w()) / s);
}

btScalar component(const Vector3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

const btVector3 Zero(0.0f, 0.0f, 0.0f);
} // namespace

D6Constraint::D6Constraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                           const btTransform& frameB, const D6JointSettings& settings)
    : btTypedConstraint(MAX_CONSTRAINT_TYPE, a, b), frames{frameA, frameB}, settings(settings) {
    // Bullet reports the impulses it applied through this structure, and getReaction reads them
    // from there.
    setJointFeedback(&feedback);
    setOverrideNumSolverIterations(SolverIterations);
}

// The anchors and rows still follow the old frames until the next getInfo1.
void D6Constraint::setFrames(const btTransform& frameA, const btTransform& frameB) {
    frames[0] = frameA;
    frames[1] = frameB;
}

btTransform D6Constraint::worldFrame(int side) const {
    const btRigidBody& body = side == 0 ? getRigidBodyA() : getRigidBodyB();
    // The frames are therefore relative to each body's centre of mass, not to some other body
    // origin.
    return body.getCenterOfMassTransform() * frames[side];
}

// Splits the rotation into a twist about x followed by a swing about an axis in the y-z plane. The
// twist is the normalised x and w part of the quaternion; what remains after undoing it is the
// swing. The result holds the twist angle in x and the swing vector in y and z, so a pure quarter
// turn about x gives (π/2, 0, 0).
btVector3 D6Constraint::twistSwing(const btQuaternion& rotation) {
    const btQuaternion q = rotation.w() < 0.0f ? -rotation : rotation;
    // After a half turn of swing both x and w vanish and the twist is undefined; it is then taken
    // as zero.
    const btScalar length = std::sqrt(q.x() * q.x() + q.w() * q.w());
    const btQuaternion twist = length > Epsilon
                                   ? btQuaternion(q.x() / length, 0.0f, 0.0f, q.w() / length)
                                   : btQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
    const btVector3 swing = rotationVector(q * twist.inverse());
    return btVector3(2.0f * std::atan2(twist.x(), twist.w()), swing.y(), swing.z());
}

void D6Constraint::getReaction(btVector3& force, btVector3& torque) const {
    // The second body is reported unless it is immovable and the first is not.
    const bool sideB = getRigidBodyB().getInvMass() > 0.0f || getRigidBodyA().getInvMass() == 0.0f;
    const btRigidBody& body = sideB ? getRigidBodyB() : getRigidBodyA();
    force = sideB ? feedback.m_appliedForceBodyB : feedback.m_appliedForceBodyA;
    const btVector3& bodyTorque = sideB ? feedback.m_appliedTorqueBodyB : feedback.m_appliedTorqueBodyA;
    const btVector3 anchor = sideB ? anchorB : anchorA;
    // Bullet's torque is about the centre of mass; adding (centre - anchor) × force moves it to
    // the joint anchor.
    torque = bodyTorque + (body.getCenterOfMassPosition() - anchor).cross(force);
}

// Moves one body so that the linear limits hold again, if the error exceeds distance. The offset
// along free axes is kept, that along limited axes is shortened to the limit, and that along
// locked axes is dropped.
void D6Constraint::projectLinear(btScalar distance) {
    const btTransform a = worldFrame(0);
    const btVector3 offset = worldFrame(1).getOrigin() - a.getOrigin();
    btVector3 kept = Zero, limited = Zero;
    for (int i = 0; i < 3; ++i) {
        const btVector3 axis = a.getBasis().getColumn(i);
        if (settings.linearMotion[i] == D6MotionFree) kept += axis * axis.dot(offset);
        if (settings.linearMotion[i] == D6MotionLimited) limited += axis * axis.dot(offset);
    }
    const btScalar radius = std::max(settings.linearLimit.value, 0.0f);
    // Limited axes share one radius: an offset of length 3 with radius 2 is scaled by 2/3.
    if (limited.length() > radius) limited *= radius / limited.length();
    const btVector3 shift = kept + limited - offset;
    // Errors up to this distance are left for the solver to close.
    if (shift.length() <= distance) return;
    const bool moveB = getRigidBodyB().getInvMass() > 0.0f;
    btRigidBody& body = moveB ? getRigidBodyB() : getRigidBodyA();
    // Neither body can move, so nothing is done.
    if (body.getInvMass() == 0.0f) return;
    btTransform pose = body.getCenterOfMassTransform();
    pose.setOrigin(pose.getOrigin() + (moveB ? shift : -shift));
    body.setCenterOfMassTransform(pose);
    // The interpolation pose has to follow, or Bullet would derive the motion state from the place
    // before the jump.
    body.setInterpolationWorldTransform(pose);
}

void D6Constraint::getInfo1(btConstraintInfo1* info) {
    // The solver adds the share of each row to the feedback, so the sums of the previous solve
    // must go first.
    feedback.m_appliedForceBodyA = feedback.m_appliedForceBodyB = Zero;
    feedback.m_appliedTorqueBodyA = feedback.m_appliedTorqueBodyB = Zero;
    buildRows();
    info->m_numConstraintRows = rowCount;
    info->nub = 0;
}

// Refills the row array from the current poses. The anchors come before any row, because addLimit
// already evaluates a Jacobian that needs them.
void D6Constraint::buildRows() {
    rowCount = 0;
    const btTransform a = worldFrame(0), b = worldFrame(1);
    anchorA = a.getOrigin();
    anchorB = b.getOrigin();
    addLinearRows(a, anchorB - anchorA);
    // The gradients of twist, swing 1 and swing 2 by the relative angular velocity,
    // measured by turning the second frame a little about each world axis.
    const btQuaternion inverseA = a.getRotation().inverse(), rotationB = b.getRotation();
    // gradients[c][k] is the change of coordinate c per radian of turn about world axis k.
    btVector3 gradients[3];
    for (int k = 0; k < 3; ++k) {
        btVector3 axis = Zero;
        axis[k] = 1.0f;
        // The small turn stands between the two rotations so that it acts on the second frame in
        // world axes.
        const btVector3 plus = twistSwing(inverseA * btQuaternion(axis, GradientStep) * rotationB);
        const btVector3 minus = twistSwing(inverseA * btQuaternion(axis, -GradientStep) * rotationB);
        btVector3 change = plus - minus;
        // Near a half turn the two samples can lie on either side of ±π; the jump of about 2π,
        // divided by 0.008, would give a gradient near 785.
        change[0] = wrapAngle(change[0]);
        for (int c = 0; c < 3; ++c)
            gradients[c][k] = change[c] / (2.0f * GradientStep);
    }
    addAngularRows(inverseA * rotationB, gradients);
    // Values from outside that are not finite make no row rather than poison the solver.
    const auto last = std::remove_if(rows.begin(), rows.begin() + rowCount, [](const Row& row) {
        // The force limit is tested for NaN alone, since being unbounded is a valid value for it.
        return !std::isfinite(row.error) || !std::isfinite(row.axis.length2()) ||
               !std::isfinite(row.spring + row.damping + row.targetVelocity + row.restitution) ||
               std::isnan(row.forceLimit);
    });
    // remove_if keeps the order of the remaining rows; those behind the new count are not read.
    rowCount = static_cast<int>(last - rows.begin());
}

void D6Constraint::addLinearRows(const btTransform& a, const btVector3& offset) {
    btVector3 limited = Zero;
    bool anyLimited = false;
    // Coordinates are measured along the first frame's axes, from its anchor to the second one.
    for (int i = 0; i < 3; ++i) {
        const btVector3 axis = a.getBasis().getColumn(i);
        const btScalar coordinate = axis.dot(offset);
        const u32 motion = settings.linearMotion[i];
        if (motion == D6MotionLocked) {
            // A locked axis gets no drive, which could only fight the hold.
            push(RowHold, true, axis, coordinate);
            continue;
        }
        if (motion == D6MotionLimited) {
            // Limited axes are joined into one distance, so two of them make a circle and three a
            // sphere: offsets 3 and 4 count as 5.
            limited += axis * coordinate;
            anyLimited = true;
        }
        addDrive(true, axis, component(settings.drivePosition, i) - coordinate,
                 component(settings.driveLinearVelocity, i), settings.linearDrive[i]);
    }
    // At the centre there is no direction to push in. Elsewhere the row points back to the centre,
    // the way that widens the gap.
    const btScalar distance = limited.length();
    if (anyLimited && distance > Epsilon)
        addLimit(true, -limited / distance, settings.linearLimit.value - distance,
                 settings.linearLimit.restitution, settings.linearLimit);
}

void D6Constraint::addAngularRows(const btQuaternion& relative, const btVector3 gradients[3]) {
    const btVector3 coordinates = twistSwing(relative);
    // In the same order as the coordinates and gradients, so one index serves all three.
    const u32 motions[3] = {settings.twistMotion, settings.swing1Motion, settings.swing2Motion};
    for (int c = 0; c < 3; ++c)
        if (motions[c] == D6MotionLocked) push(RowHold, false, gradients[c], coordinates[c]);
    if (settings.twistMotion == D6MotionLimited) {
        // Each end has its own gap and an axis that widens it: with limits ±0.5 and a twist of 0.4
        // the gaps are 0.9 and 0.1.
        addLimit(false, gradients[0], coordinates[0] - settings.twistLimitLow.value,
                 settings.twistLimitLow.restitution, settings.twistLimitLow);
        addLimit(false, -gradients[0], settings.twistLimitHigh.value - coordinates[0],
                 settings.twistLimitHigh.restitution, settings.twistLimitHigh);
    }
    addSwingLimit(coordinates, gradients);
    const btQuaternion target = toBtQuaternion(settings.driveOrientation);
    const Vector3& velocity = settings.driveAngularVelocity;
    const btScalar velocities[3] = {velocity.x, velocity.y, velocity.z};
    // The slerp drive replaces the twist and swing drives and does not look at which angular
    // coordinates are locked.
    if ((settings.flags & D6SlerpDrive) != 0) {
        // About the first frame's axes, toward the target orientation.
        const btVector3 turn = rotationVector(target * relative.inverse());
        const btMatrix3x3 axes = worldFrame(0).getBasis();
        for (int i = 0; i < 3; ++i)
            addDrive(false, axes.getColumn(i), turn[i], velocities[i], settings.slerpDrive);
        return;
    }
    // Without slerp, target and current rotation are compared coordinate by coordinate. The twist
    // difference is wrapped to go the short way: from -3 to 3 is -0.28, not 6.
    const btVector3 goal = twistSwing(target);
    for (int c = 0; c < 3; ++c)
        if (motions[c] != D6MotionLocked)
            addDrive(false, gradients[c], c == 0 ? wrapAngle(goal[c] - coordinates[c])
                                                 : goal[c] - coordinates[c],
                     velocities[c], c == 0 ? settings.twistDrive : settings.swingDrive);
}

// Limited swings keep the swing vector inside the ellipse of their two half angles; a
// single limited swing keeps its coordinate within ± its half angle.
void D6Constraint::addSwingLimit(const btVector3& coordinates, const btVector3 gradients[3]) {
    const bool limited1 = settings.swing1Motion == D6MotionLimited;
    const bool limited2 = settings.swing2Motion == D6MotionLimited;
    if (limited1 != limited2) {
        const int c = limited1 ? 1 : 2;
        const D6JointLimit& limit = limited1 ? settings.swing1Limit : settings.swing2Limit;
        // With a half angle of 0.5 and a swing of 0.3 the two gaps are 0.8 and 0.2.
        addLimit(false, gradients[c], coordinates[c] + limit.value, limit.restitution, limit);
        addLimit(false, -gradients[c], limit.value - coordinates[c], limit.restitution, limit);
        return;
    }
    if (!limited1) return;
    // Both half angles are divisors below, so a zero or negative one is raised to a tiny ellipse.
    const btScalar a = std::max(settings.swing1Limit.value, Epsilon);
    const btScalar b = std::max(settings.swing2Limit.value, Epsilon);
    const btScalar y = coordinates[1], z = coordinates[2];
    // 1 on the ellipse, less inside and more outside. Dividing the swing by it gives the boundary
    // point in the same direction.
    const btScalar scale = std::sqrt((y / a) * (y / a) + (z / b) * (z / b));
    if (scale < Epsilon) return;
    // The point of the ellipse on the way out from the centre, and its outward normal.
    const btScalar py = y / scale, pz = z / scale;
    // The normal is the gradient of (y/a)² + (z/b)², which differs from the direction to the
    // centre unless a equals b.
    btScalar ny = py / (a * a), nz = pz / (b * b);
    const btScalar length = std::sqrt(ny * ny + nz * nz);
    ny /= length;
    nz /= length;
    // Distance to the tangent at that point, negative outside: with a = 1 and swing (0.5, 0) it is
    // 0.5.
    const btScalar gap = ny * (py - y) + nz * (pz - z);
    // The first swing's restitution, spring and damping serve for the whole ellipse.
    addLimit(false, -(gradients[1] * ny + gradients[2] * nz), gap, settings.swing1Limit.restitution,
             settings.swing1Limit);
}

// A one-sided row along axis (which widens the gap), once the limit is in reach.
void D6Constraint::addLimit(bool linear, const btVector3& axis, btScalar gap,
                            btScalar restitution, const D6JointLimit& soft) {
    // Not stored among the rows; it exists to let rowVelocity measure along this axis.
    const Row probe{RowLimit, linear, axis, gap, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, true};
    // The axis widens the gap, so a negative row velocity is an approach; moving apart counts as
    // 0.
    const btScalar approach = std::max(-rowVelocity(probe, true), 0.0f);
    // In reach means within two steps of travel: at 3 units per second and a step of 1/60 that is
    // 0.1 plus the margin.
    if (gap > approach * lastStep * 2.0f + LimitMargin) return;
    if (soft.spring > 0.0f || soft.damping > 0.0f) {
        // A soft limit acts once it is passed, as a spring on the depth that may push back but
        // never pull.
        if (gap >= 0.0f) return;
        Row& row = push(RowDrive, linear, axis, -gap);
        row.spring = std::max(soft.spring, 0.0f);
        row.damping = std::max(soft.damping, 0.0f);
        row.oneSided = true;
        return;
    }
    push(RowLimit, linear, axis, gap).restitution = restitution;
}

void D6Constraint::addDrive(bool linear, const btVector3& axis, btScalar error, btScalar velocity,
                            const D6JointDrive& drive) {
    const bool position = (drive.driveType & D6DrivePosition) != 0;
    const bool moving = (drive.driveType & D6DriveVelocity) != 0;
    // A negative spring or damping would push away from the target: none.
    const btScalar spring = position ? std::max(drive.spring, 0.0f) : 0.0f;
    const btScalar damping = std::max(drive.damping, 0.0f);
    // A row without spring and damping would have no effect, and getInfo2 would divide by zero for
    // it.
    if ((!position && !moving) || (spring <= 0.0f && damping <= 0.0f)) return;
    // The parts not asked for become zero, so a pure position drive damps toward rest and a pure
    // velocity drive ignores the position.
    Row& row = push(RowDrive, linear, axis, position ? error : 0.0f);
    row.spring = spring;
    row.damping = damping;
    row.targetVelocity = moving ? velocity : 0.0f;
    row.forceLimit = drive.forceLimit;
}

D6Constraint::Row& D6Constraint::push(RowKind kind, bool linear, const btVector3& axis,
                                      btScalar error) {
    // When the array is full the last row is used again, so the index stays inside it and the
    // count stops at MaxRows.
    Row& row = rows[static_cast<size_t>(std::min(rowCount, MaxRows - 1))];
    // Rows begin two-sided and without a force bound; addDrive and addLimit change that on the
    // returned reference.
    row = {kind, linear, axis, error, 0.0f, 0.0f, 0.0f, 0.0f, SIMD_INFINITY, false};
    rowCount = std::min(rowCount + 1, MaxRows);
    return row;
}

void D6Constraint::jacobian(const Row& row, btVector3& linA, btVector3& angA, btVector3& linB,
                            btVector3& angB) const {
    // Angular rows act on the angular velocities alone, with opposite signs for the two bodies.
    if (!row.linear) {
        linA = linB = Zero;
        angA = -row.axis;
        angB = row.axis;
        return;
    }
    linA = -row.axis;
    linB = row.axis;
    // The anchor moves with v + ω × r, and axis · (ω × r) equals (r × axis) · ω, hence the cross
    // product with the lever arm.
    angA = -(anchorA - getRigidBodyA().getCenterOfMassPosition()).cross(row.axis);
    angB = (anchorB - getRigidBodyB().getCenterOfMassPosition()).cross(row.axis);
}

// With ahead, the velocity the forces on the bodies will have given them by the end of
// the step.
btScalar D6Constraint::rowVelocity(const Row& row, bool ahead) const {
    btVector3 linA, angA, linB, angB;
    jacobian(row, linA, angA, linB, angB);
    const auto along = [this, ahead](const btRigidBody& body, const btVector3& lin,
                                     const btVector3& ang) {
        btVector3 v = body.getLinearVelocity(), w = body.getAngularVelocity();
        if (ahead) {
            // Uses the step of the previous getInfo2 while rows are built, and the current one
            // within getInfo2.
            v += body.getTotalForce() * body.getInvMass() * lastStep;
            w += body.getInvInertiaTensorWorld() * body.getTotalTorque() * lastStep;
        }
        return lin.dot(v) + ang.dot(w);
    };
    return along(getRigidBodyA(), linA, angA) + along(getRigidBodyB(), linB, angB);
}

btScalar D6Constraint::rowMass(const Row& row) const {
    btVector3 linA, angA, linB, angB;
    jacobian(row, linA, angA, linB, angB);
    const btRigidBody& a = getRigidBodyA();
    const btRigidBody& b = getRigidBodyB();
    // The inverse of the mass felt along the row. Two bodies of mass 2 pulled through their
    // centres give 0.5 + 0.5, so a mass of 1.
    const btScalar inverse = a.getInvMass() * linA.length2() +
                             angA.dot(a.getInvInertiaTensorWorld() * angA) +
                             b.getInvMass() * linB.length2() +
                             angB.dot(b.getInvInertiaTensorWorld() * angB);
    // Two immovable bodies have no inverse mass; 0 stands for that case and avoids a division by
    // zero.
    return inverse > Epsilon ? 1.0f / inverse : 0.0f;
}

// Rows ask for a velocity along their axis: holds close what is left of their coordinate
// at the world's error reduction rate; limits let the gap close within the step, push back
// what went through and bounce fast approaches. Drives are implicit springs and dampers:
// with the row's mass m, the velocity v it would have without the joint and the step's
// spring and damping impulse factor γ = h²·k + h·c, the drive's impulse is
// m·γ/(m + γ)·(T − v) toward the velocity T = (k·e + c·vt)/(h·k + c); a hard row toward
// (γ·T + m·v)/(m + γ) gives just that, stable however stiff the drive.
void D6Constraint::getInfo2(btConstraintInfo2* info) {
    const btScalar step = 1.0f / info->fps;
    // Stored before the loop, because drives below call rowVelocity, which reads it.
    lastStep = step;
    for (int j = 0; j < rowCount; ++j) {
        const Row& row = rows[static_cast<size_t>(j)];
        // rowskip is the distance in scalars between two rows in the solver's arrays.
        const int at = j * info->rowskip;
        btVector3 linA, angA, linB, angB;
        jacobian(row, linA, angA, linB, angB);
        for (int k = 0; k < 3; ++k) {
            info->m_J1linearAxis[at + k] = linA[k];
            info->m_J1angularAxis[at + k] = angA[k];
            info->m_J2linearAxis[at + k] = linB[k];
            info->m_J2angularAxis[at + k] = angB[k];
        }
        switch (row.kind) {
        case RowHold:
            // Negative, to bring the coordinate back: an error of 0.01 at a reduction rate of 0.2
            // and 60 steps per second asks for -0.12. The solver's default bounds stay, so a hold
            // pulls and pushes.
            info->m_constraintError[at] = -info->erp * info->fps * row.error;
            break;
        case RowLimit: {
            const btScalar approach = -rowVelocity(row, false);
            // An open gap of 0.01 at 60 steps per second allows an approach of 0.6, which closes
            // it exactly; a negative gap asks for a speed outwards instead.
            btScalar target = row.error >= 0.0f ? -row.error * info->fps
                                                : -row.error * info->erp * info->fps;
            // Bounces wait until the gap is closed. An approach of 2 with restitution 0.5 then
            // asks for at least 1 outwards.
            if (approach > BounceThreshold && row.error <= LimitMargin)
                target = std::max(target, row.restitution * approach);
            info->m_constraintError[at] = target;
            // A limit may push the bodies off it but never hold them to it.
            info->m_lowerLimit[at] = 0.0f;
            info->m_upperLimit[at] = SIMD_INFINITY;
            break;
        }
        case RowDrive: {
            // With a step of 0.01, spring 100 and damping 10 the factor is 0.11. An error of 0.5
            // then gives a goal of 50 / 11 = 4.55, and a mass of 1 at rest a target velocity of
            // 0.5 / 1.11 = 0.45.
            const btScalar factor = step * step * row.spring + step * row.damping;
            const btScalar goal = (row.spring * row.error + row.damping * row.targetVelocity) /
                                  (step * row.spring + row.damping);
            const btScalar mass = rowMass(row);
            info->m_constraintError[at] =
                (factor * goal + mass * rowVelocity(row, true)) / (mass + factor);
            // The solver bounds impulses, so the force is multiplied by the step: 600 at 1/60
            // gives 10. A negative limit counts as 0.
            const btScalar bound = std::clamp(row.forceLimit, 0.0f, SIMD_INFINITY / 2.0f) * step;
            info->m_lowerLimit[at] = row.oneSided ? 0.0f : -bound;
            info->m_upperLimit[at] = bound;
            break;
        }
        }
    }
}
