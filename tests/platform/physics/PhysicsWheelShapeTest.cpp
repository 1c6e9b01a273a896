/*
 * Physical behaviour of raycast-style wheel shapes is checked against closed-form answers rather
 * than recorded numbers. The fixture builds a car on flat or tilted ground, a helper sets torques
 * and steering, the scene is stepped, and the result is compared with simple mechanics: static
 * spring compression, acceleration along a slope, turning radius and tyre curve. A scene test
 * needs build() first, since it fills the ground, body and wheels the other helpers read, and
 * usually some settling steps before it measures. The last test runs an equivalent car on Bullet's
 * own vehicle to confirm the compression formula independently.
 */
#include "PhysicsWorldFixture.h"

#include "platform/physics/PhysicsWheelShape.h"

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletCollision/CollisionDispatch/btDefaultCollisionConfiguration.h>
#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>
#include <BulletDynamics/Dynamics/btDiscreteDynamicsWorld.h>
#include <BulletDynamics/Vehicle/btRaycastVehicle.h>

#include <array>
#include <cmath>

namespace {
constexpr f32 Gravity = 9.81f;
constexpr f32 Mass = 1000.0f;
constexpr f32 Spring = 40000.0f;
// With a quarter of the mass on a wheel, critical damping is 2·sqrt(40000·250), about 6325, so
// 4000 gives a ratio near 0.63. The bounce decays at 4000/(2·250) = 8 per second, so one second of
// settling already removes nearly all of it.
constexpr f32 Damper = 4000.0f;
constexpr f32 Travel = 0.3f;
constexpr f32 Radius = 0.4f;
constexpr f32 HalfTrack = 0.9f;
constexpr f32 HalfBase = 1.4f; // wheelbase 2.8 m
constexpr f32 Pi = 3.14159265f;

f32 length(const Vector3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
Vector3 minus(const Vector3& a, const Vector3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
} // namespace

// A 1000 kg car body (a 2 × 0.6 × 4 m box) on four wheels over a large ground box,
// optionally tilted about x (a positive slope descends toward +z).
class PhysicsWheelShapeTest : public PhysicsWorldFixture {
protected:
    // The sixteen values are stored column by column with the translation in elements 12 to 14.
    // The third column (0, -s, c) is the turned z axis, which dips for a positive angle.
    static Matrix4 rotationX(f32 angle, const Vector3& at) {
        const f32 c = std::cos(angle), s = std::sin(angle);
        return {{1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, at.x, at.y, at.z, 1}};
    }

    // Results go into members because the ASSERT macros only compile in functions returning void.
    void build(f32 slope) {
        const Matrix4 tilt = rotationX(slope, {0, 0, 0});
        ground = addBox({200, 1, 200}, rotationX(slope, {0, -1, 0}), ActorStatic);
        // The body sits with its wheels just touching: attachment 0.1 below its centre.
        const f32 height = Radius + Travel + 0.1f;
        PhysicsActorDesc desc;
        // Elements 5 and 6 of the tilt are the y and z parts of the turned up axis, so the body is
        // lifted along the slope's normal, not straight up. The height is 0.4 + 0.3 + 0.1 = 0.8,
        // which on level ground puts a fully extended wheel's lowest point at 0.8 - 0.1 - 0.3 -
        // 0.4 = 0.
        desc.globalPose = rotationX(slope, {0, tilt[5] * height, tilt[6] * height});
        desc.bodyMass = Mass;
        ConvexShapeDesc shape;
        shape.points = boxPoints({1.0f, 0.3f, 2.0f});
        desc.shapes.push_back(shape);
        body = scene->createActor(desc);
        ASSERT_NE(body, nullptr);
        // The outer loop runs over z with the front first, so indices 0 and 1 are the front
        // wheels. control() steers by index and depends on this order.
        for (const f32 z : {HalfBase, -HalfBase})
            for (const f32 x : {-HalfTrack, HalfTrack}) {
                WheelShapeDesc wheel;
                wheel.localPosition = {x, -0.1f, z};
                wheel.radius = Radius;
                wheel.suspensionTravel = Travel;
                wheel.spring = Spring;
                wheel.damper = Damper;
                wheel.inverseWheelMass = 1.0f / 20.0f;
                wheels.push_back(scene->createWheelShape(body, wheel));
                ASSERT_NE(wheels.back(), nullptr);
            }
    }

    // Both torques are applied per wheel, so the car gets four times the motor value. Only the
    // front pair steers, and both front wheels take the same angle.
    void control(f32 motor, f32 brake, f32 frontSteer = 0.0f) {
        for (size_t i = 0; i < wheels.size(); ++i) {
            wheels[i]->setMotorTorque(motor);
            wheels[i]->setBrakeTorque(brake);
            wheels[i]->setSteerAngle(i < 2 ? frontSteer : 0.0f);
        }
        // A body that has come to rest may be asleep, so it is woken for the new settings to act
        // on it.
        body->wakeUp(0.4f);
    }

    // The wheel's pose marks its attachment point, and the centre hangs below it by up to one
    // travel. A hang of 0.3 means no compression; a settled wheel hangs about 0.239, giving 0.061.
    f32 compression(const PhysicsWheelShape& wheel) const {
        const Matrix4 pose = wheel.getGlobalPose();
        const f32 hang = length(minus({pose[12], pose[13], pose[14]}, wheel.getCenterPosition()));
        return Travel - hang;
    }

    f32 speed() const { return length(body->getLinearVelocity()); }

    PhysicsActor* ground = nullptr;
    PhysicsActor* body = nullptr;
    std::vector<PhysicsWheelShape*> wheels;
};

TEST(TireFunctionTest, CurveFollowsExtremumAndAsymptote) {
    TireFunctionDesc f{1.0f, 0.9f, 3.0f, 0.6f, 2.0f};
    // The expected values are the desc's second and fourth numbers scaled by its last: 0.9·2 = 1.8
    // at slip 1 and 1.2 from slip 3 onward. Slip 2 lies halfway between at 1.5, and negative slips
    // mirror the sign.
    const struct {
        f32 slip;
        f32 value;
    } cases[] = {{0.0f, 0.0f},   {0.5f, 1.35f},  {1.0f, 1.8f},   {-1.0f, -1.8f},
                 {2.0f, 1.5f},   {3.0f, 1.2f},   {10.0f, 1.2f},  {-10.0f, -1.2f}};
    for (const auto& c : cases)
        EXPECT_NEAR(f.evaluate(c.slip), c.value, 1e-5f) << c.slip;
    // Monotone up to the extremum, then monotone toward the asymptote.
    f32 previous = 0.0f;
    for (f32 s = 0.01f; s <= 1.0f; s += 0.01f) {
        EXPECT_GE(f.evaluate(s), previous);
        previous = f.evaluate(s);
    }
    // The first comparison is against the value left over from the rising loop, so the join at the
    // peak is covered too. The small tolerance absorbs rounding where the curve is flat.
    for (f32 s = 1.01f; s <= 4.0f; s += 0.01f) {
        EXPECT_LE(f.evaluate(s), previous + 1e-6f);
        previous = f.evaluate(s);
    }
}

TEST_F(PhysicsWheelShapeTest, RefusesWheelsItCannotCarry) {
    build(0.0f);
    PhysicsActor* const box = addBox({1, 1, 1}, translation(10, 5, 0), ActorKinematic);
    WheelShapeDesc valid;
    // The same default desc is accepted on the dynamic body below, so these two refusals come from
    // the static and kinematic actors, not from the desc.
    EXPECT_EQ(scene->createWheelShape(ground, valid), nullptr);
    EXPECT_EQ(scene->createWheelShape(box, valid), nullptr);
    const auto refused = [&](auto change) {
        WheelShapeDesc desc;
        change(desc);
        return scene->createWheelShape(body, desc) == nullptr;
    };
    EXPECT_TRUE(refused([](WheelShapeDesc& d) { d.radius = 0.0f; }));
    EXPECT_TRUE(refused([](WheelShapeDesc& d) { d.inverseWheelMass = INFINITY; }));
    EXPECT_TRUE(refused([](WheelShapeDesc& d) { d.suspensionTravel = -1.0f; }));
    EXPECT_TRUE(refused([](WheelShapeDesc& d) { d.localPosition.x = NAN; }));
    // This call succeeds and leaves a fifth wheel on the body, which is why the count below drops
    // by 5 and not by 4.
    EXPECT_FALSE(refused([](WheelShapeDesc&) {}));
    // Releasing the actor takes its wheels along.
    const size_t before = scene->getWheelShapes().size();
    scene->releaseActor(body);
    EXPECT_EQ(scene->getWheelShapes().size(), before - 5);
}

TEST_F(PhysicsWheelShapeTest, SettlesAtTheSpringsCompression) {
    build(0.0f);
    steps(180);
    // 1000·9.81/(4·40000) = 0.0613 m, so the 5 % tolerance is about 3 mm. The matching load is
    // 2452.5 N per wheel.
    const f32 expected = Mass * Gravity / (4.0f * Spring);
    for (const PhysicsWheelShape* wheel : wheels) {
        ASSERT_TRUE(wheel->getContact().touching);
        EXPECT_NEAR(compression(*wheel), expected, 0.05f * expected);
        EXPECT_NEAR(wheel->getContact().load, Mass * Gravity / 4.0f, 0.05f * Mass * Gravity / 4.0f);
        EXPECT_NEAR(wheel->getContact().normal.y, 1.0f, 1e-4f);
        EXPECT_EQ(wheel->getContact().shape->actor, ground);
        // The contact lies one radius below the centre.
        EXPECT_NEAR(wheel->getCenterPosition().y - wheel->getContact().point.y, Radius, 1e-4f);
    }
    EXPECT_LT(speed(), 0.01f);
}

TEST_F(PhysicsWheelShapeTest, WheelInTheAirHangsOneTravelBelowItsAttachment) {
    build(0.0f);
    Matrix4 high;
    body->getGlobalPose(high);
    // Only the height changes, so the body stays level and the suspension direction is straight
    // down in world space. That lets the checks below compare x and z directly.
    high[13] = 50.0f;
    body->setGlobalPose(high);
    steps(1);
    for (const PhysicsWheelShape* wheel : wheels) {
        EXPECT_FALSE(wheel->getContact().touching);
        const Matrix4 pose = wheel->getGlobalPose();
        const Vector3 center = wheel->getCenterPosition();
        EXPECT_NEAR(center.x, pose[12], 1e-4f);
        EXPECT_NEAR(center.y, pose[13] - Travel, 1e-4f);
        EXPECT_NEAR(center.z, pose[14], 1e-4f);
    }
}

TEST_F(PhysicsWheelShapeTest, RollsDownASlopeAsGravityAlongItAsks) {
    const f32 slope = 10.0f * Pi / 180.0f;
    build(slope);
    // Braking for the first second lets the suspension settle while the car is held, so the timed
    // roll starts from near rest.
    control(0.0f, 100000.0f);
    steps(60);
    control(0.0f, 0.0f);
    steps(180);
    // 180 steps are 3 seconds, so this is 9.81·sin(10°)·3, about 5.1 m/s. The formula leaves out
    // the energy that goes into spinning the wheels, and the wide tolerance leaves room for it.
    const f32 expected = Gravity * std::sin(slope) * 3.0f;
    EXPECT_NEAR(speed(), expected, 0.15f * expected);
    // Rolling forward: the velocity points down the slope (+z) and the axles agree.
    EXPECT_GT(body->getLinearVelocity().z, 0.0f);
    for (const PhysicsWheelShape* wheel : wheels) {
        EXPECT_NEAR(wheel->getAxleSpeed() * Radius, speed(), 0.05f * speed());
        EXPECT_LT(std::fabs(wheel->getContact().longitudinalSlip), 0.1f);
        EXPECT_LT(std::fabs(wheel->getContact().lateralSlip), 0.05f);
    }
}

TEST_F(PhysicsWheelShapeTest, BrakeHoldsOnTheSlopeAndMotorClimbsIt) {
    const f32 slope = 10.0f * Pi / 180.0f;
    build(slope);
    control(0.0f, 100000.0f);
    steps(60);
    const Vector3 start = position(body);
    steps(300);
    // 300 steps are 5 seconds, so the quotient is the mean creep speed; the limit allows 0.25 m of
    // drift.
    EXPECT_LT(length(minus(position(body), start)) / 5.0f, 0.05f);

    // A negative torque drives backwards: up this slope.
    control(-600.0f, 0.0f);
    steps(180);
    EXPECT_LT(body->getLinearVelocity().z, -1.0f);
    EXPECT_LT(position(body).z, start.z - 1.0f);
    for (const PhysicsWheelShape* wheel : wheels)
        EXPECT_LT(wheel->getAxleSpeed(), 0.0f);
    control(0.0f, 100000.0f);
    steps(120);
    const Vector3 stopped = position(body);
    EXPECT_LT(speed(), 0.1f);
    steps(300);
    EXPECT_LT(length(minus(position(body), stopped)) / 5.0f, 0.05f);
}

TEST_F(PhysicsWheelShapeTest, SteeringTurnsOnTheAckermannRadius) {
    build(0.0f);
    steps(60);
    const f32 steer = 0.2f;
    control(0.0f, 0.0f, steer);
    body->setLinearVelocity({0.0f, 0.0f, 3.0f});
    // The wheels are set to 3/0.4 = 7.5 rad/s to match the body's speed. Starting them at rest
    // would make the tyres drag the car down while they spin up.
    for (PhysicsWheelShape* wheel : wheels)
        wheel->setAxleSpeed(3.0f / Radius);
    steps(120);
    const f32 radius = speed() / std::fabs(body->getAngularVelocity().y);
    // 2.8/tan(0.2) is about 13.8 m, measured to the middle of the rear axle. The speed is taken at
    // the body, 1.4 m further forward, where the radius is only about 0.5 % larger.
    const f32 expected = 2.0f * HalfBase / std::tan(steer);
    EXPECT_NEAR(radius, expected, 0.1f * expected);
    // A positive angle turns from +z toward +x: the car yaws about +y.
    EXPECT_GT(body->getAngularVelocity().y, 0.0f);
    // At roughly 0.22 rad/s the car has turned about 25° after 2 seconds. The sign check holds
    // only while the heading is short of half a turn.
    EXPECT_GT(body->getLinearVelocity().x, 0.0f);
}

TEST_F(PhysicsWheelShapeTest, TyreForcesFollowTheCurveAtFixedSlips) {
    // One step with the body sliding sideways at q: the lateral impulse of the four wheels
    // is curve(q)·load·dt each while the slip stays below what one step can stop.
    build(0.0f);
    control(0.0f, 100000.0f);
    steps(120);
    // The low peak keeps the change per step small: 0.05·9.81/60 is about 0.008 m/s, far below the
    // smallest slip tested, so the slip stays nearly constant during the measured step.
    TireFunctionDesc tyre{1.0f, 0.05f, 2.0f, 0.03f, 1.0f};
    for (PhysicsWheelShape* wheel : wheels) wheel->setLateralTireForceFunction(tyre);
    for (const f32 slip : {0.2f, 0.5f, 1.0f, 1.5f, 3.0f}) {
        // Both velocities are overwritten on each pass, so sliding or roll speed left from the
        // previous slip does not carry into the next measurement.
        body->setLinearVelocity({slip, 0.0f, 0.0f});
        body->setAngularVelocity({0.0f, 0.0f, 0.0f});
        steps(1);
        const f32 lost = slip - body->getLinearVelocity().x;
        const f32 expected = tyre.evaluate(slip) * Mass * Gravity * Step / Mass;
        EXPECT_NEAR(lost, expected, 0.1f * expected) << slip;
        steps(60);
    }
}

// The same car on Bullet's own raycast vehicle settles as m·g/(4k) too. Bullet's spring is
// given per unit of the chassis mass.
TEST(RaycastVehicleReferenceTest, SettlesAtTheSameCompression) {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -Gravity, 0));
    btBoxShape groundShape(btVector3(200, 1, 200));
    btRigidBody groundBody(0.0f, nullptr, &groundShape);
    // The transform is set before the body is added, because Bullet computes the broadphase bounds
    // from it at that point.
    groundBody.getWorldTransform().setOrigin(btVector3(0, -1, 0));
    world.addRigidBody(&groundBody);
    btBoxShape chassisShape(btVector3(1.0f, 0.3f, 2.0f));
    btVector3 inertia;
    chassisShape.calculateLocalInertia(Mass, inertia);
    btRigidBody chassis(Mass, nullptr, &chassisShape, inertia);
    chassis.getWorldTransform().setOrigin(btVector3(0, Radius + Travel + 0.1f, 0));
    chassis.setActivationState(DISABLE_DEACTIVATION);
    world.addRigidBody(&chassis);
    btDefaultVehicleRaycaster raycaster(&world);
    btRaycastVehicle::btVehicleTuning tuning;
    // Bullet multiplies these by the chassis mass, so 40000/1000 = 40 here gives the same force as
    // the wheel shape's spring.
    tuning.m_suspensionStiffness = Spring / Mass;
    tuning.m_suspensionDamping = Damper / Mass;
    tuning.m_suspensionCompression = Damper / Mass;
    tuning.m_maxSuspensionTravelCm = Travel * 100.0f;
    // Far above the 2452.5 N static load, so the force limit does not clip the spring.
    tuning.m_maxSuspensionForce = 1e6f;
    btRaycastVehicle vehicle(tuning, &chassis, &raycaster);
    vehicle.setCoordinateSystem(0, 1, 2);
    world.addAction(&vehicle);
    // The rest length passed for a wheel is the full travel, so travel minus the current
    // suspension length is the compression, as in compression() above.
    for (const f32 z : {HalfBase, -HalfBase})
        for (const f32 x : {-HalfTrack, HalfTrack})
            vehicle.addWheel(btVector3(x, -0.1f, z), btVector3(0, -1, 0), btVector3(-1, 0, 0),
                             Travel, Radius, tuning, z > 0);
    // Zero substeps makes Bullet advance exactly one step of the given size per call, with no
    // accumulator or interpolation.
    for (int i = 0; i < 180; ++i) world.stepSimulation(0.016666f, 0, 0.016666f);
    const f32 expected = Mass * Gravity / (4.0f * Spring);
    for (int i = 0; i < vehicle.getNumWheels(); ++i)
        EXPECT_NEAR(Travel - vehicle.getWheelInfo(i).m_raycastInfo.m_suspensionLength, expected,
                    0.05f * expected);
    // The vehicle and bodies are declared after the world and so are destroyed before it. They
    // must be removed first, or the world would be left holding pointers to dead objects.
    world.removeAction(&vehicle);
    world.removeRigidBody(&chassis);
    world.removeRigidBody(&groundBody);
}
