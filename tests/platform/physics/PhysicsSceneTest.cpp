#include "PhysicsWorldFixture.h"

#include "support/RecordingLogSink.h"

#include "platform/physics/PhysicsConversions.h"

#include <BulletCollision/CollisionShapes/btCollisionShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btConvexPolyhedron.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>

using PhysicsSceneTest = PhysicsWorldFixture;

// Semi-implicit Euler, Bullet's and the SDK's integrator: after n steps of h a body
// released at rest has fallen g·h²·n(n+1)/2.
TEST_F(PhysicsSceneTest, FreeFallFollowsTheIntegratorsClosedForm) {
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 100, 0));
    u32 total = 0;
    for (u32 n : {1u, 9u, 50u}) {
        steps(n);
        total += n;
        const f64 h = Step, expected = 100.0 - 9.81 * h * h * total * (total + 1) / 2.0;
        EXPECT_NEAR(position(box).y, expected, 2e-5 * 100.0) << total << " steps";
        EXPECT_NEAR(box->getLinearVelocity().y, -9.81 * h * total, 1e-4) << total << " steps";
    }
}

TEST_F(PhysicsSceneTest, DampingDecaysExponentially) {
    scene->~PhysicsScene();
    new (scene) PhysicsScene(*sdk, [] {
        PhysicsSceneDesc noGravity;
        noGravity.gravity = {0, 0, 0};
        return noGravity;
    }());
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 10, 0));
    box->setLinearDamping(0.5f);
    box->setLinearVelocity({4.0f, 0.0f, 0.0f});
    steps(60); // 60 · 0.016666 s ≈ 1 s
    EXPECT_NEAR(box->getLinearVelocity().x, 4.0 * std::exp(-0.5 * 60 * Step),
                0.01 * 4.0 * std::exp(-0.5));
}

TEST_F(PhysicsSceneTest, BoxComesToRestOnAStaticBox) {
    addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 1.2f, 0));
    steps(120);
    const Vector3 v = box->getLinearVelocity();
    EXPECT_LT(std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-3f);
    // Surfaces touch at y = 0.5 + 0.5 = 1; Bullet may sink by its skin width at most.
    EXPECT_NEAR(position(box).y, 1.0f, 0.01f + 0.005f);
}

namespace {
struct SlopeCase {
    f32 degrees;
    f32 staticFriction;
    f32 dynamicFriction;
    f32 pushSpeed; // along the slope, downwards
    bool slides;
    u32 solverIterations = 4;
};

// Test names carry the case, never the struct's padding bytes.
void PrintTo(const SlopeCase& c, std::ostream* out) {
    *out << c.degrees << " degrees, static " << c.staticFriction << ", dynamic "
         << c.dynamicFriction << ", pushed " << c.pushSpeed << ", " << c.solverIterations
         << " iterations";
}
} // namespace

class SlopeTest : public PhysicsWorldFixture, public ::testing::WithParamInterface<SlopeCase> {};

// A box on a static slope, both of the same material. Resting boxes hold by static friction
// (within 2 mm in a second); sliding ones accelerate by a = g(sin θ − μd cos θ).
TEST_P(SlopeTest, StaysOrSlidesByFriction) {
    const SlopeCase c = GetParam();
    const u16 material = scene->createMaterial({c.staticFriction, c.dynamicFriction, 0.0f});
    const f32 angle = c.degrees * 3.14159265f / 180.0f;
    const Vector3 down = {-std::cos(angle), -std::sin(angle), 0.0f};
    const Vector3 normal = {-std::sin(angle), std::cos(angle), 0.0f};
    addBox({20, 0.5f, 5}, rotationZ(angle, {0, 0, 0}), ActorStatic, material);
    const f32 lift = 0.5f + 0.5f;
    PhysicsActor* const box =
        addBox({0.5f, 0.5f, 0.5f}, rotationZ(angle, {normal.x * lift, normal.y * lift, 0}),
               ActorDynamic, material);
    box->setSolverIterationCount(c.solverIterations);
    steps(10); // settle on the surface
    if (c.pushSpeed > 0.0f)
        box->setLinearVelocity({down.x * c.pushSpeed, down.y * c.pushSpeed, 0.0f});
    const auto speed = [&] {
        const Vector3 v = box->getLinearVelocity();
        return v.x * down.x + v.y * down.y;
    };
    const Vector3 start = position(box);
    const f32 v0 = speed();
    const u32 n = 60;
    steps(n);
    if (!c.slides) {
        const Vector3 end = position(box);
        EXPECT_LT(std::fabs((end.x - start.x) * down.x + (end.y - start.y) * down.y), 0.002f);
        return;
    }
    const f32 a = 9.81f * (std::sin(angle) - c.dynamicFriction * std::cos(angle));
    EXPECT_NEAR((speed() - v0) / (n * Step), a, 0.05f * a);
}

