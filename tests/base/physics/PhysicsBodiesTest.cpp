#include "PhysicsNodeFixtures.h"

#include "base/scene/SceneTypes.h"
#include "support/RecordingLogSink.h"

#include <cmath>

namespace {
constexpr f32 StepMs = 16.666f;

void expectNear(const Vector3& got, const Vector3& want, f32 tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

Vector3 positionOf(const PhysicsActor* actor) {
    Matrix4 pose;
    actor->getGlobalPose(pose);
    return {pose[12], pose[13], pose[14]};
}
} // namespace

using PhysicsBodiesTest = PhysicsNodeTest;

// A node moved by the game teleports its body and stops it; the physics step's own
// write-back (mode 1) queues nothing.
TEST_F(PhysicsBodiesTest, ScriptMovesTeleportAndWriteBacksDoNot) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    context->addToPhysics(crate);
    PhysicsActor* const actor = actorOf(crate);
    ASSERT_NE(actor, nullptr);
    actor->setLinearVelocity({3, 0, 0});
    actor->setAngularVelocity({0, 1, 0});
    crate->setTranslation({5, 2, 0});
    context->update(StepMs); // the sync comes before the step
    const Vector3 at = positionOf(actor);
    EXPECT_EQ(at.x, 5.0f);
    EXPECT_NEAR(at.y, 2.0f, 0.01f);
    EXPECT_EQ(actor->getLinearVelocity().x, 0.0f);
    expectNear(actor->getAngularVelocity(), {0, 0, 0}, 0.0f);

    Matrix4 written = crate->getLocalTransform();
    written[12] = 9.0f;
    crate->setLocalTransform(written, DirtyModePhysics);
    EXPECT_EQ(crate->getPhysicsObject()->flags & PhysicsObjectPoseSyncQueued, 0u);
    context->update(StepMs);
    EXPECT_EQ(positionOf(actor).x, 5.0f);
}

