/*
 * Drives breakable shapes and their pieces through a physics context and checks ids, joints, hull
 * sharing, debug marks, move reports and teardown. Some tests call the piece table directly with
 * small descriptors; others put a wall of boxes into the scene and compare its actor and joint
 * maps with what the table and the scene hold. A frame is simulate, fetchResults, applyCommands,
 * in that order, and piece work asked for while the scene steps is queued until the commands are
 * applied. Moves reported to a shape wait in a second queue, which the next UpdateableManager
 * update empties into its geometry.
 */
#include "support/DestructionFixtures.h"
#include "PhysicsNodeFixtures.h"

#include "base/core/UpdateableManager.h"
#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionPieces.h"
#include "base/physics/DestructionShape.h"
#include "base/physics/IRaycastReport.h"
#include "base/physics/ITriggerReport.h"
#include "base/physics/PhysicsMeshCache.h"
#include "platform/physics/PhysicsJoint.h"
#include "base/util/MatrixMath.h"
#include "base/util/VectorMath.h"
#include "base/render/CameraState.h"
#include "base/render/DebugDraw.h"
#include "base/render/RenderState.h"
#include "base/terrain/ParticleSystem.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"

#include <algorithm>
#include <array>

namespace {

// A breakable shape whose break emitters are recorded instead of fed.
class RecordingDestructionShape : public DestructionShape {
public:
    using DestructionShape::DestructionShape;
    // Gains one entry for each call of feedBreakEmitter, so its size counts the feeds and not the
    // joints.
    std::vector<std::array<Vector3, 3>> triangles;

protected:
    // The emitter pointer is ignored, so a test may register an address where no emitter lives.
    void feedBreakEmitter(IEmitterShape*, const Vector3& a, const Vector3& b,
                          const Vector3& c) override {
        triangles.push_back({a, b, c});
    }
};

// Counts reports without reading them, which is enough to tell whether a piece was reported or
// stayed silent.
struct MoveCount : IActorMoveReport {
    u32 moves = 0;
    void onActorMoved(u32, const Matrix4&, u32, const Vector3*) override { ++moves; }
};

// The corners of a unit cube about the origin, as 24 floats in x, y, z order. Bit 0 of i picks the
// sign of x, bit 1 that of y and bit 2 that of z: i = 5, binary 101, gives (0.5, -0.5, 0.5).
const std::vector<f32> cubeHull = [] {
    std::vector<f32> points;
    for (u32 i = 0; i < 8; ++i)
        for (u32 axis = 0; axis < 3; ++axis) points.push_back((i >> axis) & 1 ? 0.5f : -0.5f);
    return points;
}();

class DestructionShapeTest : public PhysicsNodeTest {
protected:
    DestructionPieces& pieces() { return context->getDestructionPieces(); }

    // Each descriptor from cube() points here, so the count is the sum over all pieces of a test.
    MoveCount moves;

    PieceActorDesc cube(f32 x, u32 key) {
        PieceActorDesc desc;
        setIdentityMatrix4x4(desc.pose);
        // Elements 12 to 14 of a pose hold the translation, so this shifts the cube along x.
        desc.pose[12] = x;
        // The descriptor keeps a bare pointer. The points live at namespace scope, so it stays
        // valid after the descriptor is returned by value.
        desc.points = cubeHull.data();
        desc.pointCount = 8;
        desc.meshKey[0] = 1000;
        // The key pair identifies the hull: cubes given the same key share one cooked mesh, cubes
        // with different keys do not.
        desc.meshKey[1] = key;
        desc.report = &moves;
        return desc;
    }
    // Joins two pieces by id; an id whose piece no longer exists is accepted too and ties the
    // other piece to the world.
    PieceJointDesc glue(u32 a, u32 b) {
        PieceJointDesc desc;
        desc.pieces[0] = a;
        desc.pieces[1] = b;
        desc.maxForce = desc.maxTorque = 50.0f;
        return desc;
    }

