/*
 * Drops boxes into triggers and onto floors and checks which callbacks the scene makes, for which
 * shapes and in what order. Two logs are registered with the scene before a test body runs; they
 * append what they are told, and the tests count or inspect the entries after stepping. Trigger
 * entries point at shapes of live actors, so they are examined before those actors are released.
 * Tests that run several cases clear the log at the start of a round and release their actors at
 * its end.
 */
#include "PhysicsWorldFixture.h"

#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>

namespace {
// Keeps addresses and not copies, so that a test can ask whether exactly this shape was reported.
// Follow the pointers only while the actors exist.
struct TriggerEvent {
    const PhysicsActor::Shape* trigger;
    const PhysicsActor::Shape* other;
    u32 status;
};

// Appends in the order of the calls, which is why the first and last entries can be taken as the
// enter and the leave.
struct TriggerLog : IPhysicsTriggerCallback {
    void onTrigger(const PhysicsActor::Shape& trigger, const PhysicsActor::Shape& other,
                   u32 status) override {
        events.push_back({&trigger, &other, status});
    }
    // Compares the whole status, as a trigger event is expected to carry a single flag. The
    // contact log below tests bits instead.
    u32 count(u32 status) const {
        u32 n = 0;
        for (const TriggerEvent& event : events)
            n += event.status == status ? 1 : 0;
        return n;
    }
    std::vector<TriggerEvent> events;
};

// Holds the pair by value, so its forces can still be read after the callback has returned.
struct ContactEvent {
    PhysicsContactPair pair;
    u32 events;
};

struct ContactLog : IPhysicsContactCallback {
    void onContactNotify(PhysicsContactPair& pair, u32 status) override {
        events.push_back({pair, status});
    }
    // An event may carry several flags at once and then counts for each of them.
    u32 count(u32 flag) const {
        u32 n = 0;
        for (const ContactEvent& event : events)
            n += (event.events & flag) != 0 ? 1 : 0;
        return n;
    }
    std::vector<ContactEvent> events;
};

class PhysicsEventsTest : public PhysicsWorldFixture {
protected:
    void SetUp() override {
        // The base goes first, because the lines after it use the scene.
        PhysicsWorldFixture::SetUp();
        scene->setUserTriggerReport(&triggers);
        scene->setUserContactReport(&contacts);
    }

    // A static trigger box of the given flags.
    PhysicsActor* addTrigger(const Vector3& half, const Vector3& at, u32 flags) {
        PhysicsActorDesc desc;
        desc.kind = ActorStatic;
        desc.globalPose = translation(at.x, at.y, at.z);
        desc.shapes.push_back({});
        desc.shapes[0].points = boxPoints(half);
        desc.shapes[0].flags = flags;
        desc.shapes[0].mass = 1.0f;
        return scene->createActor(desc);
    }

    TriggerLog triggers;
    ContactLog contacts;
};
} // namespace

// A box falling through a trigger: one enter, stays while inside (only when the trigger
// asks for it), one leave; the trigger pushes nothing.
TEST_F(PhysicsEventsTest, TriggerReportsEnterStayAndLeaveAndPushesNothing) {
    // Both items need the same type for the list to be deduced, hence the u32{} around the lone
    // enumerator.
    for (const u32 flags : {u32{ShapeTriggerEnable}, ShapeTriggerOnEnter | ShapeTriggerOnLeave}) {
        triggers.events.clear();
        // The trigger spans y from -1 to 1. The box starts with its underside at 1.75 and has left
        // once its centre is below -1.25.
        PhysicsActor* const volume = addTrigger({2, 1, 2}, {0, 0, 0}, flags);
        PhysicsActor* const box = addBox({0.25f, 0.25f, 0.25f}, translation(0, 2, 0));
        steps(60);
        // This is the speed of an undisturbed fall, gravity added once per step for 60 steps. A
        // push from the trigger would show up here.
        EXPECT_NEAR(box->getLinearVelocity().y, -9.81f * Step * 60, 1e-3f);
        EXPECT_EQ(triggers.count(ShapeTriggerOnEnter), 1u);
        EXPECT_EQ(triggers.count(ShapeTriggerOnLeave), 1u);
        const u32 stays = triggers.count(ShapeTriggerOnStay);
        // One comparison covers both rounds: more than 10 stays are required with
        // ShapeTriggerEnable and ruled out with the other flags.
        EXPECT_EQ(stays > 10, flags == ShapeTriggerEnable) << stays;
        ASSERT_FALSE(triggers.events.empty());
        EXPECT_EQ(triggers.events.front().trigger->actor, volume);
        EXPECT_EQ(triggers.events.front().other->actor, box);
        EXPECT_EQ(triggers.events.front().status, u32{ShapeTriggerOnEnter});
        EXPECT_EQ(triggers.events.back().status, u32{ShapeTriggerOnLeave});
        scene->releaseActor(box);
        scene->releaseActor(volume);
    }
}