// Moves after the physics step has written poses back (and nothing has read the world
// transforms since, as on a dedicated server) still reach the bodies: a dynamic body
// teleports and stops, a kinematic one is driven to the place, a static one is set there;
// moving a plain parent carries its body child along the same way.
TEST_F(PhysicsBodiesTest, ScriptMovesAfterWriteBacksReachEveryBodyKind) {
    const struct {
        const char* name;
        u32 flags;
        bool moveParent;
        bool rotate;
        bool overlapped;
    } cases[] = {{"dynamic", DynamicBody, false, false, false},
                 {"dynamic rotated", DynamicBody, false, true, false},
                 {"dynamic overlapped", DynamicBody, false, false, true},
                 {"dynamic under a moved parent", DynamicBody, true, false, false},
                 {"kinematic", KinematicBody, false, false, false},
                 {"kinematic under a moved parent", KinematicBody, true, false, false},
                 {"static", StaticBody, false, false, false},
                 {"static under a moved parent", StaticBody, true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        roots.clear();
        context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = c.overlapped;
        TransformGroup* const holder = addGroup("holder", 0, {0, 0, 0});
        BkShape* const crate = addShape("crate", c.flags, {0, 10, 0}, holder);
        // A falling neighbour keeps the step writing poses back in every case.
        BkShape* const falling = addShape("falling", DynamicBody, {4, 10, 0}, holder);
        context->addToPhysics(holder);
        PhysicsActor* const actor = actorOf(crate);
        ASSERT_NE(actor, nullptr);
        for (int frame = 0; frame < 10; ++frame)
            context->update(StepMs);
        ASSERT_LT(positionOf(actorOf(falling)).y, 9.9f);
        Vector3 target{6, 3, -2};
        if (c.moveParent) {
            const Vector3 parentAt{6, -7, -2};
            const Vector3 local = crate->getTranslation(); // where physics left it
            target = {parentAt.x + local.x, parentAt.y + local.y, parentAt.z + local.z};
            holder->setTranslation(parentAt);
        } else if (c.rotate)
            crate->setRotation({0, 1.5f, 0});
        else
            crate->setTranslation(target);
        for (int frame = 0; frame < (c.overlapped ? 2 : 1); ++frame)
            context->update(StepMs);
        Matrix4 pose;
        actor->getGlobalPose(pose);
        if (c.rotate) {
            EXPECT_NEAR(pose[8], std::sin(1.5f), 1e-3f); // the body's z axis turned about y
            EXPECT_NEAR(pose[10], std::cos(1.5f), 1e-3f);
            continue;
        }
        EXPECT_NEAR(pose[12], target.x, 1e-4f);
        EXPECT_NEAR(pose[13], target.y, 0.02f); // a dynamic body falls for one step
        EXPECT_NEAR(pose[14], target.z, 1e-4f);
        if (actor->isDynamic() && !actor->isKinematic()) {
            EXPECT_LT(std::fabs(actor->getLinearVelocity().y), 0.4f);
        }
    }
}

// A kinematic child of a falling dynamic body follows it through its moved pose.
TEST_F(PhysicsBodiesTest, KinematicChildFollowsItsMovingParent) {
    BkShape* const parent = addShape("parent", DynamicBody, {0, 20, 0});
    BkShape* const child = addShape("child", KinematicBody, {3, 0, 0}, parent);
    context->addToPhysics(parent);
    ASSERT_NE(actorOf(child), nullptr);
    EXPECT_TRUE(actorOf(child)->isKinematic());
    for (int frame = 0; frame < 30; ++frame)
        context->update(StepMs);
    const Vector3 parentAt = positionOf(actorOf(parent));
    const Vector3 childAt = positionOf(actorOf(child));
    EXPECT_LT(parentAt.y, 19.0f);
    // One frame behind at most: the child's target is set after each write-back.
    EXPECT_NEAR(childAt.x, 3.0f, 1e-4f);
    EXPECT_NEAR(childAt.y, parentAt.y, 0.2f);
    EXPECT_LT(childAt.y, 19.0f);
}

// setMass: nothing for static bodies; stored but not applied before the actor exists;
// applied after the next fetch once it does, returning the actor's mass before.
TEST_F(PhysicsBodiesTest, SetMassFollowsTheBodysState) {
    BkShape* const wall = addShape("wall", StaticBody, {0, 0, 0});
    EXPECT_EQ(PhysicsRBObject::setMass(wall, 5.0f), 0.0f);
    EXPECT_EQ(bodyOf(wall)->mass, 1.0f);

    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    bodyOf(crate)->density = 2.0f;
    EXPECT_EQ(PhysicsRBObject::setMass(crate, 5.0f), 0.0f);
    context->addToPhysics(crate);
    EXPECT_NEAR(actorOf(crate)->getMass(), 2.0f, 1e-5f); // density × volume, not 5
    EXPECT_NEAR(PhysicsRBObject::setMass(crate, 7.0f), 2.0f, 1e-5f);
    context->applyCommands(false);
    EXPECT_NEAR(actorOf(crate)->getMass(), 7.0f, 1e-5f);
}

// Between dynamic and kinematic the actor stays and switches after the next fetch; to or
// from static it is built anew. (A trigger: its shape is convex whatever the body type.)
TEST_F(PhysicsBodiesTest, BodyTypeChangesKeepOrRebuildTheActor) {
    BkShape* const crate = addShape("crate", DynamicBody | PhysicsObjectTrigger, {0, 10, 0});
    context->addToPhysics(crate);
    PhysicsActor* const dynamicActor = actorOf(crate);
    const struct {
        RigidBodyType type;
        RigidBodyType previous;
        bool sameActor;
        bool kinematic;
        bool dynamic;
    } steps[] = {{RigidBodyKinematic, RigidBodyDynamic, true, true, true},
                 {RigidBodyDynamic, RigidBodyKinematic, true, false, true},
                 {RigidBodyStatic, RigidBodyDynamic, false, false, false}};
    for (const auto& step : steps) {
        EXPECT_EQ(PhysicsRBObject::setNodeRigidBodyType(crate, step.type), step.previous);
        context->applyCommands(false);
        ASSERT_NE(actorOf(crate), nullptr);
        EXPECT_EQ(actorOf(crate) == dynamicActor, step.sameActor) << step.type;
        EXPECT_EQ(actorOf(crate)->isKinematic(), step.kinematic) << step.type;
        EXPECT_EQ(actorOf(crate)->isDynamic(), step.dynamic) << step.type;
        EXPECT_EQ(PhysicsRBObject::getRigidBodyType(*crate->getPhysicsObject()), step.type);
    }
    EXPECT_EQ(actorCount(), 1u);
    EXPECT_EQ(PhysicsRBObject::setNodeRigidBodyType(crate, RigidBodyNone), RigidBodyStatic);
    EXPECT_EQ(actorOf(crate), nullptr);
    EXPECT_EQ(actorCount(), 0u);
    EXPECT_EQ(PhysicsRBObject::getRigidBodyType(*crate->getPhysicsObject()), RigidBodyNone);
    EXPECT_EQ(PhysicsRBObject::setNodeRigidBodyType(crate, RigidBodyDynamic), RigidBodyNone);
    EXPECT_NE(actorOf(crate), nullptr);
}

TEST_F(PhysicsBodiesTest, VelocitiesWithoutAnActorAreZero) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    expectNear(bodyOf(crate)->getLinearVelocity(), {0, 0, 0}, 0.0f);
    expectNear(bodyOf(crate)->getAngularVelocity(), {0, 0, 0}, 0.0f);
}

