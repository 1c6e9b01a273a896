/*
 * Exercises character controllers through the physics context's queue: creations, moves, positions
 * and removals are asked for first and take effect when the context is next updated. The fixture
 * lays a static ground under every test, and its helpers create a walker, run one frame and read a
 * node's world position. Tests queue work, run a frame and then read the controller, whose
 * position is current at once, while its scene node shows the same move one update later.
 */
#include "PhysicsNodeFixtures.h"

#include "base/physics/PhysicsCharacterController.h"
#include "support/RecordingLogSink.h"

#include <cmath>

namespace {
constexpr f32 Radius = 0.3f;
// Length of the capsule between its round ends, so its centre is half of this plus one radius
// above its lowest point: 0.5 + 0.3, and with the skin Standing comes to 0.81.
constexpr f32 Height = 1.0f;
constexpr f32 Skin = 0.01f;
// Above the ground (top at y = 0): the capsule and its skin (contacts may keep the ground
// shape's own skin width of up to 0.01 besides).
constexpr f32 Standing = Radius + 0.5f * Height + Skin;
} // namespace

// A static ground with its top at y = 0, and walkers on it.
class PhysicsCharacterControllerTest : public PhysicsNodeTest {
protected:
    void SetUp() override {
        PhysicsNodeTest::SetUp();
        floor = makeGeometry(makeBoxSet({20.0f, 0.5f, 20.0f}));
        // The fixture keeps a reference of its own, so the geometry outlives the ground node that
        // uses it.
        floor->addRef();
        // The box reaches 0.5 above its centre, so a centre at -0.5 puts the top at y = 0.
        context->addToPhysics(addShape("ground", StaticBody, {0, -0.5f, 0}, nullptr, floor));
    }
    void TearDown() override {
        // The base goes first, while the reference taken in SetUp still holds the geometry; the
        // delete runs only if that was the last one.
        PhysicsNodeTest::TearDown();
        if (floor->removeRef() == 0) delete floor;
    }

    // Queues a walker and runs the frame that makes it. The id is known at once but finds nothing
    // until then; the result is null if no controller was made, so callers assert on it.
    PhysicsCharacterController* walker(TransformGroup* node, f32 pushFactor = 1000.0f) {
        const u32 id = context->enqueueCreateController(node, Radius, Height, 0.3f, 45.0f, Skin,
                                                        0xFFFFFFFFu, pushFactor);
        EXPECT_EQ(context->findController(id), nullptr);
        frame();
        return context->findController(id);
    }
    void frame() { context->update(16.666f); }
    static Vector3 worldPosition(RawTransformGroup* node) {
        const Matrix4& world = node->getWorldTransform();
        return {world[12], world[13], world[14]};
    }

    Geometry* floor = nullptr;
};

TEST_F(PhysicsCharacterControllerTest, FlagsStartFalseAndTellTheLanding) {
    TransformGroup* const node = addGroup("walker", 0, {0, Standing + 0.5f, 0});
    PhysicsCharacterController* const c = walker(node);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getCollisionFlags(), 0u);
    // The walker starts 0.5 above its standing height: this move leaves a gap of 0.2 and touches
    // nothing, and the next 0.3 is cut short by the ground.
    c->enqueueMove({0, -0.3f, 0}, 0xFFFFFFFFu);
    frame();
    EXPECT_EQ(c->getCollisionFlags(), 0u);
    c->enqueueMove({0, -0.3f, 0}, 0xFFFFFFFFu);
    frame();
    EXPECT_EQ(c->getCollisionFlags(), u32{ControllerCollisionDown});
    // The node shows the landing one update later.
    frame();
    // Accepts 0.001 below to 0.011 above Standing, which leaves room for the ground's own skin.
    EXPECT_NEAR(node->getTranslation().y, Standing + 0.005f, 0.006f);
}

