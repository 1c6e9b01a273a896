#include "base/physics/IActorMoveReport.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/scene/TransformGroup.h"
#include "platform/physics/PhysicsActor.h"
#include "platform/physics/PhysicsScene.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {
constexpr f32 Step = 0.016666f;
constexpr f32 StepMs = 16.666f;

Matrix4 translation(f32 x, f32 y, f32 z) {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
}

// A quarter turn about z: the body's x axis points along world y.
Matrix4 quarterTurnZ(f32 x, f32 y, f32 z) {
    return {{0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, x, y, z, 1}};
}

// A rigid body of one box (half size 0.5, density 2: mass 2, inertia 1/3 about each axis)
// built where its node is.
class BoxBody : public PhysicsRBObject {
public:
    BoxBody(RawTransformGroup* node, ActorKind kind) : PhysicsRBObject(node), kind(kind) {
        static constexpr u32 typeFlags[] = {PhysicsObjectStatic, PhysicsObjectDynamic,
                                            PhysicsObjectKinematic};
        flags |= typeFlags[kind];
    }

    void create(ScenegraphPhysicsContext& context) override {
        PhysicsActorDesc desc;
        desc.kind = kind;
        desc.globalPose = getNode()->getWorldTransform();
        desc.angularDamping = 0.0f;
        desc.userData = new ScenegraphPhysicsContext::TransformGroupUserData(getNode());
        ConvexShapeDesc shape;
        for (int i = 0; i < 8; ++i)
            shape.points.push_back(
                {(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f});
        shape.density = 2.0f;
        desc.shapes.push_back(shape);
        attachActor(context, context.getScene()->createActor(desc));
        PhysicsRBObject::create(context);
    }

private:
    ActorKind kind;
};

class PhysicsCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(initPhysicsSystem());
        context = std::make_unique<ScenegraphPhysicsContext>();
        context->overlappedStepping = false;
    }
    void TearDown() override {
        nodes.clear();
        context.reset();
        shutdownPhysicsSystem();
    }

    // A node with a box body at pose, created in the context now.
    TransformGroup* addBody(const Matrix4& pose, ActorKind kind = ActorDynamic) {
        TransformGroup* const node = addNode(pose, kind);
        context->addToPhysics(node);
        context->applyCommands(false);
        return node;
    }
    // The same, left for the next apply step.
    TransformGroup* addNode(const Matrix4& pose, ActorKind kind = ActorDynamic) {
        nodes.push_back(std::make_unique<TransformGroup>("box"));
        TransformGroup* const node = nodes.back().get();
        node->setLocalTransform(pose, 0);
        node->setPhysicsObject(new BoxBody(node, kind));
        return node;
    }
    static PhysicsActor* actorOf(RawTransformGroup* node) {
        return static_cast<PhysicsRBObject*>(node->getPhysicsObject())->getActor();
    }

    std::unique_ptr<ScenegraphPhysicsContext> context;
    std::vector<std::unique_ptr<TransformGroup>> nodes;
};

void expectNear(const Vector3& got, const Vector3& want, f32 tolerance) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

void expectSame(const Matrix4& got, const Matrix4& want) {
    for (u32 i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want[i], 1e-5f) << i;
}
} // namespace

