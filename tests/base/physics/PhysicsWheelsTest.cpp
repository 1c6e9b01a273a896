/*
 * Checks wheel shapes from the request to the simulated wheel. A create call checks its arguments
 * and returns an index at once, but the wheel exists only after the queued commands have been
 * applied, by applyCommands() or by an update. Controls and tyre functions go through the same
 * queue and name their wheel by node and index. Refusals and failed lookups show up as log lines,
 * so the tests compare the log as well as the wheels.
 */
#include "PhysicsNodeFixtures.h"

#include "platform/physics/PhysicsWheelShape.h"
#include "support/RecordingLogSink.h"

#include <cmath>

namespace {
// The value a refused creation returns in place of an index.
constexpr u32 None = ScenegraphPhysicsContext::NoWheelShape;
} // namespace

class PhysicsWheelsTest : public PhysicsNodeTest {
protected:
    // The body must be in the physics scene before wheels are queued for it, so both steps are
    // done here.
    BkShape* addVehicle(const char* name, const Vector3& at) {
        BkShape* const body = addShape(name, DynamicBody, at);
        context->addToPhysics(body);
        return body;
    }
    // Queues a wheel and returns its index without applying it. The fixed 0.3 is the suspension
    // travel that the position test relies on, and 0xFF comes back as the group mask.
    u32 addWheel(RawTransformGroup* node, f32 radius = 0.4f, f32 mass = 20.0f,
                 const Vector3& at = {0.5f, -0.5f, 0.5f}) {
        return context->enqueueCreateWheelShape(node, at, radius, 0.3f, 40000.0f, 4000.0f, 0.0f,
                                                mass, 0xFF);
    }
    // Carries out the queued commands without running a frame, so no time is simulated.
    void apply() { context->applyCommands(false); }
};

TEST_F(PhysicsWheelsTest, IndicesRunAcrossVehiclesAndAreNeverReused) {
    BkShape* const first = addVehicle("first", {0, 10, 0});
    BkShape* const second = addVehicle("second", {5, 10, 0});
    EXPECT_EQ(addWheel(first), 0u);
    EXPECT_EQ(addWheel(first), 1u);
    // The counter belongs to the context and not to the vehicle: the second body's first wheel
    // gets 2.
    EXPECT_EQ(addWheel(second), 2u);
    apply();
    EXPECT_EQ(context->getNbWheelShapes(), 3u);
    // Removing the body takes its two wheels along at once, without an apply, and leaves only
    // wheel 2 of the other vehicle.
    context->removeFromPhysics(first);
    EXPECT_EQ(context->getNbWheelShapes(), 1u);
    EXPECT_EQ(context->getScene()->getWheelShapes().size(), 1u);
    context->addToPhysics(first);
    // One wheel is left, yet the next index is 3. Reusing 0 would let an old index held by a
    // caller reach a different wheel.
    EXPECT_EQ(addWheel(first), 3u);
    apply();
    EXPECT_EQ(context->getNbWheelShapes(), 2u);
    RecordingLogSink log;
    // The same node is back in the scene, but its old index must stay dead.
    EXPECT_EQ(context->findWheelShape(first, 0), nullptr);
    EXPECT_EQ(log.joined(), "Physics: wheel shape not found, object first wheelShapeIndex 0\n");
    EXPECT_NE(context->findWheelShape(first, 3), nullptr);
    EXPECT_NE(context->findWheelShape(second, 2), nullptr);
}

TEST_F(PhysicsWheelsTest, RefusedCreationsQueueNothing) {
    BkShape* const ground = addShape("ground", StaticBody, {0, 0, 0});
    TransformGroup* const plain = addGroup("plain", 0, {0, 0, 0});
    BkShape* const car = addVehicle("car", {0, 10, 0});
    // Puts the ground into the scene, so that it is refused for being static and not for being
    // absent.
    context->addToPhysics(ground);
    const f32 nan = std::nanf("");
    // An infinite mass gets the message about a mass that is not positive, while a NaN radius or
    // position gets the non-finite one. Each case breaks one rule only, so its line is
    // unambiguous.
    const struct {
        RawTransformGroup* node;
        f32 radius;
        f32 mass;
        Vector3 at;
        const char* line;
    } cases[] = {
        {ground, 0.4f, 20.0f, {0, 0, 0},
         "Physics: enqueueCreateWheelShape failed, object ground is not dynamic or kinematic\n"},
        {plain, 0.4f, 20.0f, {0, 0, 0},
         "Physics: enqueueCreateWheelShape failed, object plain is not dynamic or kinematic\n"},
        {car, 0.4f, 0.0f, {0, 0, 0},
         "Physics: enqueueCreateWheelShape failed, object car has a wheel mass that is not "
         "positive\n"},
        {car, 0.4f, -3.0f, {0, 0, 0},
         "Physics: enqueueCreateWheelShape failed, object car has a wheel mass that is not "
         "positive\n"},
        {car, 0.4f, INFINITY, {0, 0, 0},
         "Physics: enqueueCreateWheelShape failed, object car has a wheel mass that is not "
         "positive\n"},
        {car, nan, 20.0f, {0, 0, 0}, "Physics: refused a non-finite wheel shape\n"},
        {car, 0.4f, 20.0f, {0, nan, 0}, "Physics: refused a non-finite wheel shape\n"},
    };
    for (const auto& c : cases) {
        RecordingLogSink log;
        EXPECT_EQ(addWheel(c.node, c.radius, c.mass, c.at), None) << c.line;
        EXPECT_EQ(log.joined(), c.line);
    }
    // The counter moved for none of them.
    EXPECT_EQ(addWheel(car), 0u);
    // Applying shows that the refused calls left nothing in the queue: the one valid wheel is all
    // that appears.
    apply();
    EXPECT_EQ(context->getNbWheelShapes(), 1u);
}

