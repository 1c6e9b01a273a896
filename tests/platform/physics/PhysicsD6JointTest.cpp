#include "PhysicsWorldFixture.h"
#include "SwingPeriod.h"

#include "platform/physics/D6Constraint.h"
#include "platform/physics/PhysicsD6Joint.h"

#include <cmath>
#include <numbers>

namespace {
constexpr f32 Pi = std::numbers::pi_v<f32>;
constexpr f32 Degree = Pi / 180.0f;
constexpr f32 G = 9.81f;

D6JointSettings allLocked() {
    return lockedD6Settings();
}

class PhysicsD6JointTest : public PhysicsWorldFixture {
protected:
    // A D6 joint of body in the world, its frame at anchor with the given axis and normal.
    PhysicsD6Joint* join(PhysicsActor* body, const Vector3& anchor, const Vector3& axis,
                         const Vector3& normal, const D6JointSettings& settings) {
        PhysicsD6JointDesc desc;
        static_cast<D6JointSettings&>(desc) = settings;
        desc.actors[1] = body;
        desc.setGlobalAnchor(anchor);
        desc.setGlobalAxes(axis, normal);
        return scene->createD6Joint(desc);
    }

    // Runs count steps, calling each with the step's index before it.
    template <typename Each>
    void run(u32 count, Each each) {
        for (u32 i = 0; i < count; ++i) {
            each(i);
            steps(1);
        }
    }