TEST_F(PhysicsCharacterControllerTest, PositionsAndMovesInTheirOrder) {
    TransformGroup* const node = addGroup("walker", 0, {0, Standing, 0});
    PhysicsCharacterController* const c = walker(node);
    ASSERT_NE(c, nullptr);
    // A script position, then a move, in one frame: the position first.
    c->setPendingPosition({3, Standing, 0});
    // 3 + 0.5 gives 3.5; applied the other way round, the position would overwrite the move and
    // leave 3.
    c->enqueueMove({0.5f, 0, 0}, 0xFFFFFFFFu);
    frame();
    EXPECT_NEAR(c->getController()->getPosition().x, 3.5f, 1e-4f);
    // Moving the node teleports the walker and drops the moves queued before.
    c->enqueueMove({1, 0, 0}, 0xFFFFFFFFu);
    // Had the queued move survived, x would end at -3 instead of -4.
    node->setTranslation({-4, Standing, 2});
    frame();
    EXPECT_NEAR(c->getController()->getPosition().x, -4.0f, 1e-4f);
    EXPECT_NEAR(c->getController()->getPosition().z, 2.0f, 1e-4f);
    // Non-finite values are refused.
    RecordingLogSink log;
    c->enqueueMove({NAN, 0, 0}, 1);
    c->setPendingPosition({0, INFINITY, 0});
    frame();
    EXPECT_EQ(log.joined(), "Physics: refused a non-finite controller move\n"
                            "Physics: refused a non-finite controller position\n");
    EXPECT_NEAR(c->getController()->getPosition().x, -4.0f, 1e-4f);
}

TEST_F(PhysicsCharacterControllerTest, StartsAndWritesBackInTheParentsFrame) {
    // The parent turned a quarter about y: its x axis points along world -z.
    TransformGroup* const parent = addGroup("parent", 0, {10, 0, 0});
    parent->setRotation({0, 1.5707964f, 0});
    TransformGroup* const node = addGroup("walker", 0, {1, 3, 0}, parent);
    PhysicsCharacterController* const c = walker(node);
    ASSERT_NE(c, nullptr);
    const Vector3 start = c->getController()->getPosition();
    // The local offset of 1 along the parent's x becomes -1 along world z, added to the parent's
    // place at (10, 0, 0).
    EXPECT_NEAR(start.x, 10.0f, 1e-4f);
    EXPECT_NEAR(start.y, 3.0f, 1e-4f);
    EXPECT_NEAR(start.z, -1.0f, 1e-4f);
    // Moves are in world axes: z goes from -1 to -2, which in the parent's frame is x from 1 to 2.
    // The first frame moves the controller, the second brings the node along.
    c->enqueueMove({0, 0, -1}, 0xFFFFFFFFu);
    frame();
    frame();
    const Vector3 shown = worldPosition(node);
    EXPECT_NEAR(shown.x, 10.0f, 1e-4f);
    EXPECT_NEAR(shown.z, -2.0f, 1e-4f);
    EXPECT_NEAR(node->getTranslation().x, 2.0f, 1e-4f);
}

TEST_F(PhysicsCharacterControllerTest, SidewaysWalksPushCratesByThePushFactor) {
    const struct {
        f32 pushFactor;
        f32 fall; // a downhill walk pushes nothing
    } cases[] = {{1000.0f, 0.0f}, {3000.0f, 0.0f}, {3000.0f, -0.05f}};
    f32 z = 0.0f;
    for (const auto& c : cases) {
        // Each case gets its own lane, 3 apart, since earlier crates and walkers stay in the
        // scene.
        z += 3.0f;
        BkShape* const crate = addShape("crate", DynamicBody, {1.2f, 0.5f + Skin, z});
        context->addToPhysics(crate);
        // Lets the crate settle, so the speed read later comes from the push alone.
        for (int i = 0; i < 60; ++i) frame();
        TransformGroup* const node = addGroup("walker", 0, {0, Standing, z});
        PhysicsCharacterController* const w = walker(node, c.pushFactor);
        ASSERT_NE(w, nullptr);
        f32 speed = 0.0f;
        // Stops at the first frame in which the crate moves, so that a single push is measured and
        // later ones don't add to it.
        for (int i = 0; i < 10 && speed < 0.01f; ++i) {
            w->enqueueMove({0.1f, c.fall, 0}, 0xFFFFFFFFu);
            frame();
            speed = actorOf(crate)->getLinearVelocity().x;
        }
        if (c.fall != 0.0f) {
            EXPECT_LT(speed, 0.01f);
        } else {
            const f32 mass = actorOf(crate)->getMass();
            // With a move of 0.1 and a mass of 1, a factor of 1000 gives a speed of 0.1 and 3000
            // gives 0.3. The tolerance scales with the measured speed, so a crate that never moved
            // fails.
            EXPECT_NEAR(speed, 0.1f * c.pushFactor / 1000.0f / mass, 0.1f * speed) << c.pushFactor;
        }
    }
}