TEST_F(PhysicsWheelsTest, NewWheelTakesTheSettingsQueuedWithIt) {
    BkShape* const car = addVehicle("car", {0, 10, 0});
    // A radius of zero or below is accepted and replaced by 1, in contrast to a NaN radius, which
    // is refused.
    const u32 plain = addWheel(car, 0.0f);
    const u32 driven = addWheel(car, -2.0f);
    const TireFunctionDesc grip{0.5f, 1.2f, 1.5f, 0.9f, 2.0f};
    // The wheel does not exist yet. This works because the commands run in the order they were
    // queued, with the creation first.
    context->enqueueWheelControl(car, driven, 300.0f, 5.0f, 0.25f);
    // The flag picks the direction: true sets the longitudinal function, false the lateral one.
    // The values checked at the end, 1.2 and 0.3, differ between the two descriptions, so a swap
    // would show.
    context->enqueueTireFunction(car, driven, true, grip);
    context->enqueueTireFunction(car, driven, false, {0.3f, 0.8f, 1.0f, 0.7f, 1.0f});
    RecordingLogSink log;
    apply();
    EXPECT_EQ(log.joined(), "");
    const PhysicsWheelShape* const a = context->findWheelShape(car, plain);
    const PhysicsWheelShape* const b = context->findWheelShape(car, driven);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->getRadius(), 1.0f);
    EXPECT_EQ(b->getRadius(), 1.0f);
    // Without a control command a new wheel starts with this brake torque and no motor torque.
    EXPECT_EQ(a->getBrakeTorque(), 100000.0f);
    EXPECT_EQ(a->getMotorTorque(), 0.0f);
    EXPECT_EQ(a->getGroupMask(), 0xFFu);
    EXPECT_FLOAT_EQ(a->getInverseWheelMass(), 1.0f / 20.0f);
    EXPECT_EQ(b->getMotorTorque(), 300.0f);
    EXPECT_EQ(b->getBrakeTorque(), 5.0f);
    EXPECT_EQ(b->getSteerAngle(), 0.25f);
    EXPECT_EQ(b->getLongitudalTireForceFunction().extremumValue, 1.2f);
    EXPECT_EQ(b->getLateralTireForceFunction().extremumSlip, 0.3f);
}

TEST_F(PhysicsWheelsTest, ControlsForMissingWheelsLogAndChangeNothing) {
    BkShape* const car = addVehicle("car", {0, 10, 0});
    const u32 index = addWheel(car);
    apply();
    // A body released with queued controls: they are dropped silently.
    context->enqueueWheelControl(car, index, 1.0f, 0.0f, 0.0f);
    context->enqueueTireFunction(car, index, true, {});
    // The removal comes between queueing and applying, so both commands refer to a wheel that is
    // already gone.
    context->removeFromPhysics(car);
    RecordingLogSink quiet;
    apply();
    EXPECT_EQ(quiet.joined(), "");
    // Controls queued for the released wheel afterwards write both lines.
    context->enqueueWheelControl(car, index, 1.0f, 0.0f, 0.0f);
    RecordingLogSink log;
    apply();
    // The first line comes from the lookup, the second from the control command that needed the
    // wheel.
    EXPECT_EQ(log.joined(), "Physics: wheel shape not found, object car wheelShapeIndex 0\n"
                            "Physics: enqueueControlWheelShape failed, wheel shape with index 0 "
                            "doesn't exist\n");
    // Non-finite controls and tyre functions are refused when queued.
    RecordingLogSink refused;
    // The wheel is missing here too. If either call were queued in spite of its bad value, the
    // apply below would add a "not found" line to the log.
    context->enqueueWheelControl(car, index, NAN, 0.0f, 0.0f);
    context->enqueueTireFunction(car, index, false, {INFINITY, 1, 2, 1, 1});
    apply();
    EXPECT_EQ(refused.joined(), "Physics: refused a non-finite wheel control\n"
                                "Physics: refused a non-finite tire function\n");
}

TEST_F(PhysicsWheelsTest, WheelInTheAirSitsOneTravelBelowItsAttachment) {
    BkShape* const car = addVehicle("car", {0, 10, 0});
    // Turned a quarter about z: the body's up is world -x.
    car->setRotation({0.0f, 0.0f, 1.5707964f});
    // Removing and adding the body again makes the scene take over the rotation set on the node.
    context->removeFromPhysics(car);
    context->addToPhysics(car);
    const u32 index = addWheel(car);
    apply();
    // Nothing lies under the car at height 10, so the suspension hangs at its full travel.
    context->update(16.666f);
    Vector3 position{7, 7, 7};
    context->getWheelShapePosition(car, index, position);
    // Elements 12 to 14 of the pose hold its translation, here the point where the wheel is
    // attached.
    const Matrix4 pose = context->findWheelShape(car, index)->getGlobalPose();
    // The quarter turn takes the body's up from (0, 1, 0) to (-1, 0, 0), so one travel downwards
    // is +0.3 along world x, while y and z stay those of the attachment.
    EXPECT_NEAR(position.x, pose[12] + 0.3f, 1e-4f);
    EXPECT_NEAR(position.y, pose[13], 1e-4f);
    EXPECT_NEAR(position.z, pose[14], 1e-4f);
    // A missing wheel leaves the output alone.
    RecordingLogSink log;
    Vector3 untouched{7, 7, 7};
    context->getWheelShapePosition(car, 99, untouched);
    EXPECT_EQ(untouched.x, 7.0f);
    EXPECT_EQ(log.joined(), "Physics: wheel shape not found, object car wheelShapeIndex 99\n");
}
