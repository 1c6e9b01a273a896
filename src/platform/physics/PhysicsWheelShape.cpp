/*
 * Simulates a wheel as a ray, a spring and a tyre curve, and acts on the body only through
 * impulses. In each step findGround records the contact and its load, support applies that load,
 * and drive updates the spin and adds the tyre forces. The three share the contact record and must
 * run in that order, since the later two act on what findGround stored.
 */
#include "platform/physics/PhysicsWheelShape.h"

#include "platform/physics/PhysicsConversions.h"
#include "platform/physics/PhysicsScene.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <algorithm>
#include <cmath>

// With the default curve a slip of 0.5 gives 0.5 · 1.5 = 0.75, a slip of 1.5 gives 1 − 0.2 · 0.5 =
// 0.9, and −3 gives −0.8. Neither division can meet a zero divisor, because each branch is entered
// only when its interval has a positive width.
f32 TireFunctionDesc::evaluate(f32 slip) const {
    const f32 s = std::fabs(slip);
    f32 value;
    if (s < extremumSlip) {
        const f32 t = s / extremumSlip;
        value = extremumValue * t * (2.0f - t);
    } else if (s < asymptoteSlip) {
        const f32 u = (s - extremumSlip) / (asymptoteSlip - extremumSlip);
        value = extremumValue + (asymptoteValue - extremumValue) * u * u * (3.0f - 2.0f * u);
    } else {
        value = asymptoteValue;
    }
    return std::copysign(value * stiffnessFactor, slip);
}

namespace {
// The velocity a point of the body will have once the step's pending force and torque
// (gravity included) are integrated.
btVector3 predictedVelocity(const btRigidBody& body, const btVector3& arm, f32 dt) {
    // A body with no inverse mass does not respond to forces, so its present velocity is also the
    // predicted one.
    if (body.getInvMass() == 0.0f) return body.getVelocityInLocalPoint(arm);
    const btVector3 linear =
        body.getLinearVelocity() + body.getTotalForce() * body.getInvMass() * dt;
    const btVector3 angular =
        body.getAngularVelocity() + body.getInvInertiaTensorWorld() * body.getTotalTorque() * dt;
    return linear + angular.cross(arm);
}

// The largest force along a direction that brings a slip of that size to rest within dt,
// given how much slip changes per unit of impulse.
f32 limitForce(f32 force, f32 slip, f32 slipPerImpulse, f32 dt) {
    // The negated test also catches NaN; in that case, or at 0 or below, there is no usable limit
    // and the force passes unchanged.
    if (!(slipPerImpulse > 0.0f)) return force;
    // Force times dt is the impulse, so a slip of 2 with dt 0.02 and 0.01 slip per impulse allows
    // 2 / 0.0002 = 10000 N.
    const f32 most = std::fabs(slip) / (dt * slipPerImpulse);
    return std::clamp(force, -most, most);
}

// Removes the part along the normal, so tyre forces neither press into the ground nor lift off it.
// A direction almost parallel to the normal leaves nothing to normalize and is returned as it
// came.
btVector3 alongGround(const btVector3& direction, const btVector3& normal) {
    const btVector3 flat = direction - normal * normal.dot(direction);
    return flat.length2() > 1e-12f ? flat.normalized() : direction;
}
} // namespace

// The description is copied but the actor is held by reference, so the actor must outlive the
// wheel.
PhysicsWheelShape::PhysicsWheelShape(PhysicsActor& actor, const WheelShapeDesc& desc)
    : actor(actor), desc(desc) {}

f32 PhysicsWheelShape::inertia() const {
    // A radius of 0.5 and an inverse mass of 0.05 give 0.125 / 0.05 = 2.5. Callers divide by the
    // result, so the radius must not be 0.
    return 0.5f * desc.radius * desc.radius / desc.inverseWheelMass;
}

Matrix4 PhysicsWheelShape::getGlobalPose() const {
    Matrix4 pose;
    actor.getGlobalPose(pose);
    btTransform local;
    local.setIdentity();
    local.setRotation(btQuaternion(btVector3(0.0f, 1.0f, 0.0f), desc.steerAngle));
    local.setOrigin(toBt(desc.localPosition));
    return toMatrix(toTransform(pose) * local);
}

