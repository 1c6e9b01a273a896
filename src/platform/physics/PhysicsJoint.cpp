/*
 * Holds a joint's frames as described and converts them for the D6Constraint that does the work in
 * Bullet. The unconverted frames are kept so that a description reads back as it was given. After
 * a step, exceedsThresholds only reports that a limit was passed; the state changes through
 * setBroken or setDead, and both leave the constraint object in place. A null actor stands for the
 * world throughout.
 */
#include "platform/physics/PhysicsJoint.h"

#include "base/core/Log.h"
#include "platform/physics/D6Constraint.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsConversions.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

namespace {
btTransform actorPose(const PhysicsActor* actor) {
    // Identity makes the world's local frame the world frame, so points and axes pass through
    // unchanged.
    if (actor == nullptr) return btTransform::getIdentity();
    Matrix4 pose;
    actor->getGlobalPose(pose);
    return toTransform(pose);
}

btRigidBody& bodyOf(PhysicsActor* actor) {
    // A constraint needs two bodies, so Bullet's shared fixed body takes the world's side.
    return actor != nullptr ? *actor->getBody() : btTypedConstraint::getFixedBody();
}

// The frame with origin anchor, x along axis and y along normal (made square to x).
btTransform frameOf(const Vector3& anchor, const Vector3& axis, const Vector3& normal) {
    btVector3 x = toBt(axis), y = toBt(normal);
    // An axis of almost no length cannot be normalised without dividing by nearly zero, so the x
    // axis replaces it.
    x = x.length2() > 1e-12f ? x.normalized() : btVector3(1.0f, 0.0f, 0.0f);
    // Takes out the part of y along x: axis (1, 0, 0) with normal (1, 1, 0) leaves (0, 1, 0).
    y -= x * x.dot(y);
    // A normal that is zero or parallel to the axis leaves nothing to normalise. btPlaneSpace1
    // then supplies some perpendicular, so the turn about the axis is arbitrary; its z is not
    // needed.
    if (y.length2() < 1e-12f) {
        btVector3 z;
        btPlaneSpace1(x, y, z);
    }
    y.normalize();
    const btVector3 z = x.cross(y);
    // The constructor takes its values row by row, so this order puts the three axes in the
    // columns.
    const btMatrix3x3 basis(x.x(), y.x(), z.x(), x.y(), y.y(), z.y(), x.z(), y.z(), z.z());
    return btTransform(basis, toBt(anchor));
}
} // namespace

void PhysicsJointDesc::setGlobalAnchor(const Vector3& point) {
    // The actors must be set before this is called, as their poses at this moment fix the local
    // anchors.
    for (int i = 0; i < 2; ++i)
        localAnchor[i] = fromBt(actorPose(actors[i]).inverse() * toBt(point));
}

void PhysicsJointDesc::setGlobalAxes(const Vector3& axis, const Vector3& normal) {
    for (int i = 0; i < 2; ++i) {
        // For a rotation the transpose is the inverse. Directions take no translation, so the
        // origin is left out.
        const btMatrix3x3 toLocal = actorPose(actors[i]).getBasis().transpose();
        localAxis[i] = fromBt(toLocal * toBt(axis));
        localNormal[i] = fromBt(toLocal * toBt(normal));
    }
}

D6JointSettings lockedD6Settings() {
    D6JointSettings settings;
    for (u32& motion : settings.linearMotion)
        motion = D6MotionLocked;
    settings.twistMotion = settings.swing1Motion = settings.swing2Motion = D6MotionLocked;
    return settings;
}

PhysicsJoint::PhysicsJoint(PhysicsScene& scene, PhysicsJointType type, const PhysicsJointDesc& desc,
                           const D6JointSettings& settings)
    : userData(desc.userData), actors{desc.actors[0], desc.actors[1]}, scene(scene), type(type),
      maxForce(desc.maxForce), maxTorque(desc.maxTorque), jointFlags(desc.jointFlags),
      name(desc.name) {
    // Starts from identity frames; placeFrames then converts and sets the described ones, the same
    // path a later change of frames takes.
    constraint = std::make_unique<D6Constraint>(bodyOf(actors[0]), bodyOf(actors[1]),
                                                btTransform::getIdentity(),
                                                btTransform::getIdentity(), settings);
    placeFrames(desc);
}

// Defined here because the unique_ptr needs the complete D6Constraint to delete it, and the header
// only declares that class.
PhysicsJoint::~PhysicsJoint() = default;