INSTANTIATE_TEST_SUITE_P(Friction, SlopeTest,
                         ::testing::Values(SlopeCase{20, 0.5f, 0.5f, 0.0f, false},
                                           SlopeCase{30, 0.5f, 0.5f, 0.0f, true},
                                           SlopeCase{28, 0.6f, 0.4f, 0.0f, false},
                                           SlopeCase{28, 0.6f, 0.4f, 0.0f, false, 20},
                                           SlopeCase{28, 0.6f, 0.4f, 1.0f, true}));

// A box dropped on the floor rises again to e²·h, e the average of the two restitutions.
TEST_F(PhysicsSceneTest, ReboundRisesToRestitutionSquaredTimesHeight) {
    const u16 floorMaterial = scene->createMaterial({0.5f, 0.5f, 0.6f});
    const u16 boxMaterial = scene->createMaterial({0.5f, 0.5f, 0.8f});
    addBox({10, 0.5f, 10}, translation(0, 0, 0), ActorStatic, floorMaterial);
    const f32 h = 2.0f;
    PhysicsActor* const box =
        addBox({0.25f, 0.25f, 0.25f}, translation(0, 0.75f + h, 0), ActorDynamic, boxMaterial);
    f32 lowest = 1e9f, peak = 0.0f;
    bool bounced = false;
    for (u32 i = 0; i < 200; ++i) {
        steps(1);
        const f32 y = position(box).y - 0.75f;
        if (!bounced) {
            lowest = std::min(lowest, y);
            bounced = box->getLinearVelocity().y > 0.0f;
        } else {
            peak = std::max(peak, y);
            if (box->getLinearVelocity().y < 0.0f) break;
        }
    }
    const f32 e = 0.5f * (0.6f + 0.8f);
    EXPECT_NEAR(peak, e * e * h, 0.05f * e * e * h);
}

// A kinematic platform moved every frame carries the box on it by friction.
TEST_F(PhysicsSceneTest, KinematicPlatformCarriesABox) {
    PhysicsActor* const platform = addBox({3, 0.25f, 3}, translation(0, 0, 0), ActorKinematic);
    PhysicsActor* const box = addBox({0.25f, 0.25f, 0.25f}, translation(0, 0.5f, 0));
    steps(20);
    const f32 speed = 1.0f;
    for (u32 i = 1; i <= 60; ++i) {
        platform->moveGlobalPose(translation(speed * Step * i, 0, 0));
        steps(1);
    }
    EXPECT_NEAR(position(platform).x, speed * Step * 60, 1e-5f);
    EXPECT_NEAR(position(box).x, speed * Step * 60, 0.1f);
    EXPECT_NEAR(position(box).y, 0.5f, 0.02f);
}

// Bullet gives a kinematic body the speed of its move for the steps that carry it out. Once
// the move has reached its target the body stands there: made dynamic before any further
// step, it keeps nothing of that speed, however far the move went. A move in a simulated
// time too short for a whole step waits for the next one.
TEST_F(PhysicsSceneTest, KinematicBodyRestsWhereItsMoveEnded) {
    PhysicsActor* const block = addBox({0.5f, 0.5f, 0.5f}, translation(0, 3, 0), ActorKinematic);
    PhysicsActor* const lift = addBox({1, 0.25f, 1}, translation(20, 0, 0), ActorKinematic);
    const auto simulateOnce = [this](f32 seconds) {
        scene->simulate(seconds);
        u32 error = 1;
        EXPECT_TRUE(scene->fetchResults(error));
        return scene->getLastStepCount();
    };
    block->moveGlobalPose(translation(1600, 3, 0));
    ASSERT_EQ(simulateOnce(4 * Step), 4u);
    EXPECT_NEAR(position(block).x, 1600.0f, 1e-3f);
    EXPECT_EQ(block->getLinearVelocity().x, 0.0f);
    block->setKinematic(false);
    steps(1);
    EXPECT_NEAR(position(block).x, 1600.0f, 1e-3f);

    lift->moveGlobalPose(translation(20, 5, 0));
    ASSERT_EQ(simulateOnce(0.0f), 0u);
    EXPECT_EQ(simulateOnce(Step), 1u);
    EXPECT_NEAR(position(lift).y, 5.0f, 1e-5f);
}