Vector3 PhysicsWheelShape::getCenterPosition() const {
    const btTransform pose = toTransform(getGlobalPose());
    const btVector3 up = pose.getBasis().getColumn(1);
    const btVector3& attachment = pose.getOrigin();
    if (!contact.touching) return fromBt(attachment - up * desc.suspensionTravel);
    const btVector3 center = toBt(contact.point) + up * desc.radius;
    // The contact dates from the last findGround while the pose is current. Projecting onto the up
    // axis keeps the centre on the suspension line even if the body has moved since.
    return fromBt(attachment + up * up.dot(center - attachment));
}

bool PhysicsWheelShape::castRay(const PhysicsScene& scene, const btTransform& pose) {
    const btVector3 up = pose.getBasis().getColumn(1);
    PhysicsRaycastHit hit;
    if (!scene.raycastClosestSolid({fromBt(pose.getOrigin()), fromBt(-up)}, desc.groupMask,
                                   desc.suspensionTravel + desc.radius, &actor, hit))
        return false;
    // Only a hit writes to the contact; after a miss the caller has to clear the old one.
    contact.touching = true;
    contact.shape = hit.shape;
    contact.point = hit.worldImpact;
    contact.normal = hit.worldNormal;
    hitDistance = hit.distance;
    return true;
}

namespace {
// The contact point's velocity relative to the ground body there, once the pending forces
// of dt are integrated (dt 0: as it is now).
btVector3 slipVelocity(const btRigidBody& body, const PhysicsActor::Shape* ground,
                       const btVector3& point, f32 dt) {
    btVector3 velocity = predictedVelocity(body, point - body.getCenterOfMassPosition(), dt);
    if (ground != nullptr) {
        // Subtracting the ground's own motion means a wheel resting on a moving platform shows no
        // slip.
        const btRigidBody& other = *ground->actor->getBody();
        velocity -= predictedVelocity(other, point - other.getCenterOfMassPosition(), dt);
    }
    return velocity;
}

// The impulse on the wheel's body and its reaction on a dynamic ground body.
void push(PhysicsActor& actor, const PhysicsActor::Shape* ground, const btVector3& impulse,
          const btVector3& point) {
    btRigidBody& body = *actor.getBody();
    body.applyImpulse(impulse, point - body.getCenterOfMassPosition());
    // Static and kinematic ground takes no reaction.
    if (ground == nullptr || ground->actor->isKinematic() || !ground->actor->isDynamic()) return;
    btRigidBody& other = *ground->actor->getBody();
    other.applyImpulse(-impulse, point - other.getCenterOfMassPosition());
    // An impulse alone does not wake a sleeping body in Bullet.
    other.activate(true);
}
} // namespace

void PhysicsWheelShape::findGround(const PhysicsScene& scene) {
    const btTransform pose = toTransform(getGlobalPose());
    if (!castRay(scene, pose)) {
        // Clears load, slips and shape together, so nothing from the previous ground survives in
        // the air.
        contact = WheelContactData{};
        return;
    }
    // The load comes from the state the step starts from, before any wheel pushed: the
    // wheels of one body do not see each other's impulses in their dampers.
    btRigidBody& body = *actor.getBody();
    const btVector3 up = pose.getBasis().getColumn(1);
    const btVector3 point = toBt(contact.point);
    const btVector3 velocity = slipVelocity(body, contact.shape, point, 0.0f);
    // With travel 0.3, radius 0.4 and a hit at 0.6 the compression is 0.1. A hit nearer than the
    // radius counts as full travel.
    const f32 compression =
        std::clamp(desc.suspensionTravel + desc.radius - hitDistance, 0.0f, desc.suspensionTravel);
    const f32 spring = desc.spring * (compression - desc.targetValue * desc.suspensionTravel);
    // Moving down makes the dot product negative, so the damper adds load; moving up reduces it.
    // The floor at 0 keeps the suspension from pulling the body to the ground.
    contact.load = std::max(0.0f, spring - desc.damper * velocity.dot(up));
}