btTransform PhysicsJoint::bodyFrame(int side, const Vector3& anchor, const Vector3& axis,
                                    const Vector3& normal) const {
    const btTransform frame = frameOf(anchor, axis, normal);
    // The body's frame is the actor's mass frame, so the joint frame is re-expressed in it: with
    // an unturned mass frame at (0, 1, 0), an anchor at (0, 3, 0) becomes (0, 2, 0).
    return actors[side] != nullptr ? actors[side]->getMassFrame().inverse() * frame : frame;
}

bool PhysicsJoint::placeFrames(const PhysicsJointDesc& desc) {
    // Tested before anything is stored, so refused frames leave the earlier ones in force.
    if (!hasFiniteFrames(desc)) {
        Log::getInstance()
            .writeText("Physics: refused non-finite frames for joint '")
            .writeText(desc.name.c_str())
            .writeText("'\n");
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        localAnchor[i] = desc.localAnchor[i];
        localAxis[i] = desc.localAxis[i];
        localNormal[i] = desc.localNormal[i];
    }
    constraint->setFrames(bodyFrame(0, localAnchor[0], localAxis[0], localNormal[0]),
                          bodyFrame(1, localAnchor[1], localAxis[1], localNormal[1]));
    return true;
}

void PhysicsJoint::readDesc(PhysicsJointDesc& desc) const {
    for (int i = 0; i < 2; ++i) {
        // Null on both sides once the joint is dead.
        desc.actors[i] = actors[i];
        desc.localAnchor[i] = localAnchor[i];
        desc.localAxis[i] = localAxis[i];
        desc.localNormal[i] = localNormal[i];
    }
    desc.maxForce = maxForce;
    desc.maxTorque = maxTorque;
    desc.jointFlags = jointFlags;
    desc.name = name;
    desc.userData = userData;
}

void PhysicsJoint::getActors(PhysicsActor** actor0, PhysicsActor** actor1) const {
    if (actor0 != nullptr) *actor0 = actors[0];
    if (actor1 != nullptr) *actor1 = actors[1];
}

Vector3 PhysicsJoint::getGlobalAnchor() const {
    // A dead joint answers from the saved point, because the body its constraint refers to may be
    // gone.
    return dead ? deadAnchor : fromBt(constraint->worldFrame(0).getOrigin());
}

void PhysicsJoint::setBreakable(f32 force, f32 torque) {
    maxForce = force;
    maxTorque = torque;
}

void PhysicsJoint::getBreakable(f32& force, f32& torque) const {
    force = maxForce;
    torque = maxTorque;
}

bool PhysicsJoint::exceedsThresholds(f32& impulse) const {
    if (state != JointStateSimulating) return false;
    btVector3 force, torque;
    constraint->getReaction(force, torque);
    // The force is tested first, so it is what impulse reports when both limits are passed. Equal
    // to the limit still holds, and impulse is left alone when nothing is exceeded.
    if (force.length() > maxForce) {
        impulse = force.length();
        return true;
    }
    if (torque.length() > maxTorque) {
        impulse = torque.length();
        return true;
    }
    return false;
}

void PhysicsJoint::project() {
    const D6JointSettings& settings = constraint->getSettings();
    if (state == JointStateSimulating && settings.projectionMode == JointProjectionPointMinDist)
        constraint->projectLinear(settings.projectionDistance);
}

void PhysicsJoint::setDead() {
    // Must come before dead is set, or getGlobalAnchor would return the still unset deadAnchor. A
    // second call is harmless, as it saves the same point again.
    deadAnchor = getGlobalAnchor();
    state = JointStateBroken;
    dead = true;
    actors[0] = actors[1] = nullptr;
}

bool PhysicsJoint::hasFiniteFrames(const PhysicsJointDesc& desc) {
    for (int i = 0; i < 2; ++i)
        if (!isFinite(desc.localAnchor[i]) || !isFinite(desc.localAxis[i]) ||
            !isFinite(desc.localNormal[i]))
            return false;
    return true;
}

void PhysicsJoint::wake() const {
    // The world side and actors that are not dynamic have nothing to wake.
    for (PhysicsActor* actor : actors)
        if (actor != nullptr && actor->isDynamic()) actor->getBody()->activate(true);
}

bool PhysicsJoint::uses(const PhysicsActor* actor) const {
    // Without the null test, asking about null would match any joint held to the world and any
    // dead one.
    return actor != nullptr && (actors[0] == actor || actors[1] == actor);
}
