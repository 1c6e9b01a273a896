#include "PhysicsWorldFixture.h"

#include "platform/physics/PhysicsJoint.h"
#include "platform/physics/PhysicsWorld.h"

#include <cfloat>

namespace {
struct BreakLog : IPhysicsNotifyCallback {
    bool onJointBreak(f32 impulse, PhysicsJoint& joint) override {
        impulses.push_back(impulse);
        states.push_back(joint.getState());
        return releaseBroken;
    }
    std::vector<f32> impulses;
    std::vector<u32> states;
    bool releaseBroken = false;
};

class PhysicsFixedJointTest : public PhysicsWorldFixture {
protected:
    void SetUp() override {
        PhysicsWorldFixture::SetUp();
        scene->setUserNotify(&breaks);
    }

    // A fixed joint of actor (and other, or the world) at the world point anchor.
    PhysicsJoint* fix(PhysicsActor* actor, PhysicsActor* other, const Vector3& anchor, f32 force,
                      f32 torque) {
        PhysicsFixedJointDesc desc;
        desc.actors[0] = other;
        desc.actors[1] = actor;
        desc.setGlobalAnchor(anchor);
        desc.maxForce = force;
        desc.maxTorque = torque;
        return scene->createFixedJoint(desc);
    }

    BreakLog breaks;
};

// A body of mass m hung in the world at its centre of mass loads the joint with m·g; a
// lever of mass m held at one end loads it with m·g and the torque m·g·L about its anchor.
// Each threshold breaks the joint on its own.
TEST_F(PhysicsFixedJointTest, BreaksWhereTheLoadPassesTheForceOrTorqueThreshold) {
    struct Case {
        const char* name;
        f32 mass;
        f32 arm; // from the anchor to the centre of mass
        f32 maxForce, maxTorque;
        bool breaks;
        f32 load; // the force or torque that breaks it
    };
    const f32 g = 9.81f;
    const Case cases[] = {
        {"5 kg on 50 N holds", 5.0f, 0.0f, 50.0f, FLT_MAX, false, 0.0f},
        {"6 kg on 50 N breaks", 6.0f, 0.0f, 50.0f, FLT_MAX, true, 6.0f * g},
        {"lever under its torque threshold holds", 2.0f, 0.5f, 1000.0f, 12.0f, false, 0.0f},
        {"lever over its torque threshold breaks", 2.0f, 0.5f, 1000.0f, 8.0f, true, 2.0f * g * 0.5f},
        {"lever over its force threshold breaks", 2.0f, 0.5f, 15.0f, 1000.0f, true, 2.0f * g},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        breaks.impulses.clear();
        const Vector3 half = {0.5f, 0.1f, 0.1f}; // 0.04 m³
        PhysicsActor* body = addBox(half, translation(c.arm, 5.0f, 0.0f), ActorDynamic, 0,
                                    c.mass / 0.04f);
        ASSERT_NE(body, nullptr);
        PhysicsJoint* joint = fix(body, nullptr, {0.0f, 5.0f, 0.0f}, c.maxForce, c.maxTorque);
        ASSERT_NE(joint, nullptr);
        steps(120);
        EXPECT_EQ(joint->getState(), c.breaks ? JointStateBroken : JointStateSimulating);
        ASSERT_EQ(breaks.impulses.size(), c.breaks ? 1u : 0u);
        if (c.breaks) {
            EXPECT_NEAR(breaks.impulses[0], c.load, 0.05f * c.load);
            EXPECT_EQ(breaks.states[0], JointStateBroken);
            EXPECT_LT(position(body).y, 0.0f); // fell freely after the break
        } else {
            EXPECT_NEAR(position(body).y, 5.0f, 0.002f);
            EXPECT_NEAR(position(body).x, c.arm, 0.002f);
        }
        scene->releaseJoint(joint);
        scene->releaseActor(body);
    }
}

// While the joint holds, its two actors ignore each other; once it broke they collide
// again, so the overlap is pushed apart instead of the body falling through.
TEST_F(PhysicsFixedJointTest, JoinedActorsIgnoreEachOtherUntilTheJointBreaks) {
    PhysicsActor* ground = addBox({5.0f, 0.5f, 5.0f}, translation(0, 0, 0), ActorStatic);
    PhysicsActor* body = addBox({0.5f, 0.5f, 0.5f}, translation(0, 0.95f, 0), ActorDynamic);
    PhysicsJoint* joint = fix(body, ground, {0.0f, 0.95f, 0.0f}, FLT_MAX, FLT_MAX);
    ASSERT_NE(joint, nullptr);
    steps(30);
    EXPECT_NEAR(position(body).y, 0.95f, 0.002f); // held in the overlap, nothing pushes
    joint->setBreakable(1.0f, FLT_MAX);
    steps(60);
    EXPECT_EQ(joint->getState(), JointStateBroken);
    EXPECT_EQ(breaks.impulses.size(), 1u);
    EXPECT_EQ(scene->getWorld().getNumConstraints(), 0);
    EXPECT_NEAR(position(body).y, 1.0f, 0.03f); // resting on the ground
}

TEST_F(PhysicsFixedJointTest, JoinedBodiesMoveAsOne) {
    PhysicsActor* a = addBox({0.5f, 0.5f, 0.5f}, translation(0, 10, 0));
    PhysicsActor* b = addBox({0.5f, 0.5f, 0.5f}, translation(1.5f, 10, 0));
    ASSERT_NE(fix(b, a, {0.75f, 10.0f, 0.0f}, FLT_MAX, FLT_MAX), nullptr);
    a->addForceAtLocalPos({0.0f, 0.0f, 5.0f}, {0.0f, 0.0f, 0.0f}, ForceModeImpulse, true);
    steps(60);
    const Vector3 pa = position(a), pb = position(b);
    const f32 dx = pb.x - pa.x, dy = pb.y - pa.y, dz = pb.z - pa.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 1.5f, 0.01f);
    EXPECT_GT(pb.z, 1.0f); // pulled along by a's impulse
}