void PhysicsWheelShape::support(f32 dt) {
    if (!contact.touching) return;
    const btVector3 up = toTransform(getGlobalPose()).getBasis().getColumn(1);
    push(actor, contact.shape, up * (contact.load * dt), toBt(contact.point));
}

void PhysicsWheelShape::drive(f32 dt) {
    const f32 spinInertia = inertia();
    axleSpeed += desc.motorTorque * dt / spinInertia;
    if (!contact.touching) {
        const f32 brakeSpin = std::fabs(desc.brakeTorque) * dt / spinInertia;
        // The brake can stop the spin but not reverse it: with a brakeSpin of 0.8, a speed of 3
        // drops to 2.2 and a speed of 0.5 becomes 0.
        axleSpeed = std::fabs(axleSpeed) <= brakeSpin
                        ? 0.0f
                        : axleSpeed - std::copysign(brakeSpin, axleSpeed);
        return;
    }
    const btMatrix3x3 basis = toTransform(getGlobalPose()).getBasis();
    const btVector3 normal = toBt(contact.normal);
    applyTyre(dt, alongGround(basis.getColumn(2), normal), alongGround(basis.getColumn(0), normal));
}


void PhysicsWheelShape::applyTyre(f32 dt, const btVector3& heading, const btVector3& axle) {
    btRigidBody& body = *actor.getBody();
    const btVector3 point = toBt(contact.point);
    const f32 spinInertia = inertia();
    const f32 r = desc.radius;

    // The brake is a friction torque: it stops the spin and then holds what it can.
    const f32 brakeSpin = std::fabs(desc.brakeTorque) * dt / spinInertia;
    // With no brake and no spin this is also true, but brakeLeft is then 0, so any tyre torque
    // still starts the wheel turning.
    const bool locked = std::fabs(axleSpeed) <= brakeSpin;
    // The part of the brake not used up in stopping the wheel: a brakeSpin of 0.8 against a speed
    // of 0.5 leaves 0.3 to resist the tyre.
    const f32 brakeLeft = locked ? brakeSpin - std::fabs(axleSpeed) : 0.0f;
    axleSpeed = locked ? 0.0f : axleSpeed - std::copysign(brakeSpin, axleSpeed);

    const btVector3 velocity = slipVelocity(body, contact.shape, point, dt);
    contact.longitudinalSlip = axleSpeed * r - velocity.dot(heading);
    // On a free wheel an impulse moves the body and also changes the spin, and both reduce the
    // slip. A locked wheel has only the body's part.
    const f32 slipPerImpulse =
        body.computeImpulseDenominator(point, heading) + (locked ? 0.0f : r * r / spinInertia);
    const f32 drive = limitForce(
        desc.longitudinal.evaluate(contact.longitudinalSlip) * contact.load,
        contact.longitudinalSlip, slipPerImpulse, dt);
    push(actor, contact.shape, heading * (drive * dt), point);
    const f32 spinChange = drive * r * dt / spinInertia;
    // Forward drive slows a free wheel. A locked one turns only by what exceeds the brake: with
    // 0.3 left, a spinChange of −0.5 gives a speed of +0.2, while 0.2 leaves it at 0.
    if (!locked)
        axleSpeed -= spinChange;
    else if (std::fabs(spinChange) > brakeLeft)
        axleSpeed = -std::copysign(std::fabs(spinChange) - brakeLeft, spinChange);

    // Measured again because the push along the heading may have turned the body and changed its
    // sideways speed.
    contact.lateralSlip = slipVelocity(body, contact.shape, point, dt).dot(axle);
    const f32 side =
        limitForce(desc.lateral.evaluate(contact.lateralSlip) * contact.load, contact.lateralSlip,
                   body.computeImpulseDenominator(point, axle), dt);
    // The sign is reversed because this slip is the contact's own motion, which the force must
    // oppose; the longitudinal slip is wheel speed minus ground speed, so its force keeps its
    // sign.
    push(actor, contact.shape, axle * (-side * dt), point);
}