// The shape of a compound that reaches into the trigger is reported, not its siblings.
TEST_F(PhysicsEventsTest, TriggerNamesTheShapeThatEntered) {
    addTrigger({1, 1, 1}, {2, 0, 0}, ShapeTriggerOnEnter);
    PhysicsActorDesc desc;
    desc.globalPose = translation(0, 2, 0);
    // The order of this loop fixes the indices: shape 0 is at x = -2, clear of the trigger, and
    // shape 1 at x = 2 falls into it.
    for (const f32 x : {-2.0f, 2.0f}) {
        ShapeDesc shape;
        shape.points = boxPoints({0.25f, 0.25f, 0.25f});
        shape.localPose = translation(x, 0, 0);
        desc.shapes.push_back(shape);
    }
    PhysicsActor* const body = scene->createActor(desc);
    steps(40);
    ASSERT_EQ(triggers.events.size(), 1u);
    EXPECT_EQ(triggers.events[0].other, &body->getShapes()[1]);
}

// A body of triggers alone has mass 1 and unit inertia, falls through what it meets and
// reports it; triggers do not meet triggers; a released actor leaves silently.
TEST_F(PhysicsEventsTest, BodyOfTriggersAloneFallsThroughAndReports) {
    PhysicsActor* const floor = addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    addTrigger({5, 0.5f, 5}, {0, -3, 0}, ShapeTriggerEnable);
    PhysicsActorDesc desc;
    desc.globalPose = translation(0, 2, 0);
    // Mass and inertia are given explicitly here, since the body's sole shape is a trigger.
    desc.bodyMass = 1.0f;
    desc.massSpaceInertia = {1, 1, 1};
    desc.shapes.push_back({});
    desc.shapes[0].points = boxPoints({0.5f, 0.5f, 0.5f});
    desc.shapes[0].flags = ShapeTriggerOnEnter | ShapeTriggerOnLeave;
    desc.shapes[0].mass = 1.0f;
    PhysicsActor* const sensor = scene->createActor(desc);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->getMass(), 1.0f);
    const btVector3 inertia = sensor->getBody()->getInvInertiaDiagLocal();
    // The body stores inverse inertia; for unit inertia the three values multiply to 1.
    EXPECT_EQ(inertia.x() * inertia.y() * inertia.z(), 1.0f);
    steps(45);
    // Below the centre of the floor, so the floor did not hold it.
    EXPECT_LT(position(sensor).y, 0.0f);
    ASSERT_GE(triggers.events.size(), 1u);
    EXPECT_EQ(triggers.events[0].trigger->actor, sensor);
    EXPECT_EQ(triggers.events[0].other->actor, floor);
    triggers.events.clear();
    steps(20); // inside the static trigger now: nothing, trigger meets no trigger
    for (const TriggerEvent& event : triggers.events)
        EXPECT_NE(event.other->actor, sensor);
    // Created inside the static trigger, at the same height but well to the side of the falling
    // sensor.
    PhysicsActor* const box = addBox({0.2f, 0.2f, 0.2f}, translation(3, -3, 3));
    steps(2);
    // The two steps before let the trigger notice the box. Clearing now means that a leave caused
    // by the release would be the first entry.
    triggers.events.clear();
    scene->releaseActor(box);
    steps(2);
    EXPECT_TRUE(triggers.events.empty());
}

