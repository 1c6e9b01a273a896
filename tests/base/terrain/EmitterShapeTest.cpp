// Emitter shapes: destruction records with their weights, spreading, expiry and registration
// on a breakable shape, which feeds them moving and deleted pieces; mesh emitters with their
// area shares, refused meshes, bad indices, missing normals and the emitter's own velocity.

#include "base/physics/DestructionGeometry.h"
#include "base/physics/DestructionShape.h"
#include "base/terrain/DestructionEmitterShape.h"
#include "base/terrain/IndexedTriangleSetEmitterShape.h"
#include "ParticleFixtures.h"
#include "support/DestructionFixtures.h"
#include "support/RecordingLogSink.h"

#include <cmath>

namespace {

ParticleSystemDesc destructionDesc(u32 flags) {
    ParticleSystemDesc desc;
    desc.name = "dust";
    desc.destructionEmissionFlags = flags;
    return desc;
}

// A seed whose first number starts the visit at the second half of the triangles.
u32 seedStartingInSecondHalf() {
    // Tries seeds on a generator of its own, so the shared one keeps its place in the sequence.
    for (u32 seed = 1;; ++seed) {
        RandomGenerator probe(seed);
        if (probe.next() >= 16384) return seed;
    }
}

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

// The offset goes in elements 12 to 14, the last group of four in the matrix.
Matrix4 translation(const Vector3& t) {
    Matrix4 m = identity();
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    return m;
}

// A breakable wall of two unit boxes side by side, centred at (0, 0.5, 0) and (1, 0.5, 0),
// out of physics.
std::unique_ptr<DestructionShape> makeWall() {
    BoxFracture fracture(boxRow(2));
    return std::make_unique<DestructionShape>(
        "wall", new DestructionGeometry("wall", fracture.build()));
}

// What the breakable shape hands its break emitters when a joint anchored at p breaks.
void breakJointAt(DestructionEmitterShape& emitter, const Vector3& p) {
    // An equilateral triangle in the horizontal plane with p at its centre and each corner 0.2
    // away: sqrt(0.1² + 0.1732²) = 0.2. The order of the corners makes its normal point up.
    emitter.addBreakTriangle({p.x - 0.1f, p.y, p.z - 0.1732050f},
                             {p.x - 0.1f, p.y, p.z + 0.1732050f}, {p.x + 0.2f, p.y, p.z});
}

// The cast is not checked, so use this only on a system made over a breakable shape; the
// registration test verifies the type for each set of flags.
DestructionEmitterShape& destructionEmitter(ParticleSystem& system) {
    return *static_cast<DestructionEmitterShape*>(system.getEmitter());
}

} // namespace

using EmitterShapeTest = ParticleFixture;