// Settings changed on a body with an actor reach it in the next apply step, and only then.
TEST_F(PhysicsBodiesTest, ChangedSettingsReachTheActorAfterTheFetch) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    context->addToPhysics(crate);
    PhysicsRBObject* const body = bodyOf(crate);
    PhysicsActor* const actor = actorOf(crate);
    body->collisionMask = 6;
    body->linearDamping = 2.0f;
    body->solverIterationCount = 9;
    body->centerOfMass = {0.25f, 0, 0};
    body->flags |= PhysicsObjectCenterOfMassSet;
    body->flags &= ~PhysicsObjectCollision;
    body->markChanged(PhysicsRBChangeCollisionMask | PhysicsRBChangeDamping |
                      PhysicsRBChangeSolverIterationCount | PhysicsRBChangeCenterOfMass |
                      PhysicsObjectCollision);
    EXPECT_EQ(actor->getShapes()[0].groupMask, 255u);
    context->applyCommands(false);
    EXPECT_EQ(actor->getShapes()[0].groupMask, 6u);
    EXPECT_EQ(actor->getLinearDamping(), 2.0f);
    EXPECT_EQ(actor->getSolverIterationCount(), 9u);
    expectNear(actor->getCMassLocalPosition(), {0.25f, 0, 0}, 1e-6f);
    EXPECT_TRUE(actor->isCollisionDisabled());
    EXPECT_EQ(body->changedSettings, 0u);
}

// The builders: scale is refused on bodies and compound children, a compound's own shape
// comes last, triggers get unit mass and convex shapes, a subtree is built once.
TEST_F(PhysicsBodiesTest, ScaledBodiesAreRefusedAndLoseTheirBody) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    crate->setScale({2, 2, 2});
    RecordingLogSink log;
    context->addToPhysics(crate);
    EXPECT_EQ(actorOf(crate), nullptr);
    EXPECT_EQ(log.joined(),
              "Physics: crate failed. Scale not allowed for kinematic or dynamic objects.\n");
    EXPECT_EQ(crate->getPhysicsObject()->flags & PhysicsObjectRigidBody, 0u);
}

TEST_F(PhysicsBodiesTest, CompoundsGatherTheirChildrenAndTheirOwnShapeLast) {
    BkShape* const cart = addShape("cart", DynamicBody | PhysicsObjectCompound, {0, 5, 0});
    const u32 child = PhysicsObjectRigidBody | PhysicsObjectCompoundChild;
    BkShape* const front = addShape("front", child, {1, 0, 0}, cart);
    BkShape* const stretched = addShape("stretched", child, {0, 0, 1}, cart);
    stretched->setScale({1, 1, 2});
    TransformGroup* const axle = addGroup("axle", 0, {0, -1, 0}, cart);
    BkShape* const wheel = addShape("wheel", child, {0, 0, 0}, axle);
    RecordingLogSink log;
    context->addToPhysics(cart);
    EXPECT_EQ(log.joined(),
              "Physics: stretched failed. Scale not allowed for compound child objects.\n");
    const PhysicsActor* const actor = actorOf(cart);
    ASSERT_NE(actor, nullptr);
    ASSERT_EQ(actor->getShapes().size(), 3u);
    EXPECT_EQ(nodeOfShape(actor, 0), front);
    EXPECT_EQ(nodeOfShape(actor, 1), wheel);
    EXPECT_EQ(nodeOfShape(actor, 2), cart);
    EXPECT_EQ(actorCount(), 1u);
    const RawTransformGroup* const built[] = {front, stretched, axle, wheel};
    for (const RawTransformGroup* node : built)
        EXPECT_TRUE(node->getPhysicsObject()->isCreated()) << node->getName();
}

TEST_F(PhysicsBodiesTest, TriggersAreConvexShapesOfUnitMass) {
    BkShape* const gate = addShape("gate", StaticBody | PhysicsObjectTrigger, {0, 0, 0});
    BkShape* const probe = addShape("probe", DynamicBody | PhysicsObjectTrigger, {5, 0, 0});
    bodyOf(probe)->flags |= PhysicsObjectTriggerMode;
    context->addToPhysics(gate);
    context->addToPhysics(probe);
    ASSERT_NE(actorOf(gate), nullptr);
    EXPECT_FALSE(actorOf(gate)->isDynamic());
    EXPECT_EQ(actorOf(gate)->getShapes()[0].flags & 7u, 3u);
    ASSERT_NE(actorOf(probe), nullptr);
    EXPECT_EQ(actorOf(probe)->getShapes()[0].flags & 7u, 7u);
    EXPECT_NEAR(actorOf(probe)->getMass(), 1.0f, 1e-6f);
}