    static Matrix4 pose(const PhysicsActor* actor) {
        Matrix4 m;
        actor->getGlobalPose(m);
        return m;
    }
    // The turn of a body about the world y axis.
    static f32 yaw(const PhysicsActor* actor) {
        const Matrix4 m = pose(actor);
        return std::atan2(-m[2], m[0]);
    }
};

// A rod hinged at its top end (free twist about the world z axis, everything else locked)
// swings with the period of a physical pendulum, 2π·√(I / (m·g·d)), corrected for its 5°
// amplitude by the factor 1 + θ²/16.
TEST_F(PhysicsD6JointTest, HingedRodSwingsWithThePhysicalPendulumPeriod) {
    const f32 a = 0.1f, b = 0.5f, d = 0.5f, amplitude = 5.0f * Degree;
    const Vector3 pivot = {0.0f, 5.0f, 0.0f};
    const Vector3 centre = {d * std::sin(amplitude), pivot.y - d * std::cos(amplitude), 0.0f};
    PhysicsActor* rod = addBox({a, b, a}, rotationZ(amplitude, centre));
    ASSERT_NE(rod, nullptr);
    D6JointSettings hinge = allLocked();
    hinge.twistMotion = D6MotionFree;
    ASSERT_NE(join(rod, pivot, {0, 0, 1}, {0, 1, 0}, hinge), nullptr);

    const f32 m = rod->getMass();
    const f32 inertia = m * (a * a + b * b) / 3.0f + m * d * d;
    const f32 expected = 2.0f * Pi * std::sqrt(inertia / (m * G * d)) *
                         (1.0f + amplitude * amplitude / 16.0f);
    SwingPeriod swing(Step, amplitude);
    run(600, [&](u32 i) {
        const Vector3 p = position(rod);
        swing.add(i, std::atan2(p.x - pivot.x, pivot.y - p.y));
    });
    ASSERT_GE(swing.swings(), 3u);
    EXPECT_NEAR(swing.period(), expected, 0.01f * expected);
    const Vector3 p = position(rod);
    EXPECT_NEAR(std::hypot(p.x - pivot.x, p.y - pivot.y), d, 0.002f); // the pivot held
}

// A cube turning about a vertical twist axis limited to −30°..45° stops at the limit it
// turns toward.
TEST_F(PhysicsD6JointTest, LimitedTwistStopsAtItsLimits) {
    struct Case {
        f32 spin;
        f32 stop;
    };
    for (const Case& c : {Case{3.0f, 45.0f * Degree}, Case{-3.0f, -30.0f * Degree}}) {
        SCOPED_TRACE(c.spin);
        PhysicsActor* cube = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
        D6JointSettings settings = allLocked();
        settings.twistMotion = D6MotionLimited;
        settings.twistLimitLow.value = -30.0f * Degree;
        settings.twistLimitHigh.value = 45.0f * Degree;
        PhysicsD6Joint* joint = join(cube, {0, 5, 0}, {0, 1, 0}, {1, 0, 0}, settings);
        cube->setAngularVelocity({0.0f, c.spin, 0.0f});
        f32 furthest = 0.0f;
        run(120, [&](u32) { furthest = std::max(furthest, std::fabs(yaw(cube))); });
        EXPECT_NEAR(yaw(cube), c.stop, 1.0f * Degree);
        EXPECT_LT(furthest, std::fabs(c.stop) + 1.0f * Degree);
        scene->releaseJoint(joint);
        scene->releaseActor(cube);
    }
}

// A rod hung from a pivot with its swings limited is kicked sideways: it stays within the
// cone (an ellipse of the two half angles) and reaches its edge.
TEST_F(PhysicsD6JointTest, LimitedSwingsKeepAPendulumInsideTheirCone) {
    struct Case {
        const char* name;
        f32 swing1, swing2; // half angles: swing 1 tips the rod toward z, swing 2 toward x
        Vector3 kick;
        f32 edge;
    };
    const Case cases[] = {
        {"circular cone, conical swing", 30.0f, 30.0f, {3.0f, 0.0f, 3.0f}, 30.0f},
        {"elliptical cone along swing 1", 30.0f, 15.0f, {0.0f, 0.0f, 4.0f}, 30.0f},
        {"elliptical cone along swing 2", 30.0f, 15.0f, {4.0f, 0.0f, 0.0f}, 15.0f},
    };
    const Vector3 pivot = {0.0f, 5.0f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhysicsActor* rod = addBox({0.05f, 0.5f, 0.05f}, translation(0, 4.5f, 0));
        D6JointSettings settings = allLocked();
        settings.twistMotion = D6MotionFree;
        settings.swing1Motion = settings.swing2Motion = D6MotionLimited;
        settings.swing1Limit.value = c.swing1 * Degree;
        settings.swing2Limit.value = c.swing2 * Degree;
        PhysicsD6Joint* joint = join(rod, pivot, {0, -1, 0}, {1, 0, 0}, settings);
        rod->setLinearVelocity(c.kick);
        rod->setAngularVelocity({-c.kick.z / 0.5f, 0.0f, c.kick.x / 0.5f}); // about the pivot
        f32 widest = 0.0f;
        run(300, [&](u32) {
            const Vector3 p = position(rod);
            const f32 along = pivot.y - p.y;
            widest = std::max(widest, std::atan2(std::hypot(p.x, p.z), along) / Degree);
        });
        EXPECT_LT(widest, c.edge + 1.0f);
        EXPECT_GT(widest, c.edge - 1.0f);
        scene->releaseJoint(joint);
        scene->releaseActor(rod);
    }
}

// Limited translations share one radius: a body pulled diagonally stops at distance r
// from the anchor, not r·√2 as a box of per-axis ranges would let it.
TEST_F(PhysicsD6JointTest, LimitedTranslationsShareOneRadius) {
    struct Case {
        u32 motions[3];
        Vector3 pull;
    };
    const f32 r = 0.5f;
    const Case cases[] = {
        {{D6MotionLimited, D6MotionLocked, D6MotionLimited}, {20, 0, 0}},
        {{D6MotionLimited, D6MotionLocked, D6MotionLimited}, {20, 0, 20}},
        {{D6MotionLimited, D6MotionLocked, D6MotionLimited}, {-10, 0, 20}},
        {{D6MotionLimited, D6MotionLimited, D6MotionLimited}, {20, 20, 20}},
        {{D6MotionLocked, D6MotionLimited, D6MotionLocked}, {20, -20, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pull.x << ", " << c.pull.y << ", " << c.pull.z);
        PhysicsActor* body = addBox({0.1f, 0.1f, 0.1f}, translation(0, 5, 0), ActorDynamic, 0, 125.0f);
        D6JointSettings settings = allLocked();
        for (int i = 0; i < 3; ++i)
            settings.linearMotion[i] = c.motions[i];
        settings.linearLimit.value = r;
        PhysicsD6Joint* joint = join(body, {0, 5, 0}, {1, 0, 0}, {0, 1, 0}, settings);
        run(180, [&](u32) { body->addForceAtLocalPos(c.pull, {0, 0, 0}, ForceModeForce, true); });
        const Vector3 p = position(body);
        EXPECT_NEAR(std::sqrt(p.x * p.x + (p.y - 5) * (p.y - 5) + p.z * p.z), r, 0.01f);
        scene->releaseJoint(joint);
        scene->releaseActor(body);
    }
}

// A cube on a vertical twist axis (all else locked), turned by its twist drive.
class PhysicsD6DriveTest : public PhysicsD6JointTest {
protected:
    PhysicsD6Joint* turnable(PhysicsActor*& cube, const D6JointDrive& drive, u32 flags = 0) {
        cube = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
        D6JointSettings settings = allLocked();
        settings.twistMotion = D6MotionFree;
        settings.twistDrive = drive;
        settings.flags = flags;
        if (flags != 0) {
            settings.swing1Motion = settings.swing2Motion = D6MotionFree;
            settings.slerpDrive = drive;
        }
        return join(cube, {0, 5, 0}, {0, 1, 0}, {1, 0, 0}, settings);
    }
};

TEST_F(PhysicsD6DriveTest, VelocityDriveReachesItsAngularVelocity) {
    PhysicsActor* cube = nullptr;
    PhysicsD6Joint* joint = turnable(cube, {D6DriveVelocity, 0.0f, 500.0f, 1e6f});
    joint->setDriveAngularVelocity({2.0f, 0.0f, 0.0f});
    steps(60);
    EXPECT_NEAR(cube->getAngularVelocity().y, 2.0f, 0.02f);
}

TEST_F(PhysicsD6DriveTest, PositionDriveSettlesAtItsTarget) {
    PhysicsActor* cube = nullptr;
    PhysicsD6Joint* joint = turnable(cube, {D6DrivePosition, 200.0f, 40.0f, 1e6f});
    const f32 half = 0.25f; // a turn of 0.5 rad about the twist axis
    joint->setDriveOrientation({std::cos(half), std::sin(half), 0.0f, 0.0f});
    steps(300);
    EXPECT_NEAR(yaw(cube), 0.5f, 0.01f);
}

TEST_F(PhysicsD6DriveTest, SlerpDriveReachesItsOrientation) {
    PhysicsActor* cube = nullptr;
    PhysicsD6Joint* joint = turnable(cube, {D6DrivePosition, 200.0f, 40.0f, 1e6f}, D6SlerpDrive);
    // 60° about (1, 1, 0)/√2 of the joint frame.
    const f32 s = std::sin(30.0f * Degree) / std::sqrt(2.0f);
    const btQuaternion target(s, s, 0.0f, std::cos(30.0f * Degree));
    joint->setDriveOrientation({target.w(), target.x(), target.y(), target.z()});
    steps(300);
    const btQuaternion reached = joint->getConstraint().worldFrame(0).getRotation().inverse() *
                                 joint->getConstraint().worldFrame(1).getRotation();
    EXPECT_LT(reached.angleShortestPath(target), 1.0f * Degree);
}

// A body hung on a vertical position drive (spring k) rises toward its target and sags
// below it by m·g/k; with a force limit below its weight it cannot lift it and falls.
TEST_F(PhysicsD6DriveTest, LinearDriveLiftsAgainstItsLoadWithinItsForceLimit) {
    struct Case {
        f32 forceLimit;
        bool lifts;
    };
    const f32 k = 1000.0f, mass = 5.0f, target = 1.0f;
    for (const Case& c : {Case{200.0f, true}, Case{20.0f, false}}) {
        SCOPED_TRACE(c.forceLimit);
        PhysicsActor* body = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0), ActorDynamic, 0, mass);
        D6JointSettings settings = allLocked();
        settings.linearMotion[D6AxisY] = D6MotionFree;
        settings.linearDrive[D6AxisY] = {D6DrivePosition, k, 150.0f, c.forceLimit};
        settings.drivePosition = {0.0f, target, 0.0f};
        PhysicsD6Joint* joint = join(body, {0, 5, 0}, {1, 0, 0}, {0, 1, 0}, settings);
        steps(300);
        const f32 y = position(body).y - 5.0f;
        if (c.lifts)
            EXPECT_NEAR(y, target - mass * G / k, 0.005f);
        else
            EXPECT_LT(y, -1.0f);
        scene->releaseJoint(joint);
        scene->releaseActor(body);
    }
}