// Whole fixed steps: three steps' worth of time is three steps, a clamp at the sub-step limit.
TEST_F(PhysicsSceneTest, SimulateRunsWholeFixedSteps) {
    const struct {
        f32 seconds;
        u32 steps;
    } cases[] = {{0.0f, 0}, {Step, 1}, {3 * Step, 3}, {0.049998f, 3}, {0.3f, 12}, {-1.0f, 0}};
    for (const auto& c : cases) {
        scene->simulate(c.seconds);
        EXPECT_FALSE(scene->isWritable());
        u32 error = 1;
        EXPECT_TRUE(scene->fetchResults(error));
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(scene->getLastStepCount(), c.steps) << c.seconds;
        EXPECT_TRUE(scene->isWritable());
    }
    f32 step;
    u32 maxSubSteps;
    scene->getTiming(step, maxSubSteps);
    EXPECT_EQ(step, 0.016666f);
    EXPECT_EQ(maxSubSteps, 12u);
}

TEST_F(PhysicsSceneTest, TwoRunsGiveBitwiseIdenticalPoses) {
    const auto run = [this] {
        std::vector<Matrix4> poses;
        addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
        std::vector<PhysicsActor*> boxes;
        for (int i = 0; i < 6; ++i)
            boxes.push_back(addBox({0.3f, 0.3f, 0.3f},
                                   rotationZ(0.3f * i, {0.1f * i, 1.0f + 0.7f * i, 0.05f * i})));
        steps(120);
        for (PhysicsActor* box : boxes) {
            poses.emplace_back();
            box->getGlobalPose(poses.back());
        }
        while (!scene->getActors().empty())
            scene->releaseActor(scene->getActors().back());
        return poses;
    };
    const std::vector<Matrix4> first = run();
    sdk->releaseScene(scene);
    scene = sdk->createScene(sceneDesc);
    const std::vector<Matrix4> second = run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(Matrix4)), 0);
}