TEST_F(PhysicsFixedJointTest, ABrokenJointIsReleasedWhenTheCallbackAsks) {
    breaks.releaseBroken = true;
    PhysicsActor* body = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0), ActorDynamic, 0, 6.0f);
    ASSERT_NE(fix(body, nullptr, {0.0f, 5.0f, 0.0f}, 50.0f, FLT_MAX), nullptr);
    steps(2);
    EXPECT_EQ(breaks.impulses.size(), 1u);
    EXPECT_TRUE(scene->getJoints().empty());
}

// Releasing an actor takes its joints out of the world first: they stay joint objects,
// broken and without actors, counted as dead until they are released.
TEST_F(PhysicsFixedJointTest, ReleasingAnActorLeavesADeadJoint) {
    PhysicsActor* a = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    PhysicsActor* b = addBox({0.5f, 0.5f, 0.5f}, translation(1, 5, 0));
    PhysicsJoint* joint = fix(b, a, {0.5f, 5.0f, 0.0f}, FLT_MAX, FLT_MAX);
    ASSERT_NE(joint, nullptr);
    steps(2);
    scene->releaseActor(a);
    EXPECT_EQ(joint->getState(), JointStateBroken);
    PhysicsActor* actors[2] = {b, b};
    joint->getActors(&actors[0], &actors[1]);
    EXPECT_EQ(actors[0], nullptr);
    EXPECT_EQ(actors[1], nullptr);
    EXPECT_EQ(scene->getNbDeadJoints(), 1u);
    EXPECT_EQ(scene->getWorld().getNumConstraints(), 0);
    steps(10);
    EXPECT_TRUE(breaks.impulses.empty()); // a dead joint did not break
    scene->releaseJoint(joint);
    EXPECT_EQ(scene->getNbDeadJoints(), 0u);
}

TEST_F(PhysicsFixedJointTest, RefusesDescriptionsWithoutTwoActorsOfTheScene) {
    PhysicsActor* a = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    PhysicsFixedJointDesc same;
    same.actors[0] = same.actors[1] = a;
    EXPECT_EQ(scene->createFixedJoint(same), nullptr);
    EXPECT_EQ(scene->createFixedJoint(PhysicsFixedJointDesc{}), nullptr);
    PhysicsFixedJointDesc foreign;
    foreign.actors[0] = reinterpret_cast<PhysicsActor*>(&same);
    EXPECT_EQ(scene->createFixedJoint(foreign), nullptr);
    PhysicsFixedJointDesc notFinite;
    notFinite.actors[0] = a;
    notFinite.localAnchor[0].x = NAN;
    EXPECT_EQ(scene->createFixedJoint(notFinite), nullptr);
    EXPECT_TRUE(scene->getJoints().empty());
}

// A light body held by a joint where the floor pushes it out, a body 5000 times heavier on
// top: the solver cannot settle them, and they shake in place at speeds above the sleep
// thresholds. Still they stay where they are, so they come to rest, and the heavy one,
// pushed, wakes them.
TEST_F(PhysicsFixedJointTest, BodiesShakingInPlaceBetweenAJointAndContactsFallAsleep) {
    addBox({5.0f, 0.5f, 5.0f}, translation(0.0f, 0.0f, 0.0f), ActorStatic);
    const Vector3 lightHalf = {0.2f, 0.1f, 0.2f}; // 0.032 m³, 0.1 kg
    PhysicsActor* const light =
        addBox(lightHalf, translation(0.0f, 0.5f, 0.0f), ActorDynamic, 0, 0.1f / 0.032f);
    const Vector3 heavyHalf = {0.4f, 0.25f, 0.4f}; // 0.32 m³, 500 kg
    PhysicsActor* const heavy =
        addBox(heavyHalf, translation(0.0f, 0.85f, 0.0f), ActorDynamic, 0, 500.0f / 0.32f);
    ASSERT_NE(light, nullptr);
    ASSERT_NE(heavy, nullptr);
    ASSERT_NE(fix(light, nullptr, {0.0f, 0.5f, 0.0f}, FLT_MAX, FLT_MAX), nullptr);
    const Vector3 start = position(heavy);
    steps(600);
    EXPECT_TRUE(light->isSleeping());
    EXPECT_TRUE(heavy->isSleeping());
    EXPECT_NEAR(position(heavy).x, start.x, 0.05f);
    EXPECT_NEAR(position(heavy).z, start.z, 0.05f);
    heavy->addForceAtPos({0.0f, 0.0f, 5.0e5f}, position(heavy), ForceModeForce, true);
    steps(1);
    EXPECT_FALSE(heavy->isSleeping());
    EXPECT_GT(position(heavy).z, start.z + 0.01f);
}
} // namespace