    // A breakable shape over boxes, at the root, added to physics.
    RecordingDestructionShape* addWall(const std::vector<Box>& boxes, u32 startLevel = 1,
                                       bool inPhysics = true) {
        // startLevel 0 leaves all boxes together as one piece, startLevel 1 makes one piece of
        // each box.
        BoxFracture fracture(boxes);
        auto* const shape = new RecordingDestructionShape(
            "wall", new DestructionGeometry("wall", fracture.build(startLevel)));
        // The roots list owns the shape, so roots.clear() deletes the wall and leaves the returned
        // pointer dangling.
        roots.emplace_back(shape);
        if (inPhysics) context->addToPhysics(shape);
        return shape;
    }
    // Piece 1 reported 2 m up and the report applied: it moves, the wall is broken.
    static void breakOffFirstPiece(DestructionShape& wall) {
        Matrix4 moved;
        setIdentityMatrix4x4(moved);
        moved[13] = 2.0f;
        // The third argument names the piece. The call just queues the move; the update below,
        // with no time passing, applies it and marks the geometry broken.
        wall.onActorMoved(1, moved, 1, nullptr);
        UpdateableManager::getInstance().update(0.0f);
    }
    // One frame of about 1/60 s. The results must be fetched before the commands are applied,
    // because work queued during the step can touch the scene only once the step has ended.
    void step() {
        context->simulate(16.666f);
        context->fetchResults();
        context->applyCommands(true);
    }
};

TEST_F(DestructionShapeTest, PieceIdsStartAtOneAndQueuedWorkCanBeUndone) {
    const u32 first = pieces().createDestructionActor(cube(0, 0));
    const u32 second = pieces().createDestructionActor(cube(2, 1));
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Joints are numbered apart from pieces, so the first joint is 1 although pieces 1 and 2
    // exist.
    const u32 joint = pieces().createDestructionJoint(glue(first, second));
    EXPECT_EQ(joint, 1u);
    PhysicsActor* const a = pieces().findActor(first);
    PhysicsActor* const b = pieces().findActor(second);
    ASSERT_NE(pieces().findJoint(joint), nullptr);
    // Gluing two pieces switches off collision between them, since touching pieces would otherwise
    // push against their own joint.
    EXPECT_EQ(context->getScene()->getActorPairFlags(a, b), u32{ActorPairIgnore});
    pieces().releaseDestructionJoint(joint);
    EXPECT_EQ(context->getScene()->getActorPairFlags(a, b), 0u); // they collide again

    // While the scene steps, work is queued; a release of queued work drops it.
    context->simulate(16.666f);
    // The id is handed out while the creation still waits, so the next line can already glue to a
    // piece that has no actor yet.
    const u32 queued = pieces().createDestructionActor(cube(4, 2));
    const u32 queuedJoint = pieces().createDestructionJoint(glue(first, queued));
    EXPECT_EQ(pieces().getNumQueuedCreations(), 2u);
    pieces().releaseDestructionJoint(queuedJoint);
    pieces().releaseDestructionActor(queued);
    EXPECT_EQ(pieces().getNumQueuedCreations(), 0u);
    // A live piece released during the step loses its user data at once.
    pieces().releaseDestructionActor(second);
    // The test reads the actor through b after its release, so a release during a step must leave
    // the actor allocated and just cut it off from its owner.
    EXPECT_EQ(b->userData, nullptr);
    context->fetchResults();
    // Sampled after the fetch, so the difference below counts just the reports sent by
    // applyCommands.
    const u32 movesBefore = moves.moves;
    context->applyCommands(true);
    EXPECT_EQ(moves.moves, movesBefore + 1); // the first piece falls; the released one is silent
    EXPECT_EQ(pieces().findActor(queued), nullptr);
    EXPECT_EQ(pieces().findActor(second), nullptr);
    EXPECT_EQ(actorCount(), 1u);
}

TEST_F(DestructionShapeTest, JointsGoBeforeTheirPieceAndHullsAreShared) {
    // Both cubes use key 7, so two actors need one mesh. The mesh lasts as long as its last user:
    // the count stays 1 when a goes and drops to 0 when b goes.
    const u32 a = pieces().createDestructionActor(cube(0, 7));
    const u32 b = pieces().createDestructionActor(cube(1, 7));
    EXPECT_EQ(context->getMeshCache().getNumPointCloudMeshes(), 1u);
    const u32 joint = pieces().createDestructionJoint(glue(a, b));
    // Releasing a piece takes its joints along, so neither the id table nor the scene may still
    // hold the joint.
    pieces().releaseDestructionActor(a);
    EXPECT_EQ(pieces().findJoint(joint), nullptr);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
    EXPECT_EQ(context->getMeshCache().getNumPointCloudMeshes(), 1u); // b still uses it
    // A joint whose second piece is gone holds the first to the world.
    const u32 world = pieces().createDestructionJoint(glue(b, a));
    PhysicsJoint* const held = pieces().findJoint(world);
    ASSERT_NE(held, nullptr);
    PhysicsActor* ends[2];
    held->getActors(&ends[0], &ends[1]);
    EXPECT_EQ(ends[0], pieces().findActor(b));
    // A null second actor is how a joint says that it is attached to the world.
    EXPECT_EQ(ends[1], nullptr);
    pieces().releaseDestructionActor(b);
    EXPECT_EQ(context->getMeshCache().getNumPointCloudMeshes(), 0u);

    RecordingLogSink log;
    PieceActorDesc flat = cube(0, 8);
    flat.pointCount = 3; // no volume
    // A failed creation still uses up an id: 3 is returned, yet no actor stands behind it. Callers
    // learn of the failure from findActor or the log, not from the id.
    EXPECT_EQ(pieces().createDestructionActor(flat), 3u);
    EXPECT_EQ(pieces().findActor(3), nullptr);
    EXPECT_EQ(log.joined(),
              "Physics: failed to create convex hull. Too many vertices or bad geometry.\n");
}

// Builds each row of boxes in turn and checks which joints it gets: glue between touching pieces,
// and an anchor to the world for each piece that reaches below y = 0.
TEST_F(DestructionShapeTest, PiecesJointsAndAnchors) {
    const struct {
        std::vector<Box> boxes;
        u32 startLevel;
        size_t actors;
        size_t joints;
        // These are counted in joints as well: the fourth case has 3 joints, 1 glue and 2 anchors.
        size_t worldJoints;
    } cases[] = {
        {boxRow(2), 0, 1, 0, 0},             // one piece, nothing below y = 0
        {boxRow(2, 0.0f, 0.3f), 0, 1, 1, 1}, // one piece reaching y = -0.2: anchored
        {boxRow(2), 1, 2, 1, 0},             // two touching pieces: one joint
        {boxRow(2, 0.0f, 0.3f), 1, 2, 3, 2}, // and both anchored
        {boxRow(2, 0.5f), 1, 2, 0, 0},       // apart
    };
    for (const auto& test : cases) {
        RecordingDestructionShape* const wall = addWall(test.boxes, test.startLevel);
        EXPECT_EQ(wall->getActorMap().size(), test.actors);
        EXPECT_EQ(wall->getJointMap().size(), test.joints);
        size_t world = 0;
        for (const auto& [id, joint] : wall->getJointMap()) {
            const PhysicsJoint* const made = pieces().findJoint(id);
            ASSERT_NE(made, nullptr);
            const Vector3 anchor = made->getGlobalAnchor();
            // Chunk n was cut from boxes[n - 1]. The clamp covers chunk 0, where the unsigned
            // subtraction would wrap round to a huge index.
            const Vector3 first = test.boxes[std::max(joint.firstChunk, 1u) - 1].centre;
            if (joint.secondChunk == 0) {
                ++world;
                EXPECT_EQ(joint.breakForce, 500.0f);
                EXPECT_NEAR(anchor.y, -0.2f, 1e-5f); // the bottom centre
                // The boxes are centred at x = 0 and x = 1, so a single piece made of both is
                // anchored at 0.5, while separate pieces are anchored under their own centres.
                EXPECT_NEAR(anchor.x, test.startLevel == 0 ? 0.5f : first.x, 1e-5f);
            } else {
                EXPECT_EQ(joint.breakForce, 50.0f);
                EXPECT_EQ(joint.breakTorque, 50.0f);
                EXPECT_NEAR(anchor.x, 0.5f, 1e-5f); // the midpoint of the centroids
                EXPECT_NEAR(anchor.y, test.boxes[0].centre.y, 1e-5f);
            }
        }
        EXPECT_EQ(world, test.worldJoints);
        // Deletes the wall, which must take its joints and actors out of the scene, so the next
        // case starts empty.
        roots.clear();
        EXPECT_TRUE(context->getScene()->getJoints().empty());
    }
    EXPECT_EQ(actorCount(), 0u);
}

TEST_F(DestructionShapeTest, ABrokenJointIsForgottenAndFeedsTheBreakEmitters) {
    RecordingDestructionShape* const wall = addWall(boxRow(2));
    // Just a value to store and count; the recording override keeps it from being used as an
    // object.
    auto* const emitter = reinterpret_cast<IEmitterShape*>(0x10);
    wall->addBreakEmitter(emitter);
    ASSERT_EQ(wall->getJointMap().size(), 1u);
    const u32 id = wall->getJointMap().begin()->first;
    PhysicsJoint* const joint = pieces().findJoint(id);
    // Copied before the break, because afterwards the joint is no longer in the table.
    const Vector3 anchor = joint->getGlobalAnchor();
    // The break is reported by hand, without a simulation step, so exactly one joint breaks.
    EXPECT_FALSE(context->onJointBreak(60.0f, *joint)); // the context releases it itself
    EXPECT_TRUE(wall->getJointMap().empty());
    EXPECT_TRUE(wall->getPiece(1).jointIds.empty());
    EXPECT_TRUE(wall->getPiece(2).jointIds.empty());
    EXPECT_EQ(pieces().findJoint(id), nullptr);
    ASSERT_EQ(wall->triangles.size(), 1u);
    Vector3 centre{0, 0, 0};
    // Adds a third of each corner, which gives the triangle's centroid; it must lie on the anchor
    // of the broken joint.
    for (const Vector3& corner : wall->triangles[0]) centre = centre + corner * (1.0f / 3.0f);
    EXPECT_NEAR(centre.x, anchor.x, 1e-5f);
    EXPECT_NEAR(centre.y, anchor.y, 1e-5f);
    EXPECT_NEAR(centre.z, anchor.z, 1e-5f);
    EXPECT_TRUE(wall->onJointBreak(12345, 1.0f)); // unknown ids only answer true

    // Emitters are listed as often as they are added.
    wall->addBreakEmitter(emitter);
    wall->addCollisionEmitter(emitter);
    EXPECT_EQ(wall->getBreakEmitters().size(), 2u);
    wall->removeBreakEmitter(emitter);
    EXPECT_EQ(wall->getBreakEmitters().size(), 1u);
    // The emitter was not in the chunk delete list, so nothing is removed there, and the collision
    // list must keep its entry.
    wall->removeChunkDeleteEmitter(emitter);
    EXPECT_EQ(wall->getCollisionEmitters().size(), 1u);
}

TEST_F(DestructionShapeTest, PhysicsDebuggingMarksEveryJoint) {
    RecordingDestructionShape* const wall = addWall(boxRow(2, 0.0f, 0.3f)); // 2 anchors, 1 glue
    RecordingRenderDevice device;
    RenderState renderState{&device, nullptr};
    CameraState camera{renderState};
    DebugDraw draw(&device);
    draw.categoryMask = ScenegraphPhysicsContext::RenderPassPhysicsDebug;
    u32 passFlags = 0;
    context->debugDraw = &draw;
    context->renderPassFlags = &passFlags;
    // The drawer is set but the pass flags are still 0, so nothing may be drawn.
    wall->updateSimulatedGeometry(camera);
    EXPECT_TRUE(draw.getPoints().empty());
    passFlags = ScenegraphPhysicsContext::RenderPassPhysicsDebug;
    wall->updateSimulatedGeometry(camera);
    // The points are one flat float array. With three joints drawn, a third of its length is the
    // size of one point, so the test needs no fixed vertex layout.
    const size_t floatsPerPoint = draw.getPoints().size() / 3;
    ASSERT_EQ(draw.getPoints().size() % 3, 0u);
    EXPECT_GT(floatsPerPoint, 0u);
    u32 orange = 0, green = 0;
    for (size_t p = 0; p < 3; ++p) {
        const f32* const point = draw.getPoints().data() + p * floatsPerPoint;
        // The colour is taken to be the last four floats of a point, red first. The glue joint is
        // the one orange point, the two anchors are the green ones.
        const f32 red = point[floatsPerPoint - 4];
        orange += red == 0.8235294f;
        green += red == 0.0f;
    }
    EXPECT_EQ(orange, 1u);
    EXPECT_EQ(green, 2u);
    // The drawer and the flags are locals of this test, so the context must let go of them before
    // they go out of scope.
    context->debugDraw = nullptr;
    context->renderPassFlags = nullptr;
}

TEST_F(DestructionShapeTest, AContextThatGoesFirstDetachesItsShapes) {
    RecordingDestructionShape* const wall = addWall(boxRow(2));
    // The reverse of the usual order: the shape outlives its context, so the context has to clear
    // the shape's pointer and joint map as it goes.
    context.reset();
    EXPECT_EQ(wall->getPhysicsContext(), nullptr);
    EXPECT_FALSE(wall->getPhysicsObject()->isCreated());
    EXPECT_TRUE(wall->getJointMap().empty());
    roots.clear(); // the shape has nothing left to release
}

TEST_F(DestructionShapeTest, MovingTheNodeRebuildsEveryPieceWhole) {
    RecordingDestructionShape* const wall = addWall(boxRow(3));
    // A copy, not a reference, since the rebuild replaces the contents of the shape's own map.
    const std::map<u32, u32> before = wall->getActorMap();
    // A shift this small does not count as a move, so the pieces keep their actors and ids.
    wall->setTranslation({0.000001f, 0, 0});
    wall->getWorldTransform();
    EXPECT_EQ(wall->getActorMap(), before);
    // Break it a little, then move it by 1.
    breakOffFirstPiece(*wall);
    EXPECT_TRUE(wall->getDestructionGeometry().isBroken());
    wall->setTranslation({1, 0, 0});
    wall->getWorldTransform();
    EXPECT_FALSE(wall->getDestructionGeometry().isBroken());
    ASSERT_EQ(wall->getActorMap().size(), 3u);
    // The map is keyed by actor id and ids are not reused, so the smallest new id lies above the
    // largest old one.
    EXPECT_GT(wall->getActorMap().begin()->first, before.rbegin()->first);
    // Three and not six: the old actors were released by the rebuild.
    EXPECT_EQ(actorCount(), 3u);
    Matrix4 pose;
    pieces().findActor(wall->getActorMap().begin()->first)->getGlobalPose(pose);
    EXPECT_NEAR(pose[12], 1.0f, 1e-6f);
}

// A broken wall deleted before the particle system that feeds on its deleted pieces: the
// system drops its emitter when told of the deletion, and the pieces the wall releases
// afterwards reach no emitter.
TEST_F(DestructionShapeTest, ABrokenWallDeletedBeforeItsDustReleasesItsPiecesQuietly) {
    RecordingDestructionShape* const wall = addWall(boxRow(2));
    ParticleSystemDesc desc;
    desc.destructionEmissionFlags = 1 | 2 | 4;
    desc.emitterShape = wall;
    auto* const dust = new ParticleSystem(desc, nullptr);
    RecordingRenderDevice device;
    dust->streamIn(&device, nullptr, nullptr);
    // Owned here and not by roots, so that roots.clear() deletes the wall alone and the dust
    // outlives it.
    const std::unique_ptr<BkShape> owner = std::make_unique<BkShape>("dust", dust);
    ASSERT_EQ(wall->getChunkDeleteEmitters().size(), 1u);
    breakOffFirstPiece(*wall);
    ASSERT_TRUE(wall->getDestructionGeometry().isBroken());
    roots.clear();
    EXPECT_EQ(dust->getEmitter(), nullptr);
    EXPECT_EQ(actorCount(), 0u);
}

// A wall deleted while the scene steps: its joints wait for the apply step, and one that
// breaks in the fetch before it reaches nobody (the wall is gone).
TEST_F(DestructionShapeTest, AJointOfAWallDeletedDuringTheStepBreaksQuietly) {
    RecordingDestructionShape* const wall = addWall(boxRow(2, 0.0f, 0.3f)); // 2 anchors, 1 glue
    ASSERT_EQ(wall->getJointMap().size(), 3u);
    // Collected now, because the wall's map goes with the wall. The pointers stay readable until
    // the commands are applied.
    std::vector<PhysicsJoint*> joints;
    for (const auto& [id, joint] : wall->getJointMap()) joints.push_back(pieces().findJoint(id));
    // Thrown up at 100 m/s, the first piece tears its anchor and its glue in the next step.
    pieces().findActor(wall->getPiece(1).actorId)->setLinearVelocity({0, 100, 0});
    context->simulate(16.666f);
    roots.clear();
    context->fetchResults();
    // At least two, because the other piece's anchor may hold or tear as well. This must be read
    // before applyCommands, which releases the joints.
    EXPECT_GE(std::count_if(joints.begin(), joints.end(),
                            [](const PhysicsJoint* j) { return j->getState() == JointStateBroken; }),
              2);
    context->applyCommands(true);
    EXPECT_EQ(actorCount(), 0u);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
}

TEST_F(DestructionShapeTest, MoveReportsApplyInOrderAtTheNextUpdate) {
    RecordingDestructionShape* const wall = addWall(boxRow(2));
    Matrix4 first, second;
    setIdentityMatrix4x4(first);
    setIdentityMatrix4x4(second);
    first[12] = 1.0f;
    second[12] = 3.0f;
    // Two reports for piece 2, x = 1 and then x = 3. Both are kept in the queue, and ending at 3
    // shows that the later one was applied last.
    wall->onActorMoved(1, first, 2, nullptr);
    wall->onActorMoved(1, second, 2, nullptr);
    EXPECT_EQ(wall->getQueuedMoves(), 2u);
    UpdateableManager::getInstance().update(0.0f);
    EXPECT_EQ(wall->getQueuedMoves(), 0u);
    EXPECT_EQ(wall->getDestructionGeometry().getPieceState(2).worldPose[12], 3.0f);
    // The wall is a root at the origin, so the local pose equals the world pose.
    EXPECT_EQ(wall->getDestructionGeometry().getPieceState(2).localPose[12], 3.0f);
}

TEST_F(DestructionShapeTest, AnchoredWallStandsAndRaysNameItsPieces) {
    // With centres at y = 0.49 the boxes reach down to -0.01, just far enough below 0 for each to
    // be anchored.
    RecordingDestructionShape* const wall = addWall(boxRow(3, 0.0f, 0.49f));
    for (u32 frame = 0; frame < 120; ++frame) {
        step();
        UpdateableManager::getInstance().update(16.666f);
    }
    EXPECT_FALSE(wall->getDestructionGeometry().isBroken());
    EXPECT_EQ(wall->getJointMap().size(), 5u); // two glue joints, three anchors
    RaycastHits report;
    // Falls from y = 5 at x = 2, straight onto the third box of the row.
    context->raycast({2, 5, 0}, {0, -1, 0}, &report, 100.0f, true, 0xFFFFFFFF, false);
    ASSERT_EQ(report.hits.size(), 1u);
    EXPECT_EQ(report.hits[0].first, wall);
    EXPECT_EQ(report.hits[0].second, 3); // the third box is chunk 3
    // Takes the wall out of physics without deleting it; its actors and joints must go all the
    // same.
    context->removeFromPhysics(wall);
    EXPECT_EQ(actorCount(), 0u);
    EXPECT_TRUE(context->getScene()->getJoints().empty());
}

TEST_F(DestructionShapeTest, AHeavyBlockBreaksTheWall) {
    RecordingDestructionShape* const wall = addWall(boxRow(3, 0.0f, 0.49f));
    // The block's underside starts at y = 2 and the wall's top is at 0.99, so it drops about 1 m
    // onto the middle box.
    BkShape* const block = addShape("block", DynamicBody, {1.0f, 2.5f, 0.0f});
    bodyOf(block)->density = 500.0f; // a 1 m box of 500 kg
    context->addToPhysics(block);
    const size_t joints = wall->getJointMap().size();
    for (u32 frame = 0; frame < 120; ++frame) {
        step();
        UpdateableManager::getInstance().update(16.666f);
    }
    EXPECT_LT(wall->getJointMap().size(), joints);
    // The scene's own list must shrink too: a broken joint is released, not just forgotten by the
    // wall.
    EXPECT_LT(context->getScene()->getJoints().size(), joints);
    EXPECT_TRUE(wall->getDestructionGeometry().isBroken());
}

} // namespace
