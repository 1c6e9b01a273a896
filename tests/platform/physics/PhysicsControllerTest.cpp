#include "PhysicsWorldFixture.h"

#include "platform/physics/PhysicsControllerManager.h"

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <BulletDynamics/Character/btKinematicCharacterController.h>
#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
constexpr f32 Radius = 0.3f;
constexpr f32 Height = 1.0f;
constexpr f32 Skin = 0.01f;
constexpr f32 ShapeSkin = 0.01f; // the skin width of the fixture's shapes, which contacts keep
constexpr f32 Gap = Skin + ShapeSkin;
constexpr f32 Standing = Radius + 0.5f * Height + Gap; // centre above the ground
constexpr f32 Pi = 3.14159265f;

class RecordingHits : public IControllerHitReport {
public:
    void onShapeHit(const ControllerShapeHit& hit) override { shapes.push_back(hit); }
    void onControllerHit(const ControllersHit& hit) override { controllers.push_back(hit); }
    std::vector<ControllerShapeHit> shapes;
    std::vector<ControllersHit> controllers;
};

// Bullet's own walker in a world of static boxes. Its sweeps only test the pairs of its ghost
// object, which the broadphase fills through the ghost pair callback. The controller turns
// its ghost from +Z to the up axis it is given, so that an upright capsule along Y must be
// built along Z: a Y capsule would lie on its side, its box too low to meet the ground,
// and sink through it. It falls by its own gravity and rests 0.04 m deep (its margins).
struct BulletWalkerWorld {
    BulletWalkerWorld() {
        world.setGravity(btVector3(0, -9.81f, 0));
        broadphase.getOverlappingPairCache()->setInternalGhostPairCallback(&ghostPairs);
    }
    ~BulletWalkerWorld() {
        for (const std::unique_ptr<btRigidBody>& body : bodies)
            world.removeRigidBody(body.get());
    }
    void addBox(const btVector3& half, const btVector3& center) {
        shapes.push_back(std::make_unique<btBoxShape>(half));
        btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, shapes.back().get());
        info.m_startWorldTransform.setOrigin(center);
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
    }
    // The walker's centre after moves of `step` per fixed step from `start`.
    btVector3 walk(const btVector3& start, btScalar stepHeight, const btVector3& step, int moves) {
        btCapsuleShapeZ capsule(Radius, Height);
        btPairCachingGhostObject ghost;
        ghost.setCollisionShape(&capsule);
        ghost.setWorldTransform(btTransform(btQuaternion::getIdentity(), start));
        ghost.setCollisionFlags(btCollisionObject::CF_CHARACTER_OBJECT);
        world.addCollisionObject(&ghost, btBroadphaseProxy::CharacterFilter,
                                 btBroadphaseProxy::StaticFilter | btBroadphaseProxy::DefaultFilter);
        btKinematicCharacterController controller(&ghost, &capsule, stepHeight, btVector3(0, 1, 0));
        world.addAction(&controller);
        controller.setWalkDirection(step);
        for (int i = 0; i < moves; ++i)
            world.stepSimulation(1.0f / 60.0f, 0);
        world.removeAction(&controller);
        world.removeCollisionObject(&ghost);
        return ghost.getWorldTransform().getOrigin();
    }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btGhostPairCallback ghostPairs;
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
};

} // namespace

// A ground box with its top at y = 0 and walkers on it.
class PhysicsControllerTest : public PhysicsWorldFixture {
protected:
    void SetUp() override {
        PhysicsWorldFixture::SetUp();
        addBox({50, 1, 50}, translation(0, -1, 0), ActorStatic);
    }

    PhysicsController* walker(f32 stepOffset, f32 slopeDegrees = 45.0f,
                              const Vector3& at = {0, Standing, 0}) {
        CapsuleControllerDesc desc;
        desc.position = at;
        desc.radius = Radius;
        desc.height = Height;
        desc.skinWidth = Skin;
        desc.stepOffset = stepOffset;
        desc.slopeLimit = std::cos(slopeDegrees * Pi / 180.0f);
        desc.callback = &hits;
        return manager->createController(*scene, desc);
    }