// With the flag an impulse J at a point r of the body's own frame changes the motion at
// once by Δv = J/m and Δω = I⁻¹(r × J), r turned into the world; without it a force F at a
// world point acts for the next step: Δv = F·h/m, Δω = I⁻¹(r × F)·h.
TEST_F(PhysicsCommandsTest, ForceCommandsFollowTheLawsOfMotion) {
    TransformGroup* const turned = addBody(quarterTurnZ(0, 10, 0));
    TransformGroup* const plain = addBody(translation(5, 10, 0));
    context->enqueueAddForce(turned, {0, 0, 1}, {0.5f, 0, 0}, true);  // r = (0, 0.5, 0) in world
    context->enqueueAddForce(plain, {0, 0, 2}, {5, 10.5f, 0}, false); // r = (0, 0.5, 0)
    context->applyCommands(false);
    expectNear(actorOf(turned)->getLinearVelocity(), {0, 0, 0.5f}, 1e-5f);
    expectNear(actorOf(turned)->getAngularVelocity(), {1.5f, 0, 0}, 1e-4f);
    expectNear(actorOf(plain)->getLinearVelocity(), {0, 0, 0}, 0.0f);

    context->update(StepMs);
    EXPECT_EQ(context->getScene()->getLastStepCount(), 1u);
    EXPECT_NEAR(actorOf(plain)->getLinearVelocity().z, Step, 1e-6f);
    expectNear(actorOf(plain)->getAngularVelocity(), {3 * Step, 0, 0}, 1e-5f);
}

// Force, velocity and contact-report commands act only on dynamic bodies; the others are
// dropped, and every list is empty after the apply step.
TEST_F(PhysicsCommandsTest, CommandsForStaticAndKinematicBodiesAreDropped) {
    const ActorKind kinds[] = {ActorStatic, ActorKinematic, ActorDynamic};
    for (const ActorKind kind : kinds) {
        TransformGroup* const node =
            addBody(translation(0, 20, 10.0f * static_cast<f32>(kind)), kind);
        context->enqueueAddForce(node, {0, 0, 1}, {0, 0, 0}, true);
        context->enqueueVelocity(node, {0, 0, 3}, false);
        context->enqueueContactReport(node, true, 7.0f);
        context->applyCommands(false);
        PhysicsActor* const actor = actorOf(node);
        const bool dynamic = kind == ActorDynamic;
        EXPECT_EQ(actor->getLinearVelocity().z, dynamic ? 0.5f : 0.0f) << kind;
        EXPECT_EQ(actor->getAngularVelocity().z, dynamic ? 3.0f : 0.0f) << kind;
        EXPECT_EQ(actor->getContactReportFlags(), dynamic ? 0x386u : 0u) << kind;
        EXPECT_EQ(actor->getContactReportThreshold(), dynamic ? 7.0f : 0.0f) << kind;
        EXPECT_TRUE(context->getContactReportCommands().empty());
    }
    TransformGroup* const node = nodes.back().get();
    context->enqueueContactReport(node, false, 0.0f);
    context->applyCommands(false);
    EXPECT_EQ(actorOf(node)->getContactReportFlags(), 0u);
}

// Commands hold entity ids: a node deleted before the apply step takes its commands along.
TEST_F(PhysicsCommandsTest, CommandsForADeletedNodeAreDropped) {
    TransformGroup* const kept = addBody(translation(0, 10, 0));
    auto* gone = new TransformGroup("gone");
    gone->setPhysicsObject(new BoxBody(gone, ActorDynamic));
    context->addToPhysics(gone);
    context->applyCommands(false);
    context->enqueueAddForce(gone, {0, 0, 1}, {0, 0, 0}, true);
    context->enqueueVelocity(gone, {1, 0, 0}, true);
    context->enqueuePairCollision(gone->getId(), kept->getId(), false);
    delete gone;
    context->enqueuePairCollision(kept->getId(), 0xFFFFFFF0u, false);
    context->applyCommands(false); // reads nothing freed
    context->update(StepMs);
    EXPECT_EQ(context->getScene()->getActors().size(), 1u);
}

TEST_F(PhysicsCommandsTest, PairCollisionCommandsSetTheActorPairFlags) {
    TransformGroup* const a = addBody(translation(0, 10, 0));
    TransformGroup* const b = addBody(translation(0, 12, 0), ActorStatic);
    context->enqueuePairCollision(a->getId(), b->getId(), false);
    context->applyCommands(false);
    EXPECT_EQ(context->getScene()->getActorPairFlags(actorOf(a), actorOf(b)), 1u);
    context->enqueuePairCollision(b->getId(), a->getId(), true);
    context->applyCommands(false);
    EXPECT_EQ(context->getScene()->getActorPairFlags(actorOf(a), actorOf(b)), 0u);
}