TEST_F(PhysicsBodiesTest, AddingASubtreeTwiceBuildsItOnce) {
    TransformGroup* const yard = addGroup("yard", 0, {0, 0, 0});
    addShape("a", DynamicBody, {0, 5, 0}, yard);
    addShape("b", DynamicBody, {3, 5, 0}, yard);
    context->addToPhysics(yard);
    context->addToPhysics(yard);
    EXPECT_EQ(actorCount(), 2u);
}

// Releasing: a pending node removed is not built; a queued force of a released node is
// dropped; removing and adding again rebuilds with the same settings.
TEST_F(PhysicsBodiesTest, RemovedPendingNodesAreNotBuilt) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    context->overlappedStepping = true;
    context->update(StepMs);
    ASSERT_TRUE(context->isSimulating());
    context->addToPhysics(crate);
    EXPECT_EQ(context->getPendingAdds().size(), 1u);
    context->removeFromPhysics(crate);
    EXPECT_TRUE(context->getPendingAdds().empty());
    context->update(StepMs);
    EXPECT_EQ(actorOf(crate), nullptr);
}

// A subtree under a plain group (what a loaded scene file gives), removed while it waits
// for the apply step: none of its nodes is built there.
TEST_F(PhysicsBodiesTest, RemovedPendingSubtreesUnderPlainGroupsAreNotBuilt) {
    TransformGroup* const yard = addGroup("yard", 0, {0, 0, 0});
    TransformGroup* const shed = addGroup("shed", 0, {0, 0, 0}, yard);
    addShape("crate", DynamicBody, {0, 10, 0}, yard);
    addShape("wall", StaticBody, {3, 0, 0}, shed);
    context->overlappedStepping = true;
    context->update(StepMs);
    ASSERT_TRUE(context->isSimulating());
    context->addToPhysics(yard);
    EXPECT_EQ(context->getPendingAdds().size(), 4u);
    context->removeFromPhysics(yard);
    EXPECT_TRUE(context->getPendingAdds().empty());
    context->update(StepMs);
    EXPECT_EQ(actorCount(), 0u);
}

TEST_F(PhysicsBodiesTest, ReleasedNodesLoseTheirQueuedForces) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    context->addToPhysics(crate);
    context->enqueueAddForce(crate, {0, 0, 5}, {0, 0, 0}, true);
    context->enqueueVelocity(crate, {0, 0, 5}, true);
    context->removeFromPhysics(crate);
    context->addToPhysics(crate);
    context->applyCommands(false);
    expectNear(actorOf(crate)->getLinearVelocity(), {0, 0, 0}, 0.0f);
}

TEST_F(PhysicsBodiesTest, RemoveThenAddRebuildsWithTheSameSettings) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    bodyOf(crate)->collisionMask = 5;
    bodyOf(crate)->density = 3.0f;
    context->addToPhysics(crate);
    context->removeFromPhysics(crate);
    EXPECT_EQ(actorOf(crate), nullptr);
    EXPECT_FALSE(crate->getPhysicsObject()->isCreated());
    EXPECT_EQ(actorCount(), 0u);
    context->addToPhysics(crate);
    ASSERT_NE(actorOf(crate), nullptr);
    EXPECT_EQ(actorOf(crate)->getShapes()[0].groupMask, 5u);
    EXPECT_NEAR(actorOf(crate)->getMass(), 3.0f, 1e-5f);
}

// A cloned body gets an object of its own, with the settings and without the actor.
TEST_F(PhysicsBodiesTest, ClonesCopyTheSettingsNotTheActor) {
    BkShape* const crate = addShape("crate", DynamicBody, {0, 10, 0});
    bodyOf(crate)->collisionMask = 5;
    context->addToPhysics(crate);
    TransformGroup* const copy = addGroup("copy", 0, {2, 10, 0});
    copy->setPhysicsObject(crate->getPhysicsObject()->clone(copy));
    EXPECT_EQ(bodyOf(copy)->collisionMask, 5u);
    EXPECT_EQ(bodyOf(copy)->getActor(), nullptr);
    EXPECT_FALSE(copy->getPhysicsObject()->isCreated());
    EXPECT_EQ(bodyOf(copy)->changedSettings, 0u);
}

// Every shape has a material of its own; when the scene's table is full, the shape gets the
// default material and the log says so.
TEST_F(PhysicsBodiesTest, AFullMaterialTableGivesTheDefaultMaterialWithALine) {
    PhysicsScene& scene = *context->getScene();
    while (scene.createMaterial({}) != 0) {
    }
    RecordingLogSink log;
    BkShape* const wall = addBody("wall", StaticBody, {0, 0, 0});
    ASSERT_NE(actorOf(wall), nullptr);
    EXPECT_EQ(actorOf(wall)->getShapes()[0].materialIndex, 0u);
    EXPECT_EQ(log.joined(), "Physics: failed to create material.\n");
}