    // Moves of 0.05 m along +x with 0.1 m of fall each; the flags of the last.
    static u32 walk(PhysicsController& c, int moves, const Vector3& step = {0.05f, -0.1f, 0.0f}) {
        u32 flags = 0;
        for (int i = 0; i < moves; ++i)
            flags = c.move(step, 0xFFFFFFFFu, 0.000001f, 0.4f);
        return flags;
    }

    // A block from x = from on, its top at y = top.
    PhysicsActor* addStep(f32 from, f32 top) {
        return addBox({5, 0.5f * top, 5}, translation(from + 5, 0.5f * top, 0), ActorStatic);
    }

    // A ramp rising along +x from x = 1 at angle degrees.
    PhysicsActor* addRamp(f32 degrees) {
        const f32 a = degrees * Pi / 180.0f, h = 0.2f;
        return addBox({5, h, 3},
               rotationZ(a, {1 + 5 * std::cos(a) + h * std::sin(a), 5 * std::sin(a) - h * std::cos(a),
                             0}),
               ActorStatic);
    }

    void TearDown() override {
        manager.reset();
        PhysicsWorldFixture::TearDown();
    }

    std::unique_ptr<PhysicsControllerManager> manager = std::make_unique<PhysicsControllerManager>();
    RecordingHits hits;
};

TEST_F(PhysicsControllerTest, StepsAreClimbedUpToTheStepOffset) {
    const struct {
        f32 step;
        f32 offset;
        bool climbs;
    } cases[] = {{0.3f, 0.5f, true}, {0.3f, 0.2f, false}, {0.1f, 0.2f, true}, {0.45f, 0.4f, false}};
    for (const auto& c : cases) {
        PhysicsActor* const block = addStep(1.0f, c.step);
        PhysicsController* const w = walker(c.offset);
        const u32 flags = walk(*w, 60);
        const Vector3 at = w->getPosition();
        if (c.climbs) {
            EXPECT_NEAR(at.y, Standing + c.step, 0.01f) << c.step << " " << c.offset;
            EXPECT_NEAR(at.x, 3.0f, 0.01f);
            EXPECT_EQ(flags, u32{ControllerCollisionDown});
        } else {
            EXPECT_NEAR(at.y, Standing, 0.01f) << c.step << " " << c.offset;
            EXPECT_NEAR(at.x, 1.0f - Radius - Gap, 0.01f);
            EXPECT_EQ(flags, u32{ControllerCollisionDown | ControllerCollisionSides});
        }
        manager->releaseController(w);
        scene->releaseActor(block);
    }
}

// Bullet's btKinematicCharacterController with the same step height climbs the steps the
// walker climbs and stops at the high ones. Between them lies what its round cap rides up:
// its forward pass slides along the normal of the step's edge, which lifts it by up to about
// 0.25 m more than its step height; the walker climbs no more than its step offset.
TEST_F(PhysicsControllerTest, ClimbsStepsAsBulletsOwnControllerDoes) {
    const struct {
        f32 step;
        f32 offset;
        bool walkerClimbs;
        bool bulletClimbs;
    } cases[] = {{0.1f, 0.2f, true, true},   {0.3f, 0.5f, true, true},
                 {0.5f, 0.2f, false, false}, {0.7f, 0.4f, false, false},
                 {0.3f, 0.2f, false, true},  {0.45f, 0.4f, false, true}};
    for (const auto& c : cases) {
        PhysicsActor* const block = addStep(1.0f, c.step);
        PhysicsController* const w = walker(c.offset);
        walk(*w, 60);
        EXPECT_NEAR(w->getPosition().y, Standing + (c.walkerClimbs ? c.step : 0.0f), 0.01f)
            << c.step << " " << c.offset;
        manager->releaseController(w);
        scene->releaseActor(block);

        BulletWalkerWorld bullet;
        bullet.addBox(btVector3(50, 1, 50), btVector3(0, -1, 0));
        bullet.addBox(btVector3(5, 0.5f * c.step, 5), btVector3(6, 0.5f * c.step, 0));
        const f32 resting = Radius + 0.5f * Height;
        const btVector3 at =
            bullet.walk(btVector3(0, resting, 0), c.offset, btVector3(0.05f, 0, 0), 60);
        EXPECT_NEAR(at.y(), resting + (c.bulletClimbs ? c.step : 0.0f), 0.05f)
            << c.step << " " << c.offset;
        EXPECT_EQ(at.x() > 2.0f, c.bulletClimbs) << c.step << " " << c.offset;
    }
}

