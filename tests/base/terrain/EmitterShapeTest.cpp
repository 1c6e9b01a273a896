// Emitter shapes: destruction records with their weights, spreading, expiry and registration
// on a breakable shape; mesh emitters with their area shares, refused meshes, bad indices,
// missing normals and the emitter's own velocity.

#include "base/terrain/DestructionEmitterShape.h"
#include "base/terrain/IndexedTriangleSetEmitterShape.h"
#include "ParticleFixtures.h"
#include "support/RecordingLogSink.h"
#include "support/StandInDestructionShape.h"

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

} // namespace

using EmitterShapeTest = ParticleFixture;

TEST_F(EmitterShapeTest, DestructionEmitterRegistersByItsFlagsForItsLifetime) {
    struct Case {
        u32 flags;
        size_t breaks, collisions, chunkDeletes;
    };
    const Case cases[] = {{1, 1, 0, 0}, {2, 0, 1, 0}, {4, 0, 0, 1}, {7, 1, 1, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        StandInDestructionShape breakable("wall");
        ParticleSystem& system = makeSystem(destructionDesc(c.flags), &breakable);
        ASSERT_NE(dynamic_cast<DestructionEmitterShape*>(system.getEmitter()), nullptr);
        EXPECT_EQ(breakable.breakEmitters.size(), c.breaks);
        EXPECT_EQ(breakable.collisionEmitters.size(), c.collisions);
        EXPECT_EQ(breakable.chunkDeleteEmitters.size(), c.chunkDeletes);
        system.createEmitterShape(nullptr);
        EXPECT_TRUE(breakable.breakEmitters.empty());
        EXPECT_TRUE(breakable.collisionEmitters.empty());
        EXPECT_TRUE(breakable.chunkDeleteEmitters.empty());
    }
}

TEST_F(EmitterShapeTest, DeletingTheBreakableShapeDropsItsEmitter) {
    auto* const breakable = new StandInDestructionShape("wall");
    ParticleSystem& system = makeSystem(destructionDesc(1), breakable);
    delete breakable;
    EXPECT_EQ(system.getEmitter(), nullptr);
    EXPECT_EQ(system.getEmitterShape(), nullptr);
}

TEST_F(EmitterShapeTest, BreakTriangleRecordAndWeights) {
    StandInDestructionShape breakable("wall");
    ParticleSystem& system = makeSystem(destructionDesc(1), &breakable);
    auto& emitter = *static_cast<DestructionEmitterShape*>(system.getEmitter());
    EXPECT_EQ(emitter.getEmitWeight(), 0.0f);
    breakable.breakJoint({1.0f, 2.0f, 3.0f});
    ASSERT_EQ(emitter.getTriangles().size(), 1u);
    const EmitTriangle& record = emitter.getTriangles()[0];
    EXPECT_FLOAT_EQ(record.corners[0].x, 1.2f); // corner 0 is the third point
    EXPECT_FLOAT_EQ(record.corners[1].z, 3.0f - 0.1732050f);
    EXPECT_EQ(record.normal.x, 0.0f);
    EXPECT_NEAR(record.normal.y, 1.0f, 1e-6f);
    EXPECT_EQ(record.normal.z, 0.0f);
    EXPECT_FLOAT_EQ(record.expiryTime, 1000.0f);
    const f32 weights[] = {1.0f, 1.0f, 1.5f, 2.0f};
    for (u32 n = 1; n <= 4; ++n) {
        if (n > 1) breakable.breakJoint({0.0f, 0.0f, 0.0f});
        EXPECT_EQ(emitter.getEmitWeight(), weights[n - 1]) << n;
    }
    frame(system, 30); // weight 2: six particles
    EXPECT_EQ(system.getParticles().size(), 6u);
}

TEST_F(EmitterShapeTest, CountSpreadsOverRecordsByTargets) {
    StandInDestructionShape breakable("wall");
    ParticleSystem& system = makeSystem(destructionDesc(2), &breakable);
    auto& emitter = *static_cast<DestructionEmitterShape*>(system.getEmitter());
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
    for (const f32 lifespan : {30.0f, 30.5f}) {
        ParticleSystemDesc desc = destructionDesc(1);
        desc.emitTrianglesLifespan = lifespan;
        StandInDestructionShape breakable("wall");
        ParticleSystem& system = makeSystem(desc, &breakable);
        breakable.breakJoint({0.0f, 0.0f, 0.0f});
        system.addSimulationTime(30);
        const auto& emitter = *static_cast<DestructionEmitterShape*>(system.getEmitter());
        EXPECT_EQ(emitter.getTriangles().size(), lifespan == 30.0f ? 0u : 1u) << lifespan;
        system.createEmitterShape(nullptr);
    }
}

TEST_F(EmitterShapeTest, MeshTrianglesShareByArea) {
    // Areas 1 (near x = 0) and 3 (near x = 10).
    std::unique_ptr<BkShape> mesh(makeMeshShape(
        "mesh", makeTriangles({{0, 0, 0}, {0, 0, 1}, {2, 0, 0}, {10, 0, 0}, {10, 0, 2}, {13, 0, 0}},
                              true)));
    const u32 seeds[] = {1, seedStartingInSecondHalf()};
    for (const u32 seed : seeds) {
        SCOPED_TRACE(seed);
        ParticleSystem& system = makeSystem(destructionDesc(0), mesh.get());
        auto& emitter = *static_cast<IndexedTriangleSetEmitterShape*>(system.getEmitter());
        EXPECT_FLOAT_EQ(emitter.getTotalArea(), 4.0f);
        RandomGenerator::getInstance().seed(seed);
        emitter.emit(system, 4, identity());
        u32 small = 0, large = 0;
        for (const Particle& p : system.getParticles()) ++(p.position.x < 5.0f ? small : large);
        EXPECT_EQ(small, 1u);
        EXPECT_EQ(large, 3u);
    }
}

TEST_F(EmitterShapeTest, MeshEmitterLeavesOutWhatItCannotUse) {
    struct Case {
        const char* what;
        IndexedTriangleSet* mesh;
        const char* error;
        size_t particles;
        f32 normalY; // of the particles' start direction
    };
    IndexedTriangleSet* const wide = makeTriangles(std::vector<Vector3>(65537, {0, 0, 0}), true);
    IndexedTriangleSet* const badIndex =
        makeTriangles({{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {1, 0, 1}}, true);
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
        for (u32 i = 0; i < 10; ++i) frame(system, 3);
        EXPECT_EQ(system.getParticles().size(), c.particles);
        for (const Particle& p : system.getParticles()) {
            EXPECT_EQ(p.velocity.x, 0.0f);
            EXPECT_NEAR(p.velocity.y, 0.001f * c.normalY, 1e-9f);
            EXPECT_GE(p.position.x, 0.0f);
            EXPECT_LE(p.position.x, 1.0f);
        }
        owner.reset();
    }
}

TEST_F(EmitterShapeTest, EmitterVelocityIsSampledEveryHundredMilliseconds) {
    ParticleSystemDesc desc = destructionDesc(0);
    desc.emitterShapeVelocityScale = 2.0f;
    ParticleSystem& system = makeSystem(desc, emitterNode.get());
    system.update(50);
    emitterNode->setTranslation({1.0f, 0.0f, 0.0f});
    system.update(50); // exactly 100: not yet
    EXPECT_EQ(system.getEmitterVelocity().x, 0.0f);
    system.update(1);
    EXPECT_FLOAT_EQ(system.getEmitterVelocity().x, 0.02f);
    frame(system, 30);
    ASSERT_EQ(system.getParticles().size(), 3u);
    for (const Particle& p : system.getParticles()) EXPECT_FLOAT_EQ(p.velocity.x, 0.02f);
}