TEST_F(PhysicsCommandsTest, NonFiniteValuesAreRefusedWithAMessage) {
    TransformGroup* const node = addBody(translation(0, 10, 0));
    RecordingLogSink log;
    const f32 nan = std::nanf("");
    context->enqueueAddForce(node, {nan, 0, 0}, {0, 0, 0}, true);
    context->enqueueAddForce(node, {0, 0, 0}, {0, INFINITY, 0}, false);
    context->enqueueVelocity(node, {0, 0, -INFINITY}, true);
    context->enqueueContactReport(node, true, nan);
    context->applyCommands(false);
    EXPECT_EQ(log.joined(), "Physics: refused a non-finite force\n"
                            "Physics: refused a non-finite force\n"
                            "Physics: refused a non-finite velocity\n"
                            "Physics: refused a non-finite contact threshold\n");
    EXPECT_EQ(actorOf(node)->getContactReportFlags(), 0u);
    expectNear(actorOf(node)->getLinearVelocity(), {0, 0, 0}, 0.0f);
}

// The simulated pose goes back to the node, in its parent's frame and moved on by the
// carried remainder; a parent without an inverse leaves the child as it is.
TEST_F(PhysicsCommandsTest, PosesAreWrittenBackInTheParentsFrame) {
    const struct {
        Vector3 parentScale;
        bool written;
    } cases[] = {{{1, 1, 1}, true}, {{2, 2, 2}, true}, {{0, 1, 1}, false}};
    for (const auto& c : cases) {
        TransformGroup parent("parent");
        parent.setLocalTransform({{c.parentScale.x, 0, 0, 0, 0, c.parentScale.y, 0, 0, 0, 0,
                                   c.parentScale.z, 0, 3, 0, 0, 1}},
                                 0);
        TransformGroup* const node = addNode(translation(0, 10, 0));
        parent.addChild(node, 0);
        context->addToPhysics(node);
        context->applyCommands(false);
        const Matrix4 before = node->getLocalTransform();
        context->update(20.0f); // one step, and a remainder that grows by 0.0033 s a frame
        Matrix4 pose;
        actorOf(node)->getGlobalPose(pose);
        const f32 remainder = context->getStepRemainder();
        EXPECT_GT(remainder, 0.003f);
        if (!c.written) {
            expectSame(node->getLocalTransform(), before);
        } else {
            const Vector3 v = actorOf(node)->getLinearVelocity();
            EXPECT_NEAR(node->getWorldTransform()[13], pose[13] + remainder * v.y, 1e-5f);
            EXPECT_NEAR(node->getWorldTransform()[12], pose[12], 1e-5f);
        }
        parent.removeChildAt(0, false);
        nodes.pop_back();
        context->applyCommands(false); // a second apply after the same fetch writes nothing
    }
}

// In overlapped mode a node moved by the game while the step runs keeps its transform,
// and its body is teleported to it after the fetch.
TEST_F(PhysicsCommandsTest, NodeMovedDuringAnOverlappedStepKeepsItsTransform) {
    TransformGroup* const node = addBody(translation(0, 10, 0));
    context->overlappedStepping = true;
    context->update(StepMs);
    ASSERT_TRUE(context->isSimulating());
    const Matrix4 moved = translation(4, 2, 0);
    node->setLocalTransform(moved, 0);
    auto* body = static_cast<PhysicsRBObject*>(node->getPhysicsObject());
    body->flags |= PhysicsObjectPoseSyncQueued;
    context->enqueuePoseSync(body);
    context->update(StepMs);
    expectSame(node->getLocalTransform(), moved);
    Matrix4 pose;
    actorOf(node)->getGlobalPose(pose);
    expectSame(pose, moved);
    EXPECT_EQ(body->flags & PhysicsObjectPoseSyncQueued, 0u);
}