// Shapes collide only when the first words of their group masks share a bit.
TEST_F(PhysicsSceneTest, GroupMasksDecideContacts) {
    const struct {
        u32 floorMask, boxMask;
        bool collide;
    } cases[] = {{0x1, 0x1, true}, {0x1, 0x2, false}, {0x3, 0x6, true}, {0x0, 0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        PhysicsActorDesc floor;
        floor.kind = ActorStatic;
        floor.shapes.push_back({});
        floor.shapes[0].points = boxPoints({5, 0.5f, 5});
        floor.shapes[0].groupMask = c.floorMask;
        PhysicsActor* const floorActor = scene->createActor(floor);
        PhysicsActorDesc box = floor;
        box.kind = ActorDynamic;
        box.globalPose = translation(0, 1.0f, 0);
        box.shapes[0].points = boxPoints({0.5f, 0.5f, 0.5f});
        box.shapes[0].groupMask = c.boxMask;
        PhysicsActor* const boxActor = scene->createActor(box);
        steps(30);
        EXPECT_EQ(position(boxActor).y > 0.9f, c.collide) << c.floorMask << " " << c.boxMask;
        scene->releaseActor(boxActor);
        scene->releaseActor(floorActor);
    }
}

// A compound actor: only the child whose mask matches rests on the floor.
TEST_F(PhysicsSceneTest, CompoundChildrenAreFilteredOneByOne) {
    PhysicsActorDesc floor;
    floor.kind = ActorStatic;
    floor.shapes.push_back({});
    floor.shapes[0].points = boxPoints({5, 0.5f, 5});
    floor.shapes[0].groupMask = 0x1;
    scene->createActor(floor);
    PhysicsActorDesc body;
    body.globalPose = translation(0, 1.5f, 0);
    for (f32 y : {-0.5f, 0.5f}) {
        ConvexShapeDesc shape;
        shape.points = boxPoints({0.5f, 0.5f, 0.5f});
        shape.localPose = translation(0, y, 0);
        shape.groupMask = y < 0 ? 0x2u : 0x1u; // the lower child passes through
        body.shapes.push_back(shape);
    }
    PhysicsActor* const actor = scene->createActor(body);
    steps(90);
    EXPECT_NEAR(position(actor).y, 0.5f, 0.02f); // upper child's bottom on the floor top
}

// A lone shape placed off the actor's origin and turned: its surfaces stay where the local
// pose puts them, and poses read back in the actor frame, not at the centre of mass.
TEST_F(PhysicsSceneTest, LoneShapeKeepsItsLocalPose) {
    addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    PhysicsActorDesc desc;
    desc.globalPose = translation(0, 1.55f, 0);
    desc.shapes.push_back({});
    desc.shapes[0].points = boxPoints({1.0f, 0.25f, 0.25f});
    desc.shapes[0].localPose = rotationZ(3.14159265f / 2, {0.3f, 0, 0}); // standing upright
    PhysicsActor* const actor = scene->createActor(desc);
    const Vector3 center = actor->getCMassLocalPosition();
    EXPECT_NEAR(center.x, 0.3f, 1e-6f);
    EXPECT_NEAR(center.y, 0.0f, 1e-6f);
    steps(90);
    const Vector3 p = position(actor);
    EXPECT_NEAR(p.y, 1.5f, 0.015f); // its lower end on the floor top at 0.5
    EXPECT_NEAR(p.x, 0.0f, 0.01f);
}

// A lone shape in the body frame is the body's own collision shape; one elsewhere is copied
// into the body frame. Either way the body collides where the shape is and takes its skin.
TEST_F(PhysicsSceneTest, LoneShapeIsTheBodysShapeWhereverItSits) {
    const struct {
        Matrix4 localPose;
        f32 top; // of the shape, in the world, for an actor at the origin
    } cases[] = {{translation(0, 0, 0), 0.5f}, {translation(0, 2, 0), 2.5f}};
    for (const auto& c : cases) {
        PhysicsActorDesc desc;
        desc.kind = ActorStatic;
        desc.shapes.push_back({});
        desc.shapes[0].points = boxPoints({0.5f, 0.5f, 0.5f});
        desc.shapes[0].localPose = c.localPose;
        PhysicsActor* const actor = scene->createActor(desc);
        actor->setShapeSkinWidth(0, 0.03f);
        EXPECT_EQ(actor->getBody()->getCollisionShape()->getMargin(), 0.03f) << c.top;
        PhysicsRaycastHit hit;
        ASSERT_NE(scene->raycastClosestShape({{0, 10, 0}, {0, -1, 0}}, hit, 0xFFFFFFFFu, 20.0f, 0),
                  nullptr);
        EXPECT_NEAR(hit.worldImpact.y, c.top, 1e-5f);
        scene->releaseActor(actor);
    }
}

// The body collides with the shape's points moved into its frame (centre of mass, principal
// axes). Where that move leaves every point as it is, as for a box about its centre whose
// centre of mass is off by rounding, the body takes the shape's own hull: bit for bit the
// points a copy would hold. Rays read the hull's face planes kept beside the shape, which
// are Bullet's face data bit for bit. Random hulls at random local poses keep both rules.
TEST_F(PhysicsSceneTest, BodyHullAndRayPlanesMatchTheShapeHull) {
    std::mt19937 random(11);
    std::uniform_real_distribution<f32> size(0.05f, 3.0f), offset(-2.0f, 2.0f), turn(-3.0f, 3.0f);
    for (int i = 0; i < 60; ++i) {
        PhysicsActorDesc desc;
        desc.kind = i % 3 == 0 ? ActorStatic : ActorDynamic;
        desc.globalPose = translation(offset(random), offset(random), offset(random));
        desc.shapes.push_back({});
        if (i % 2 == 0) {
            desc.shapes[0].points = boxPoints({size(random), size(random), size(random)});
        } else {
            for (int k = 0; k < 12; ++k)
                desc.shapes[0].points.push_back({offset(random), offset(random), offset(random)});
        }
        if (i % 4 >= 2)
            desc.shapes[0].localPose = rotationZ(turn(random), {offset(random), 0, offset(random)});
        PhysicsActor* const actor = scene->createActor(desc);
        ASSERT_NE(actor, nullptr);
        const auto& own = static_cast<const btConvexHullShape&>(*actor->getShapes()[0].collision);
        const auto& body =
            static_cast<const btConvexHullShape&>(*actor->getBody()->getCollisionShape());
        const btTransform toBody =
            actor->getMassFrame().inverse() * toTransform(actor->getShapes()[0].localPose);
        ASSERT_EQ(body.getNumPoints(), own.getNumPoints());
        for (int k = 0; k < own.getNumPoints(); ++k) {
            const btVector3 expected = toBody * own.getUnscaledPoints()[k];
            const btVector3& point = body.getUnscaledPoints()[k];
            EXPECT_TRUE(point.x() == expected.x() && point.y() == expected.y() &&
                        point.z() == expected.z())
                << "hull " << i << " point " << k;
        }
        const btAlignedObjectArray<btFace>& faces = own.getConvexPolyhedron()->m_faces;
        const auto& planes = actor->getShapes()[0].facePlanes;
        ASSERT_EQ(planes.size(), static_cast<size_t>(faces.size()));
        for (int f = 0; f < faces.size(); ++f)
            EXPECT_EQ(std::memcmp(planes[f].data(), faces[f].m_plane, sizeof(planes[f])), 0)
                << "hull " << i << " face " << f;
        scene->releaseActor(actor);
    }
    const PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(3, 0, 7), ActorStatic);
    EXPECT_EQ(box->getBody()->getCollisionShape(), box->getShapes()[0].collision);
}