TEST_F(PhysicsControllerTest, WalksUpAStaircase) {
    for (int i = 1; i <= 6; ++i) addStep(0.5f + 0.4f * static_cast<f32>(i), 0.25f * static_cast<f32>(i));
    PhysicsController* const w = walker(0.3f);
    EXPECT_EQ(walk(*w, 120), u32{ControllerCollisionDown});
    EXPECT_NEAR(w->getPosition().y, Standing + 1.5f, 0.01f);
    EXPECT_NEAR(w->getPosition().x, 6.0f, 0.01f);
    // The filtered position follows the climb smoothly and catches up on the landing.
    walk(*w, 30, {0.0f, -0.1f, 0.0f});
    EXPECT_NEAR(w->getFilteredPosition().y, w->getPosition().y, 1e-3f);
}

TEST_F(PhysicsControllerTest, SlopesAreWalkedUpToTheLimit) {
    const struct {
        f32 degrees;
        bool climbs;
    } cases[] = {{30.0f, true}, {60.0f, false}};
    for (const auto& c : cases) {
        PhysicsActor* const ramp = addRamp(c.degrees);
        PhysicsController* const w = walker(0.5f, 45.0f);
        const u32 flags = walk(*w, 60);
        const Vector3 at = w->getPosition();
        if (c.climbs) {
            EXPECT_NEAR(at.x, 3.0f, 0.01f);
            EXPECT_GT(at.y, Standing + 0.8f);
            EXPECT_EQ(flags, u32{ControllerCollisionDown});
        } else {
            EXPECT_LT(at.x, 1.0f);
            EXPECT_NEAR(at.y, Standing, 0.01f);
            EXPECT_EQ(flags, u32{ControllerCollisionDown | ControllerCollisionSides});
        }
        manager->releaseController(w);
        scene->releaseActor(ramp);
    }
}

TEST_F(PhysicsControllerTest, StopsAtRadiusAndSkinFromAWallAndSlidesAlongIt) {
    PhysicsActor* const wall = addBox({1, 3, 10}, translation(3, 3, 0), ActorStatic); // face at x = 2
    PhysicsController* const w = walker(0.3f);
    EXPECT_EQ(walk(*w, 60, {0.1f, -0.1f, 0.0f}), u32{ControllerCollisionDown | ControllerCollisionSides});
    EXPECT_NEAR(w->getPosition().x, 2.0f - Radius - Gap, 2e-3f);
    const auto onWall = std::find_if(hits.shapes.begin(), hits.shapes.end(),
                                     [wall](const ControllerShapeHit& h) { return h.shape->actor == wall; });
    ASSERT_NE(onWall, hits.shapes.end());
    EXPECT_NEAR(onWall->worldNormal.x, -1.0f, 1e-3f);
    EXPECT_NEAR(onWall->worldPos.x, 2.0f, ShapeSkin + 2e-3f);
    // A diagonal push slides along the wall.
    walk(*w, 10, {0.1f, 0.0f, 0.1f});
    EXPECT_NEAR(w->getPosition().x, 2.0f - Radius - Gap, 5e-3f);
    EXPECT_NEAR(w->getPosition().z, 1.0f, 0.01f);
}

TEST_F(PhysicsControllerTest, LandsWithTheDownFlag) {
    PhysicsController* const w = walker(0.3f, 45.0f, {0, Standing + 1.0f, 0});
    EXPECT_EQ(walk(*w, 4, {0, -0.2f, 0}), 0u);
    EXPECT_EQ(walk(*w, 2, {0, -0.2f, 0}), u32{ControllerCollisionDown});
    EXPECT_NEAR(w->getPosition().y, Standing, 2e-3f);
    // A move shorter than the minimum distance changes nothing.
    EXPECT_EQ(w->move({0.0001f, 0, 0}, 0xFFFFFFFFu, 0.001f, 0.4f), 0u);
    EXPECT_EQ(w->getPosition().x, 0.0f);
}