// A trigger shape on a static actor is a convex shape beside its triangle meshes.
TEST_F(PhysicsEventsTest, StaticActorHoldsMeshesAndATrigger) {
    ShapeDesc gate;
    gate.points = boxPoints({1, 1, 1});
    gate.localPose = translation(0, 1, 0);
    gate.flags = ShapeTriggerOnEnter;
    // The gate is second in the list and so becomes shape 1, which the last check relies on.
    PhysicsActor* const yard =
        addStatic({meshShape(cookSquare(5.0f), translation(0, 0, 0)), gate}, translation(0, 0, 0));
    ASSERT_NE(yard, nullptr);
    PhysicsActor* const box = addBox({0.25f, 0.25f, 0.25f}, translation(0, 3, 0));
    steps(90);
    // Half the box's height above the mesh: it fell through the gate, which reaches from 0 to 2,
    // and was stopped by the mesh.
    EXPECT_NEAR(position(box).y, 0.25f, 0.015f);
    ASSERT_EQ(triggers.events.size(), 1u);
    EXPECT_EQ(triggers.events[0].trigger, &yard->getShapes()[1]);
}

// Contact reports of a box landing and lifted off again: start and end of touch once each,
// forces only when asked, threshold crossings by the normal force of the step.
TEST_F(PhysicsEventsTest, ContactReportsStartEndForcesAndThresholds) {
    // The first two cases differ in the threshold alone: 1e6 is never reached, 1 is crossed once.
    // The third keeps the threshold of 1 but asks just for start and end, so neither crossings nor
    // forces are reported.
    const struct {
        u32 flags;
        f32 threshold;
        u32 thresholdStarts;
        bool forces;
    } cases[] = {
        {0x386, 1e6f, 0, true},
        {0x386, 1.0f, 1, true},
        {ContactNotifyOnStartTouch | ContactNotifyOnEndTouch, 1.0f, 0, false},
    };
    for (const auto& c : cases) {
        contacts.events.clear();
        PhysicsActor* const floor = addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
        // Starts 0.2 above the floor's top, so the touch begins during the run and not at
        // creation.
        PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 1.2f, 0));
        box->setContactReportFlags(c.flags);
        box->setContactReportThreshold(c.threshold);
        steps(60);
        // Moving the box away ends the touch. Two steps are enough to report that and too few to
        // fall back down.
        box->setGlobalPose(translation(0, 5, 0));
        steps(2);
        EXPECT_EQ(contacts.count(ContactNotifyOnStartTouch), 1u);
        EXPECT_EQ(contacts.count(ContactNotifyOnEndTouch), 1u);
        EXPECT_EQ(contacts.count(ContactNotifyOnTouch), 0u);
        EXPECT_EQ(contacts.count(ContactNotifyOnStartTouchForceThreshold), c.thresholdStarts);
        ASSERT_FALSE(contacts.events.empty());
        const PhysicsContactPair& start = contacts.events.front().pair;
        // Either order of the two actors is accepted.
        EXPECT_TRUE((start.actors[0] == box && start.actors[1] == floor) ||
                    (start.actors[0] == floor && start.actors[1] == box));
        EXPECT_EQ(start.sumNormalForce.y != 0.0f, c.forces);
        scene->releaseActor(box);
        scene->releaseActor(floor);
    }
}

// The same drop as above, but without a call to setContactReportFlags. The log is registered all
// the same, so its emptiness comes from the pair.
TEST_F(PhysicsEventsTest, PairsThatAskForNothingReportNothing) {
    addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    addBox({0.5f, 0.5f, 0.5f}, translation(0, 1.2f, 0));
    steps(30);
    EXPECT_TRUE(contacts.events.empty());
}