TEST_F(PhysicsSceneTest, IgnoredPairsAndDisabledActorsPassThrough) {
    PhysicsActor* const floor = addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    PhysicsActor* const a = addBox({0.5f, 0.5f, 0.5f}, translation(-2, 1.0f, 0));
    PhysicsActor* const b = addBox({0.5f, 0.5f, 0.5f}, translation(2, 1.0f, 0));
    scene->setActorPairFlags(floor, a, ActorPairIgnore);
    EXPECT_EQ(scene->getActorPairFlags(a, floor), u32{ActorPairIgnore});
    b->setCollisionDisabled(true);
    steps(30);
    EXPECT_LT(position(a).y, 0.5f);
    EXPECT_LT(position(b).y, 0.5f);
}

TEST_F(PhysicsSceneTest, ImpulsesAndForcesChangeMotionByTheirLaws) {
    scene->~PhysicsScene();
    new (scene) PhysicsScene(*sdk, [] {
        PhysicsSceneDesc noGravity;
        noGravity.gravity = {0, 0, 0};
        return noGravity;
    }());
    // A 2 x 1 x 1 box of density 1: mass 2; inertia about z m(a² + b²)/12 = 2·5/12.
    PhysicsActor* const box = addBox({1.0f, 0.5f, 0.5f}, translation(5, 0, 0));
    EXPECT_NEAR(box->getMass(), 2.0f, 1e-5f);
    box->addForceAtLocalPos({0, 3, 0}, {1, 0, 0}, ForceModeImpulse, true);
    EXPECT_NEAR(box->getLinearVelocity().y, 1.5f, 1e-5f);                    // J/m
    EXPECT_NEAR(box->getAngularVelocity().z, 3.0f / (10.0f / 12.0f), 1e-4f); // (r × J)/I
    PhysicsActor* const other = addBox({0.5f, 0.5f, 0.5f}, translation(-5, 0, 0));
    other->addForceAtPos({2, 0, 0}, {-5, 0, 0}, ForceModeForce, true);
    steps(1);
    EXPECT_NEAR(other->getLinearVelocity().x, 2.0f * Step, 1e-6f); // F/m · h, then gone
    steps(1);
    EXPECT_NEAR(other->getLinearVelocity().x, 2.0f * Step, 1e-6f);
}

TEST_F(PhysicsSceneTest, StaticAndKinematicActorsIgnoreForces) {
    PhysicsActor* const ground = addBox({1, 1, 1}, translation(0, 0, 0), ActorStatic);
    PhysicsActor* const lift = addBox({1, 1, 1}, translation(5, 0, 0), ActorKinematic);
    for (PhysicsActor* actor : {ground, lift}) {
        actor->addForceAtPos({0, 100, 0}, {0, 0, 0}, ForceModeImpulse, true);
        actor->setLinearVelocity({1, 2, 3});
        EXPECT_EQ(actor->getLinearVelocity().y, 0.0f);
    }
    EXPECT_FALSE(ground->isDynamic());
    EXPECT_TRUE(lift->isDynamic() && lift->isKinematic());
    lift->setKinematic(false);
    EXPECT_FALSE(lift->isKinematic());
    lift->setLinearVelocity({0, 2, 0});
    EXPECT_EQ(lift->getLinearVelocity().y, 2.0f);
}