// A node added while the scene steps gets its actor in the next apply step before the
// forces queued for it, so they act on the new actor.
TEST_F(PhysicsCommandsTest, NodeAddedMidStepGetsItsActorBeforeItsForces) {
    context->overlappedStepping = true;
    context->update(StepMs);
    ASSERT_TRUE(context->isSimulating());
    TransformGroup* const node = addNode(translation(0, 10, 0));
    context->addToPhysics(node);
    context->enqueueAddForce(node, {0, 0, 3}, {0, 0, 0}, true);
    EXPECT_EQ(actorOf(node), nullptr);
    context->update(StepMs);
    ASSERT_NE(actorOf(node), nullptr);
    EXPECT_NEAR(actorOf(node)->getLinearVelocity().z, 1.5f, 1e-5f);
}

TEST_F(PhysicsCommandsTest, WithSimulationOffCommandsApplyAndNothingIsWrittenBack) {
    TransformGroup* const node = addBody(translation(0, 10, 0));
    context->setSimulationEnabled(false);
    context->enqueueVelocity(node, {0, -4, 0}, true);
    for (int frame = 0; frame < 3; ++frame)
        context->update(StepMs);
    EXPECT_EQ(actorOf(node)->getLinearVelocity().y, -4.0f);
    expectSame(node->getLocalTransform(), translation(0, 10, 0));
}

namespace {
struct MoveRecorder : IActorMoveReport {
    void onActorMoved(u32 actorId, const Matrix4& pose, u32 userValue,
                      const Vector3* velocity) override {
        ++calls;
        lastId = actorId;
        lastValue = userValue;
        lastY = pose[13];
        hadVelocity = velocity != nullptr;
    }
    u32 calls = 0, lastId = 0, lastValue = 0;
    f32 lastY = 0;
    bool hadVelocity = false;
};
} // namespace

// Actors without a node report their moves, with the velocity only when it is wanted.
TEST_F(PhysicsCommandsTest, ActorsWithAMoveReportHearOfTheirMoves) {
    for (const bool wantsVelocity : {false, true}) {
        MoveRecorder recorder;
        recorder.wantsVelocity = wantsVelocity;
        ScenegraphPhysicsContext::ActorMoveReportUserData data(&recorder, 7, 42);
        PhysicsActorDesc desc;
        desc.globalPose = translation(0, 10, 0);
        desc.userData = &data;
        ConvexShapeDesc shape;
        shape.points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
        desc.shapes.push_back(shape);
        PhysicsActor* const actor = context->getScene()->createActor(desc);
        context->update(StepMs);
        EXPECT_EQ(recorder.calls, 1u);
        EXPECT_EQ(recorder.lastId, 7u);
        EXPECT_EQ(recorder.lastValue, 42u);
        EXPECT_LT(recorder.lastY, 10.0f);
        EXPECT_EQ(recorder.hadVelocity, wantsVelocity);
        context->releaseActor(actor);
    }
}

// The context stops listening to the nodes it waits for when it goes, and forgets a
// waiting node that is deleted.
TEST_F(PhysicsCommandsTest, WaitingNodesOutliveTheContextSafely) {
    auto plain = std::make_unique<TransformGroup>("plain");
    auto deleted = std::make_unique<TransformGroup>("deleted");
    context->addToPhysics(plain.get());
    context->addToPhysics(deleted.get());
    deleted.reset();
    context->applyCommands(false);
    context->addToPhysics(plain.get());
    context.reset();
    plain.reset(); // would call the gone context if it still listened
    TransformGroup* const body = addNode(translation(0, 0, 0));
    context = std::make_unique<ScenegraphPhysicsContext>();
    context->addToPhysics(body);
    context->applyCommands(false);
    ASSERT_NE(actorOf(body), nullptr);
    context.reset(); // the body's actor goes with the scene
    EXPECT_EQ(actorOf(body), nullptr);
    nodes.clear();
}