TEST_F(EmitterShapeTest, DestructionEmitterRegistersByItsFlagsForItsLifetime) {
    struct Case {
        u32 flags;
        size_t breaks, collisions, chunkDeletes;
    };
    // Bit 1 registers for breaks, 2 for collisions and 4 for deleted chunks. With no bit set the
    // system still gets a destruction emitter, but it stands in none of the lists.
    const Case cases[] = {{1, 1, 0, 0}, {2, 0, 1, 0}, {4, 0, 0, 1}, {7, 1, 1, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::unique_ptr<DestructionShape> wall = makeWall();
        ParticleSystem& system = makeSystem(destructionDesc(c.flags), wall.get());
        ASSERT_NE(dynamic_cast<DestructionEmitterShape*>(system.getEmitter()), nullptr);
        EXPECT_EQ(wall->getBreakEmitters().size(), c.breaks);
        EXPECT_EQ(wall->getCollisionEmitters().size(), c.collisions);
        EXPECT_EQ(wall->getChunkDeleteEmitters().size(), c.chunkDeletes);
        // Dropping the emitter shape must take the emitter out of all three lists while the wall
        // is still alive, or the wall would keep pointers to an emitter that is gone.
        system.createEmitterShape(nullptr);
        EXPECT_TRUE(wall->getBreakEmitters().empty());
        EXPECT_TRUE(wall->getCollisionEmitters().empty());
        EXPECT_TRUE(wall->getChunkDeleteEmitters().empty());
    }
}

TEST_F(EmitterShapeTest, DeletingTheBreakableShapeDropsItsEmitter) {
    std::unique_ptr<DestructionShape> wall = makeWall();
    ParticleSystem& system = makeSystem(destructionDesc(7), wall.get());
    // Here the wall goes first and the system lives on, so its pointers to the emitter and to the
    // shape must both become null.
    wall.reset();
    EXPECT_EQ(system.getEmitter(), nullptr);
    EXPECT_EQ(system.getEmitterShape(), nullptr);
}

TEST_F(EmitterShapeTest, BreakTriangleRecordAndWeights) {
    const std::unique_ptr<DestructionShape> wall = makeWall();
    ParticleSystem& system = makeSystem(destructionDesc(1), wall.get());
    DestructionEmitterShape& emitter = destructionEmitter(system);
    // No records means no weight, unlike a single record, which already counts as 1.
    EXPECT_EQ(emitter.getEmitWeight(), 0.0f);
    breakJointAt(emitter, {1.0f, 2.0f, 3.0f});
    ASSERT_EQ(emitter.getTriangles().size(), 1u);
    const EmitTriangle& record = emitter.getTriangles()[0];
    // The joint is at x = 1, so the third point lies at 1.2; corner 1 is then the first point
    // passed in.
    EXPECT_FLOAT_EQ(record.corners[0].x, 1.2f); // corner 0 is the third point
    EXPECT_FLOAT_EQ(record.corners[1].z, 3.0f - 0.1732050f);
    EXPECT_EQ(record.normal.x, 0.0f);
    EXPECT_NEAR(record.normal.y, 1.0f, 1e-6f);
    EXPECT_EQ(record.normal.z, 0.0f);
    EXPECT_FLOAT_EQ(record.expiryTime, 1000.0f);
    // Half the number of records, but at least 1 once there is one: 1 record gives 1 rather than
    // 0.5, and 3 give 1.5.
    const f32 weights[] = {1.0f, 1.0f, 1.5f, 2.0f};
    for (u32 n = 1; n <= 4; ++n) {
        // The first record was added above, so the first pass only checks.
        if (n > 1) breakJointAt(emitter, {0.0f, 0.0f, 0.0f});
        EXPECT_EQ(emitter.getEmitWeight(), weights[n - 1]) << n;
    }
    frame(system, 30); // weight 2: six particles
    EXPECT_EQ(system.getParticles().size(), 6u);
}

TEST_F(EmitterShapeTest, CountSpreadsOverRecordsByTargets) {
    const std::unique_ptr<DestructionShape> wall = makeWall();
    ParticleSystem& system = makeSystem(destructionDesc(2), wall.get());
    DestructionEmitterShape& emitter = destructionEmitter(system);
    for (u32 r = 0; r < 5; ++r)
        emitter.addCollisionPoint({10.0f * static_cast<f32>(r), 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    emitter.emit(system, 3, identity()); // seed 1: the visit starts at record 0
    u32 perRecord[5] = {};
    for (const Particle& p : system.getParticles())
        ++perRecord[static_cast<u32>(std::lround(p.position.x / 10.0f))];
    // Targets 0, 1, 1, 2, and the last record the remaining 1.
    const u32 expected[5] = {0, 1, 0, 1, 1};
    for (u32 r = 0; r < 5; ++r) EXPECT_EQ(perRecord[r], expected[r]) << r;
    EXPECT_EQ(emitter.getTriangles().size(), 5u); // records stay
}

TEST_F(EmitterShapeTest, RecordExpiringNowIsRemovedAtTheStep) {
    // A record made at the start with a lifespan of 30 expires exactly at the step to 30 and must
    // go; half a millisecond more keeps it.
    for (const f32 lifespan : {30.0f, 30.5f}) {
        ParticleSystemDesc desc = destructionDesc(1);
        desc.emitTrianglesLifespan = lifespan;
        const std::unique_ptr<DestructionShape> wall = makeWall();
        ParticleSystem& system = makeSystem(desc, wall.get());
        breakJointAt(destructionEmitter(system), {0.0f, 0.0f, 0.0f});
        system.addSimulationTime(30);
        EXPECT_EQ(destructionEmitter(system).getTriangles().size(), lifespan == 30.0f ? 0u : 1u)
            << lifespan;
        // Takes the emitter off the wall before this pass deletes the wall; the system itself
        // stays with the fixture.
        system.createEmitterShape(nullptr);
    }
}

// The breakable shape feeds its collision emitters a point at the centre of every piece that
// moves past the tolerances, along its velocity, and its chunk-delete emitters a point
// pointing up for each such piece when the pieces are released; pieces at rest give none.
TEST_F(EmitterShapeTest, BreakableShapeFeedsMovingAndDeletedPieces) {
    struct Case {
        const char* what;
        Vector3 shift; // of piece 1, centred at (0, 0.5, 0)
        size_t points;
    };
    // The first shift of 0.04 stays within the tolerances and gives no point; the second, 2 along
    // z and 0.3 down, is well past them.
    const Case cases[] = {
        {"a piece at rest", {0.0f, 0.04f, 0.0f}, 0},
        {"a piece that broke away", {0.0f, -0.3f, 2.0f}, 1},
    };
    // Longer than 1 on purpose: a normalised copy would have y near -0.97, so the check for -2
    // below tells the two apart.
    const Vector3 velocity{0.5f, -2.0f, 0.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<DestructionShape> wall = makeWall();
        ParticleSystem& collisions = makeSystem(destructionDesc(2), wall.get());
        // Moves the first system out of the fixture so that making the second does not replace it;
        // both must listen to the same wall. Declared after the wall, it is also destroyed before
        // it.
        const std::unique_ptr<BkShape> collisionOwner = std::move(owner);
        ParticleSystem& deletions = makeSystem(destructionDesc(4), wall.get());
        wall->onActorMoved(1, translation(c.shift), 1, &velocity);
        wall->update(16.0f);
        const auto& moved = destructionEmitter(collisions).getTriangles();
        ASSERT_EQ(moved.size(), c.points);
        // A moving piece feeds the collision emitter alone; the chunk-delete emitter gets nothing
        // until the pieces are released.
        EXPECT_TRUE(destructionEmitter(deletions).getTriangles().empty());
        for (const EmitTriangle& point : moved) {
            // A point is stored as a triangle whose three corners coincide. The shift is added to
            // the centre of the piece, so the second case expects y = 0.5 - 0.3 = 0.2.
            for (const Vector3& corner : point.corners) {
                EXPECT_FLOAT_EQ(corner.x, c.shift.x);
                EXPECT_FLOAT_EQ(corner.y, 0.5f + c.shift.y);
                EXPECT_FLOAT_EQ(corner.z, c.shift.z);
            }
            EXPECT_EQ(point.normal.y, velocity.y); // the velocity as it is
        }
        // The piece at rest must give no point here either, so the same count is expected as for
        // the collisions.
        wall->releasePieces();
        const auto& deleted = destructionEmitter(deletions).getTriangles();
        ASSERT_EQ(deleted.size(), c.points);
        for (const EmitTriangle& point : deleted) {
            EXPECT_FLOAT_EQ(point.corners[0].z, c.shift.z);
            EXPECT_EQ(point.normal.y, 1.0f);
        }
    }
}

TEST_F(EmitterShapeTest, MeshTrianglesShareByArea) {
    // Areas 1 (near x = 0) and 3 (near x = 10).
    std::unique_ptr<BkShape> mesh(makeMeshShape(
        "mesh", makeTriangles({{0, 0, 0}, {0, 0, 1}, {2, 0, 0}, {10, 0, 0}, {10, 0, 2}, {13, 0, 0}},
                              true)));
    // One seed starts the visit in each half of the triangles; the shares must not depend on where
    // it starts.
    const u32 seeds[] = {1, seedStartingInSecondHalf()};
    for (const u32 seed : seeds) {
        SCOPED_TRACE(seed);
        ParticleSystem& system = makeSystem(destructionDesc(0), mesh.get());
        auto& emitter = *static_cast<IndexedTriangleSetEmitterShape*>(system.getEmitter());
        EXPECT_FLOAT_EQ(emitter.getTotalArea(), 4.0f);
        // Seeded right before emitting, so numbers drawn while the system was made do not shift
        // the start.
        RandomGenerator::getInstance().seed(seed);
        emitter.emit(system, 4, identity());
        u32 small = 0, large = 0;
        // The small triangle ends at x = 2 and the large one begins at 10, so 5 separates them.
        // Four particles over a total area of 4 give one for each unit of area.
        for (const Particle& p : system.getParticles()) ++(p.position.x < 5.0f ? small : large);
        EXPECT_EQ(small, 1u);
        EXPECT_EQ(large, 3u);
    }
}

TEST_F(EmitterShapeTest, MeshEmitterLeavesOutWhatItCannotUse) {
    struct Case {
        const char* what;
        IndexedTriangleSet* mesh;
        // A null pointer leaves the log unchecked, while an empty string requires that nothing was
        // logged.
        const char* error;
        size_t particles;
        f32 normalY; // of the particles' start direction
    };
    // One vertex more than 16-bit indices can address, which is 65536.
    IndexedTriangleSet* const wide = makeTriangles(std::vector<Vector3>(65537, {0, 0, 0}), true);
    IndexedTriangleSet* const badIndex =
        makeTriangles({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, true);
    // Index 4 belongs to the second triangle, so the first stays usable and still yields all three
    // particles.
    badIndex->setIndex(4, 99); // refused by the geometry; the emitter skips the triangle
    const Case cases[] = {
        {"more than 65536 vertices",
         wide,
         "Error: ParticleSystem does not support 32bit emitter meshes 'mesh'\n",
         0,
         0.0f},
        {"an index beyond the vertex count", badIndex, nullptr, 3, 1.0f},
        {"no normals: the face normal",
         makeTriangles({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}}, false),
         "",
         3,
         1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<BkShape> node(makeMeshShape("mesh", c.mesh));
        RecordingLogSink log;
        ParticleSystem& system = makeSystem(destructionDesc(0), node.get());
        if (c.error != nullptr) {
            EXPECT_EQ(log.joined(), c.error);
        }
        // Ten frames of 3 ms make 30 ms, enough for three particles where the mesh can be used.
        for (u32 i = 0; i < 10; ++i) frame(system, 3);
        EXPECT_EQ(system.getParticles().size(), c.particles);
        for (const Particle& p : system.getParticles()) {
            EXPECT_EQ(p.velocity.x, 0.0f);
            // Particles start along the normal at a speed of 0.001, so the y velocity shows which
            // normal was used. The refused mesh has no particles and never gets here.
            EXPECT_NEAR(p.velocity.y, 0.001f * c.normalY, 1e-9f);
            EXPECT_GE(p.position.x, 0.0f);
            EXPECT_LE(p.position.x, 1.0f);
        }
        // Destroys the system while this pass's node and log still exist; both end with the loop
        // body.
        owner.reset();
    }
}

TEST_F(EmitterShapeTest, EmitterVelocityIsSampledEveryHundredMilliseconds) {
    ParticleSystemDesc desc = destructionDesc(0);
    desc.emitterShapeVelocityScale = 2.0f;
    ParticleSystem& system = makeSystem(desc, emitterNode.get());
    system.update(50);
    emitterNode->setTranslation({1.0f, 0.0f, 0.0f});
    // The time since the start must exceed 100, not just reach it, so the move is not seen yet.
    system.update(50); // exactly 100: not yet
    EXPECT_EQ(system.getEmitterVelocity().x, 0.0f);
    system.update(1);
    // One unit over the 100 ms interval, times the scale of 2, is 0.02; dividing by the 101 ms
    // that have passed would give about 0.0198.
    EXPECT_FLOAT_EQ(system.getEmitterVelocity().x, 0.02f);
    frame(system, 30);
    ASSERT_EQ(system.getParticles().size(), 3u);
    // New particles take over the emitter's scaled velocity along x, where their own start
    // direction adds nothing.
    for (const Particle& p : system.getParticles()) EXPECT_FLOAT_EQ(p.velocity.x, 0.02f);
}