TEST_F(PhysicsSceneTest, NonFiniteInputIsRefusedWithAMessage) {
    RecordingLogSink log;
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    box->setLinearVelocity({nan, 0, 0});
    box->addForceAtPos({0, nan, 0}, {0, 0, 0}, ForceModeImpulse, true);
    box->setGlobalPose(translation(0, std::numeric_limits<f32>::infinity(), 0));
    box->updateMassFromShapes(nan, 0.0f);
    EXPECT_EQ(addBox({0.5f, 0.5f, 0.5f}, translation(nan, 0, 0)), nullptr);
    steps(5);
    const Vector3 p = position(box);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_NEAR(box->getMass(), 1.0f, 1e-5f);
    size_t refusals = 0;
    for (size_t at = 0; (at = log.joined().find("Physics: refused", at)) != std::string::npos; ++at)
        ++refusals;
    EXPECT_EQ(refusals, 5u);
}

// A node scaled to nothing gives a pose without axes: a body made, set or moved there keeps
// the position and takes the axes the pose still has, completed to a rotation, and its steps
// stay finite.
TEST_F(PhysicsSceneTest, PosesWhoseAxesSpanNoSpaceKeepTheirPlaceWithARotation) {
    const Matrix4 flat = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 1}};
    const Matrix4 squashed = {{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -3, 5, 0, 1}};
    const Matrix4 alongOneLine = {{0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 5, 0, 1}};
    // Boxes away from their actors' origins: the centre of mass moves with the axes.
    const auto addOffsetBox = [this](const Matrix4& pose, ActorKind kind) {
        PhysicsActorDesc desc;
        desc.kind = kind;
        desc.globalPose = pose;
        ConvexShapeDesc shape;
        shape.points = boxPoints({1.0f, 0.25f, 0.5f});
        shape.localPose = rotationZ(0.5f, {0.5f, 0.0f, 0.25f});
        desc.shapes.push_back(shape);
        return scene->createActor(desc);
    };
    PhysicsActor* const made = addOffsetBox(flat, ActorDynamic);
    ASSERT_NE(made, nullptr);
    PhysicsActor* const set = addOffsetBox(translation(0, 5, 5), ActorDynamic);
    set->setGlobalPose(squashed);
    PhysicsActor* const moved = addOffsetBox(translation(3, 1, 0), ActorKinematic);
    moved->moveGlobalPose(alongOneLine);
    const struct {
        PhysicsActor* actor;
        f32 x;
    } cases[] = {{made, 0.0f}, {set, -3.0f}, {moved, 3.0f}};
    steps(5);
    for (const auto& c : cases) {
        Matrix4 pose;
        c.actor->getGlobalPose(pose);
        EXPECT_TRUE(isFinite(pose) && isFinite(c.actor->getLinearVelocity()) &&
                    isFinite(c.actor->getAngularVelocity()));
        EXPECT_NEAR(toTransform(pose).getBasis().determinant(), 1.0f, 1e-4f);
        EXPECT_NEAR(position(c.actor).x, c.x, 1e-3f);
    }
    EXPECT_NEAR(position(moved).y, 5.0f, 1e-3f);
}

TEST_F(PhysicsSceneTest, BodyLeavingTheWorldBoundsIsFrozenWithOneWarning) {
    RecordingLogSink log;
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, -49.9f, 0));
    steps(60);
    EXPECT_GT(position(box).y, -52.0f);
    const Vector3 frozenAt = position(box);
    steps(10);
    EXPECT_EQ(position(box).y, frozenAt.y);
    EXPECT_EQ(log.joined().find("Physics: "), log.joined().rfind("Physics: "));
    EXPECT_NE(log.joined().find("world bounds"), std::string::npos);
}