TEST_F(PhysicsControllerTest, TriggersAndOtherGroupsAreWalkedThrough) {
    PhysicsActorDesc gate;
    gate.kind = ActorStatic;
    gate.globalPose = translation(1.5f, 1, 0);
    ShapeDesc volume;
    volume.points = boxPoints({0.2f, 1, 2});
    volume.flags = ShapeTriggerOnEnter;
    gate.shapes.push_back(volume);
    ASSERT_NE(scene->createActor(gate), nullptr);
    PhysicsActor* const wall = addBox({0.2f, 1, 2}, translation(2.5f, 1, 0), ActorStatic);
    scene->getActors().back()->setShapeGroupMask(0, 2);
    PhysicsController* const w = walker(0.3f);
    for (int i = 0; i < 80; ++i) w->move({0.05f, -0.1f, 0}, 1, 0.000001f, 0.4f);
    EXPECT_NEAR(w->getPosition().x, 4.0f, 0.01f);
    EXPECT_TRUE(hits.shapes.empty() || hits.shapes.back().shape->actor != wall);
    // The same wall in the move's groups stops the walker.
    w->setPosition({0, Standing, 0});
    for (int i = 0; i < 80; ++i) w->move({0.05f, -0.1f, 0}, 3, 0.000001f, 0.4f);
    EXPECT_NEAR(w->getPosition().x, 2.3f - Radius - Gap, 2e-3f);
}

TEST_F(PhysicsControllerTest, ReportsCratesAndOtherWalkersItRunsInto) {
    PhysicsActor* const crate = addBox({0.5f, 0.5f, 0.5f}, translation(2, 0.5f, 0));
    PhysicsController* const w = walker(0.3f);
    walk(*w, 40);
    const auto onCrate = std::find_if(hits.shapes.begin(), hits.shapes.end(),
                                      [crate](const ControllerShapeHit& h) { return h.shape->actor == crate; });
    ASSERT_NE(onCrate, hits.shapes.end());
    const ControllerShapeHit& hit = *onCrate;
    EXPECT_EQ(hit.shape->actor, crate);
    EXPECT_EQ(hit.controller, w);
    EXPECT_NEAR(hit.worldNormal.x, -1.0f, 1e-3f);
    EXPECT_NEAR(hit.length, std::sqrt(0.05f * 0.05f + 0.01f), 1e-5f);
    EXPECT_NEAR(hit.dir.x, 0.05f / hit.length, 1e-5f);
    PhysicsController* const other = walker(0.3f, 45.0f, {w->getPosition().x, Standing, 3});
    // A walker's kinematic actor follows it: rays and bodies see it.
    EXPECT_TRUE(other->getActor()->isKinematic());
    walk(*other, 30, {0.0f, -0.1f, -0.1f});
    ASSERT_FALSE(hits.controllers.empty());
    EXPECT_EQ(hits.controllers.back().controller, other);
    EXPECT_EQ(hits.controllers.back().other, w);
}

TEST_F(PhysicsControllerTest, RefusesWhatItCannotBuild) {
    CapsuleControllerDesc desc;
    desc.radius = 0.0f;
    EXPECT_EQ(manager->createController(*scene, desc), nullptr);
    desc.radius = 0.3f;
    desc.position.y = NAN;
    EXPECT_EQ(manager->createController(*scene, desc), nullptr);
    desc.position.y = 1.0f;
    PhysicsController* const w = manager->createController(*scene, desc);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->move({NAN, 0, 0}, 0xFFFFFFFFu, 0.0f, 0.4f), 0u);
    w->setPosition({0, INFINITY, 0});
    EXPECT_EQ(w->getPosition().y, 1.0f);
    EXPECT_EQ(manager->getNbControllers(), 1u);
    const size_t actors = scene->getActors().size();
    manager->releaseController(w);
    EXPECT_EQ(scene->getActors().size(), actors - 1);
}