TEST_F(PhysicsCharacterControllerTest, DeletedNodesDetachTheirWalkers) {
    TransformGroup* const parent = addGroup("parent", 0, {0, 0, 0});
    TransformGroup* const node = addGroup("walker", 0, {0, Standing, 0}, parent);
    PhysicsCharacterController* const c = walker(node);
    ASSERT_NE(c, nullptr);
    c->enqueueMove({0.1f, 0, 0}, 0xFFFFFFFFu);
    // The node dies with a move still queued; the controller lives on without it, so c stays valid
    // below.
    delete node;
    frame();
    EXPECT_EQ(c->getNode(), nullptr);
    EXPECT_EQ(c->getController()->getActor()->userData, nullptr);
    // A creation queued for a node deleted before the apply step is dropped.
    TransformGroup* const late = addGroup("late", 0, {0, Standing, 0}, parent);
    const u32 id = context->enqueueCreateController(late, Radius, Height, 0.3f, 45.0f, Skin,
                                                    0xFFFFFFFFu, 1000.0f);
    delete late;
    frame();
    EXPECT_EQ(context->findController(id), nullptr);
}

TEST_F(PhysicsCharacterControllerTest, RemovedIdsAreForgottenAtTheNextApplyStep) {
    TransformGroup* const node = addGroup("walker", 0, {0, Standing, 0});
    const u32 first = context->enqueueCreateController(node, Radius, Height, 0.3f, 45.0f, Skin,
                                                       0xFFFFFFFFu, 1000.0f);
    EXPECT_EQ(first, 0u);
    frame();
    EXPECT_EQ(context->enqueueCreateController(node, Radius, Height, 0.3f, 45.0f, Skin,
                                               0xFFFFFFFFu, 1000.0f),
              1u);
    frame();
    const size_t actors = actorCount();
    // Removal has two stages: the actor lets go of its user data at once, while the controller can
    // still be found until the next frame.
    context->removeController(first);
    ASSERT_NE(context->findController(first), nullptr);
    EXPECT_EQ(context->findController(first)->getController()->getActor()->userData, nullptr);
    frame();
    EXPECT_EQ(context->findController(first), nullptr);
    EXPECT_NE(context->findController(1), nullptr);
    EXPECT_EQ(actorCount(), actors - 1);
    context->removeController(77); // unknown: nothing
}

// A walker created and removed in the same frame is never made: its id names nothing after
// the apply step, and the next walker gets the next id.
TEST_F(PhysicsCharacterControllerTest, AWalkerRemovedInItsOwnFrameIsNeverMade) {
    TransformGroup* const node = addGroup("walker", 0, {0, Standing, 0});
    const size_t actors = actorCount();
    const u32 id = context->enqueueCreateController(node, Radius, Height, 0.3f, 45.0f, Skin,
                                                    0xFFFFFFFFu, 1000.0f);
    context->removeController(id);
    frame();
    EXPECT_EQ(context->findController(id), nullptr);
    EXPECT_EQ(actorCount(), actors);
    // Ids are handed out on queueing, so the dropped creation has used up its own.
    EXPECT_NE(walker(node), nullptr);
    EXPECT_NE(context->findController(id + 1), nullptr);
}