// A finite impulse at a point far from the body gives a spin whose steps overflow: the body
// stays where the last finite step left it, at rest, and says so once.
TEST_F(PhysicsSceneTest, BodyWhoseStepOverflowsIsFrozenWhereTheStepFoundIt) {
    RecordingLogSink log;
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 5, 0));
    box->addForceAtPos({0.3f, -100.0f, 8.0f}, {4294967296.0f, 0.0f, 45.0f}, ForceModeImpulse,
                       true);
    steps(10);
    Matrix4 pose;
    box->getGlobalPose(pose);
    EXPECT_TRUE(isFinite(pose) && isFinite(box->getLinearVelocity()) &&
                isFinite(box->getAngularVelocity()));
    const Vector3 frozenAt = position(box);
    steps(10);
    EXPECT_EQ(position(box).y, frozenAt.y);
    EXPECT_EQ(log.joined(), "Physics: actor '' lost its finite state in a step and was frozen "
                            "where the step found it\n");
}

TEST_F(PhysicsSceneTest, ActiveTransformsListMovedActorsInTheirFrame) {
    addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    int tag = 7;
    PhysicsActorDesc desc;
    desc.globalPose = translation(0, 3, 0);
    desc.userData = &tag;
    ConvexShapeDesc shape;
    shape.points = boxPoints({0.5f, 0.5f, 0.5f});
    shape.localPose = translation(1, 0, 0); // centre of mass one unit off the actor origin
    desc.shapes.push_back(shape);
    PhysicsActor* const actor = scene->createActor(desc);
    EXPECT_NEAR(actor->getCMassLocalPosition().x, 1.0f, 1e-6f);
    steps(1);
    ASSERT_EQ(scene->getActiveTransforms().size(), 1u);
    const ActiveTransform& moved = scene->getActiveTransforms()[0];
    EXPECT_EQ(moved.actor, actor);
    EXPECT_EQ(moved.userData, &tag);
    EXPECT_NEAR(moved.pose[12], 0.0f, 1e-6f);
    EXPECT_NEAR(moved.pose[13], 3.0f - 9.81f * Step * Step, 1e-5f);
    for (u32 i = 0; i < 400; ++i)
        steps(1); // falls asleep on the floor
    EXPECT_TRUE(actor->isSleeping());
    steps(1);
    EXPECT_TRUE(scene->getActiveTransforms().empty());
}

TEST_F(PhysicsSceneTest, MaterialTableHandsOutAndReusesIndices) {
    PhysicsMaterialDesc out;
    ASSERT_TRUE(scene->getMaterial(0, out));
    EXPECT_EQ(scene->getHighestMaterialIndex(), 0);
    EXPECT_EQ(scene->createMaterial({0.1f, 0.2f, 0.3f}), 1);
    EXPECT_EQ(scene->createMaterial({0.4f, 0.5f, 0.6f}), 2);
    scene->releaseMaterial(1);
    EXPECT_FALSE(scene->getMaterial(1, out));
    EXPECT_EQ(scene->getHighestMaterialIndex(), 2);
    EXPECT_EQ(scene->createMaterial({0.7f, 0.8f, 0.9f}), 1);
    ASSERT_TRUE(scene->getMaterial(2, out));
    EXPECT_EQ(out.restitution, 0.6f);
    scene->releaseMaterial(2);
    EXPECT_EQ(scene->getHighestMaterialIndex(), 1);
    scene->releaseMaterial(0);
    EXPECT_TRUE(scene->getMaterial(0, out));
}

// The solver's range is 1 to 255 iterations: a script's count of 2^31 - 1 once stalled every
// step of the scene in the solver.
TEST_F(PhysicsSceneTest, SolverIterationCountsKeepToTheSolversRange) {
    addBox({5, 0.5f, 5}, translation(0, 0, 0), ActorStatic);
    PhysicsActor* const box = addBox({0.5f, 0.5f, 0.5f}, translation(0, 1.2f, 0));
    const struct {
        u32 asked, kept;
    } cases[] = {
        {0, 1}, {1, 1}, {4, 4}, {255, 255}, {256, 255}, {0x7FFFFFFFu, 255}, {0xFFFFFFFFu, 255}};
    for (const auto& c : cases) {
        box->setSolverIterationCount(c.asked);
        EXPECT_EQ(box->getSolverIterationCount(), c.kept) << c.asked;
        steps(2);
    }
    const Vector3 p = position(box);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
}
