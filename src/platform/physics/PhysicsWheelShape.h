#pragma once

#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsTypes.h"

class PhysicsScene;

// A tyre's force curve over slip (m/s of slip velocity). From 0 to the extremum the curve
// rises as a parabola with its top at (extremumSlip, extremumValue); from there to the
// asymptote it eases (smoothstep) to asymptoteValue, and stays there beyond. It is odd in
// the slip, smooth and monotone between the points, and scaled by stiffnessFactor. The
// tyre's force is the curve's value times the wheel's load.
struct TireFunctionDesc {
    f32 extremumSlip = 1.0f;
    f32 extremumValue = 1.0f;
    f32 asymptoteSlip = 2.0f;
    f32 asymptoteValue = 0.8f;
    f32 stiffnessFactor = 1.0f;

    f32 evaluate(f32 slip) const;
};

struct WheelShapeDesc {
    Vector3 localPosition = {0.0f, 0.0f, 0.0f}; // attachment point in the actor frame
    f32 radius = 1.0f;
    f32 suspensionTravel = 1.0f;
    f32 spring = 0.0f;      // N/m
    f32 damper = 0.0f;      // N·s/m
    f32 targetValue = 0.0f; // the spring pulls toward targetValue × travel of compression
    f32 inverseWheelMass = 1.0f;
    f32 motorTorque = 0.0f;
    f32 brakeTorque = 0.0f;
    f32 steerAngle = 0.0f;
    u32 groupMask = 0xFFFFFFFFu; // the ground the ray meets shares a bit with it
    TireFunctionDesc longitudinal;
    TireFunctionDesc lateral;
};

// What the wheel touched at its last step.
struct WheelContactData {
    bool touching = false;
    Vector3 point = {0.0f, 0.0f, 0.0f};
    Vector3 normal = {0.0f, 0.0f, 0.0f};
    f32 load = 0.0f;             // the suspension's force, N
    f32 longitudinalSlip = 0.0f; // m/s: wheel surface speed − ground speed along the heading
    f32 lateralSlip = 0.0f;      // m/s: the contact's sideways speed over the ground
    const PhysicsActor::Shape* shape = nullptr;
};

// A raycast wheel on a dynamic actor, stepped by its scene before every fixed step (so its
// impulses and the step's gravity meet in the same integration). The wheel is no collision
// shape: the body never rubs the ground through it.
//
// Frame and signs: the wheel hangs from its attachment point along the actor's −Y; it
// rolls along the actor's +Z turned about +Y by the steer angle (a positive angle turns the
// heading from +Z toward +X); its axle is the turned +X. A positive motor torque spins the
// wheel to roll forward (+Z); the axle speed is positive when rolling forward.
//
// The model, each step of length dt:
//   ray from the attachment, travel + radius long: hit at distance d, compression
//   x = travel + radius − d (clamped to [0, travel]);
//   load N = max(0, spring·(x − target·travel) + damper·dx/dt), dx/dt from the velocity
//   the step starts with, applied along the actor's up at the contact point;
//   spin ω: I·dω = (motor − brake − tyre·r)·dt with I = m·r²/2 (m = 1 / inverse mass);
//   the brake is a friction torque that brings ω to rest and holds it there;
//   longitudinal slip s = ω·r − v·heading, force F = curve(s)·N along the heading;
//   lateral slip q = v·axle, force −curve(q)·N along the axle;
//   (v the contact point's velocity relative to the touched body, with the step's gravity
//   and forces already in it; a dynamic ground body takes the reaction). No force is larger than
//   the one that takes its slip to zero within the step, so the explicit step never
//   overshoots.
class PhysicsWheelShape {
public:
    PhysicsWheelShape(PhysicsActor& actor, const WheelShapeDesc& desc);

    void setMotorTorque(f32 torque) { desc.motorTorque = torque; }
    void setBrakeTorque(f32 torque) { desc.brakeTorque = torque; }
    void setSteerAngle(f32 angle) { desc.steerAngle = angle; }
    f32 getMotorTorque() const { return desc.motorTorque; }
    f32 getBrakeTorque() const { return desc.brakeTorque; }
    f32 getSteerAngle() const { return desc.steerAngle; }
    void setLongitudalTireForceFunction(const TireFunctionDesc& f) { desc.longitudinal = f; }
    void setLateralTireForceFunction(const TireFunctionDesc& f) { desc.lateral = f; }
    const TireFunctionDesc& getLongitudalTireForceFunction() const { return desc.longitudinal; }
    const TireFunctionDesc& getLateralTireForceFunction() const { return desc.lateral; }

    f32 getRadius() const { return desc.radius; }
    f32 getSuspensionTravel() const { return desc.suspensionTravel; }
    f32 getInverseWheelMass() const { return desc.inverseWheelMass; }
    u32 getGroupMask() const { return desc.groupMask; }
    // rad/s, positive rolling forward.
    f32 getAxleSpeed() const { return axleSpeed; }
    void setAxleSpeed(f32 speed) { axleSpeed = speed; }
    const WheelContactData& getContact() const { return contact; }
    // The attachment point turned by the steer angle, in the world.
    Matrix4 getGlobalPose() const;
    // The wheel's centre in the world: on the ground, above the contact along the
    // suspension axis; in the air, one travel below the attachment.
    Vector3 getCenterPosition() const;

    PhysicsActor& getActor() const { return actor; }

    // Called by the scene before each fixed step, each for all wheels in turn: every wheel
    // finds its ground and load, then carries its load, then spins and grips. The wheels
    // of one body thus neither see each other's support in their dampers nor take the
    // roll it gives for slip.
    void findGround(const PhysicsScene& scene);
    void support(f32 dt);
    void drive(f32 dt);

private:
    f32 inertia() const;
    bool castRay(const PhysicsScene& scene, const btTransform& pose);
    void applyTyre(f32 dt, const btVector3& heading, const btVector3& axle);

    PhysicsActor& actor;
    WheelShapeDesc desc;
    WheelContactData contact;
    f32 axleSpeed = 0.0f;
    f32 hitDistance = 0.0f;
};