TEST_F(PhysicsD6JointTest, ProjectionPutsAStrayBodyBack) {
    PhysicsActor* body = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    D6JointSettings settings = allLocked();
    settings.projectionMode = JointProjectionPointMinDist;
    settings.projectionDistance = 0.01f;
    ASSERT_NE(join(body, {0, 5, 0}, {1, 0, 0}, {0, 1, 0}, settings), nullptr);
    body->setGlobalPose(translation(2, 5, 0));
    steps(1);
    EXPECT_NEAR(position(body).x, 0.0f, 0.011f);
}

TEST_F(PhysicsD6JointTest, DescriptionRoundTripsAndChangesTheRunningJoint) {
    PhysicsActor* cube = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    D6JointSettings settings = allLocked();
    settings.twistMotion = D6MotionFree;
    PhysicsD6Joint* joint = join(cube, {0, 5, 0}, {0, 1, 0}, {1, 0, 0}, settings);
    PhysicsD6JointDesc desc;
    joint->saveToDesc(desc);
    EXPECT_EQ(desc.actors[1], cube);
    EXPECT_EQ(desc.twistMotion, u32{D6MotionFree});
    EXPECT_NEAR(desc.localAnchor[0].y, 5.0f, 1e-6f);
    desc.twistMotion = D6MotionLimited;
    desc.twistLimitLow.value = -0.1f;
    desc.twistLimitHigh.value = 0.2f;
    desc.maxTorque = 123.0f;
    joint->loadFromDesc(desc);
    PhysicsD6JointDesc again;
    joint->saveToDesc(again);
    EXPECT_EQ(again.twistMotion, u32{D6MotionLimited});
    EXPECT_EQ(again.twistLimitHigh.value, 0.2f);
    EXPECT_EQ(again.maxTorque, 123.0f);
    cube->setAngularVelocity({0.0f, 3.0f, 0.0f});
    steps(60);
    EXPECT_NEAR(yaw(cube), 0.2f, 1.0f * Degree);
}
} // namespace

namespace {
// Limits and drives that are not finite, or negative, leave the body where the joint's
// sound rows hold it.
TEST_F(PhysicsD6JointTest, BadLimitAndDriveValuesMakeNoRows) {
    PhysicsActor* cube = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    D6JointSettings settings = lockedD6Settings();
    settings.twistMotion = D6MotionLimited;
    settings.twistLimitLow.value = NAN;
    settings.twistLimitHigh.value = INFINITY;
    settings.swing1Motion = D6MotionFree;
    settings.swingDrive = {D6DrivePosition | D6DriveVelocity, -100.0f, NAN, -5.0f};
    settings.driveOrientation = {NAN, 0.0f, 0.0f, 0.0f};
    ASSERT_NE(join(cube, {0, 5, 0}, {1, 0, 0}, {0, 1, 0}, settings), nullptr);
    steps(60);
    const Vector3 p = position(cube);
    EXPECT_NEAR(p.y, 5.0f, 0.01f);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
}
} // namespace
