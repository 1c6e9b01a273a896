// Particle systems: fixed steps and time scale, emission and its limits, timers and the
// emitting switch, lifespans and fades, the sprite bytes on the recording device, depth
// sorting, running ahead, cloning and refused descriptions.

#include "base/app/EngineManager.h"
#include "base/core/UpdateableManager.h"
#include "ParticleFixtures.h"
#include "support/RecordingLogSink.h"

#include <algorithm>
#include <cmath>

namespace {

// Three particles per 30 ms step from the defaults (rate 0.1, weight 1).
ParticleSystemDesc emittingDesc() {
    ParticleSystemDesc desc;
    // The name is part of the expected log text in OutOfRangeMaxCountIsRefused and is compared
    // again after cloning.
    desc.name = "dust";
    return desc;
}

// A particle at rest at p, born at the system's time 0.
Particle particleAt(const Vector3& p) {
    // The values are positional, so they depend on the member order of Particle. The two 0.5 are
    // full sprite sizes, which makes a half width of 0.25 in the vertex tests.
    return {p, {0.0f, 0.0f, 0.0f}, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
}

} // namespace

using ParticleSystemTest = ParticleFixture;

TEST_F(ParticleSystemTest, FixedStepsOfThirtyMillisecondsScaledByTheTimeScale) {
    struct Case {
        const char* what;
        std::vector<f32> frames;
        f32 timeScale;
        f32 time;        // on the system's clock afterwards
        size_t particles; // three per step, times the time scale
    };
    // Time short of a step is carried to the next frame: 25 + 25 runs one step and keeps 20 ms,
    // and a third 25 makes 45, enough for one more with 15 left. With time scale 2, a 30 ms frame
    // moves the clock by 60 and yields six particles.
    const Case cases[] = {
        {"25 ms: no step", {25}, 1.0f, 0.0f, 0},
        {"25 + 25 ms: one step", {25, 25}, 1.0f, 30.0f, 3},
        {"three frames of 25 ms: two steps", {25, 25, 25}, 1.0f, 60.0f, 6},
        {"one frame of 90 ms: three steps", {90}, 1.0f, 90.0f, 9},
        {"time scale 2", {30}, 2.0f, 60.0f, 6},
        {"time scale 0.5", {60}, 0.5f, 30.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // makeSystem replaces the fixture's owner shape, so each case starts with a new system,
        // and a reference from an earlier round must not be used after this call.
        ParticleSystem& system = makeSystem(emittingDesc(), emitterNode.get());
        system.setTimeScale(c.timeScale);
        for (const f32 ms : c.frames) frame(system, ms);
        EXPECT_FLOAT_EQ(system.getTime(), c.time);
        EXPECT_EQ(system.getParticles().size(), c.particles);
    }
}

TEST_F(ParticleSystemTest, ASystemAdvancesOncePerRenderedFrame) {
    ParticleSystem& system = makeSystem(emittingDesc(), emitterNode.get());
    frame(system, 30);
    // The helper frame would raise frameStamp, so the second update is issued by hand with the
    // stamp unchanged. The clock must stay at 30 instead of reaching 60.
    camera.setModelMatrix(&owner->getWorldTransform());
    system.updateForFrame(RenderContext(camera), 30); // the same frame number: a shadow pass
    EXPECT_FLOAT_EQ(system.getTime(), 30.0f);
}

TEST_F(ParticleSystemTest, EmissionLimits) {
    struct Case {
        const char* what;
        i32 maxCount;
        f32 rate;
        u32 maxEmit;
        bool infinite;
        u32 steps;
        size_t alive;
        u32 emitted;
    };
    // Births per step are rate · 30. With maxCount 5 the batches are 3, 2 and 0. With rate 0.4 the
    // first batch of 12 passes maxEmit 10 whole, since the limit stops later batches and does not
    // cut one short. The last case is full in step 34 and then runs on far beyond the default
    // lifespan of 1000 ms, where dying particles would make room for new births.
    const Case cases[] = {
        {"rate 0.1: three per step", 1000, 0.1f, 0, false, 1, 3, 3},
        {"a full system emits nothing", 5, 0.1f, 0, false, 3, 5, 5},
        {"maxEmit 10, first batch 12: 12, then none", 1000, 0.4f, 10, false, 3, 12, 12},
        {"infinite lifespan stops at maxCount for good", 1000, 1.0f, 0, true, 200, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParticleSystemDesc desc = emittingDesc();
        desc.maxCount = c.maxCount;
        desc.emissionRate = c.rate;
        desc.maxEmit = c.maxEmit;
        desc.lifespanInfinite = c.infinite;
        ParticleSystem& system = makeSystem(desc, emitterNode.get());
        for (u32 i = 0; i < c.steps; ++i) frame(system, 30);
        EXPECT_EQ(system.getParticles().size(), c.alive);
        EXPECT_EQ(system.getEmittedCount(), c.emitted);
    }
}

TEST_F(ParticleSystemTest, AParticleAsOldAsItsLifespanSurvivesTheStep) {
    for (const f32 extra : {0.0f, 0.001f}) {
        ParticleSystem& system = makeSystem(emittingDesc(), nullptr);
        system.getParticles().push_back(particleAt({0, 0, 0}));
        // The step moves the clock to 30, so the particle's age becomes exactly 1000 + extra
        // against the default lifespan of 1000. Only an age above the lifespan removes it. There
        // is no emitter, so no birth can blur the count.
        system.getParticles().back().birthTime = 30.0f - 1000.0f - extra;
        system.addSimulationTime(30);
        EXPECT_EQ(system.getParticles().size(), extra == 0.0f ? 1u : 0u) << extra;
    }
}

TEST_F(ParticleSystemTest, StartTimerRunsOnlyWhileTheShapeIsVisible) {
    ParticleSystemDesc desc = emittingDesc();
    desc.emitStartTime = 500;
    ParticleSystem& system = makeSystem(desc, emitterNode.get());
    EXPECT_TRUE(system.isUpdateRegistered()); // the owner shape is visible
    owner->setVisibility(false);
    EXPECT_FALSE(system.isUpdateRegistered());
    // While the shape is hidden the system is not registered, so these 600 ms must not reach its
    // start timer, which stays at 500.
    UpdateableManager::getInstance().update(600);
    EXPECT_FLOAT_EQ(system.getStartTimer(), 500.0f);
    owner->setVisibility(true);
    // 499 of the 500 ms leave the timer just short, and the next frame emits nothing. One more
    // millisecond releases the usual three particles.
    UpdateableManager::getInstance().update(499);
    frame(system, 30);
    EXPECT_TRUE(system.getParticles().empty());
    UpdateableManager::getInstance().update(1);
    frame(system, 30);
    EXPECT_EQ(system.getParticles().size(), 3u);
}

TEST_F(ParticleSystemTest, ClearingTheEmittingFlagStopsAfterTheStopTime) {
    struct Case {
        f32 stopTime;
        bool resetStopTimer;
        f32 elapsed; // frame time since the flag was cleared
        bool emits;
    };
    const Case cases[] = {
        {0, false, 0, false},
        {2000, false, 0, false}, // the stop timer has run out while emitting
        {2000, true, 0, true},
        {2000, true, 1999, true},
        {2000, true, 2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsed);
        ParticleSystemDesc desc = emittingDesc();
        desc.emitStopTime = c.stopTime;
        ParticleSystem& system = makeSystem(desc, emitterNode.get());
        // 3000 ms run the stop timer of 2000 down while the system still emits. Clearing the flag
        // then stops emission at once unless resetStopTimer starts the delay again; after that,
        // 1999 ms still emit and 2000 do not.
        system.update(3000);
        system.setEmitting(false);
        if (c.resetStopTimer) system.resetStopTimer();
        system.update(c.elapsed);
        frame(system, 30);
        EXPECT_EQ(system.getParticles().size(), c.emits ? 3u : 0u);
        // Setting the flag again resumes emission in the very next frame. Particles born before
        // live on, which gives 6 where the earlier frame had emitted and 3 where it had not.
        system.setEmitting(true);
        frame(system, 30);
        EXPECT_EQ(system.getParticles().size(), c.emits ? 6u : 3u);
    }
}

TEST_F(ParticleSystemTest, MotionFollowsTheClosedFormOfItsIntegrationOrder) {
    ParticleSystemDesc desc = emittingDesc();
    desc.force = {0.0f, -981.0f, 35.0f};
    ParticleSystem& system = makeSystem(desc, nullptr);
    const Vector3 start{1.0f, 2.0f, 3.0f}, v0{0.01f, 0.02f, -0.005f};
    system.getParticles().push_back(particleAt(start));
    system.getParticles().back().velocity = v0;
    system.getParticles().back().birthTime = 0.0f;
    // The 40 steps last 1200 ms, longer than the default lifespan of 1000, so the particle would
    // be gone before its position could be compared.
    system.setLifespan(1e9f, false);
    const u32 n = 40;
    for (u32 i = 0; i < n; ++i) frame(system, 30);
    // Position first, then velocity: p_n = p_0 + n·v_0·dt + g·dt²·n(n−1)/2.
    const f64 dt = 30.0, steps = n, pairs = steps * (steps - 1) / 2;
    // Forces are divided by 100000 to become an acceleration per square millisecond. For y this
    // gives 2 + 40 · 0.02 · 30 - 0.00981 · 900 · 780, about -6860.62, where 780 = 40 · 39 / 2
    // because a new velocity takes effect one step late.
    const f64 g[3] = {0.0, -981.0 / 100000.0, 35.0 / 100000.0};
    const f64 p0[3] = {start.x, start.y, start.z}, v[3] = {v0.x, v0.y, v0.z};
    const Vector3& p = system.getParticles().front().position;
    const f32 got[3] = {p.x, p.y, p.z};
    for (u32 k = 0; k < 3; ++k) {
        const f64 expected = p0[k] + steps * v[k] * dt + g[k] * dt * dt * pairs;
        // The tolerance grows with the expected value, as the float position collects rounding
        // over the steps, but never drops below 1e-5 for values near 0.
        EXPECT_NEAR(got[k], expected, 1e-5 * std::max(1.0, std::fabs(expected))) << k;
    }
}

TEST_F(ParticleSystemTest, ExtraSimulationTimeRunsInStepsOfThirty) {
    struct Case {
        f32 ms;
        f32 height; // of a particle at rest at the origin under gravity -100000 (g' = -1)
    };
    // 75: steps 30, 30, 15 give 0 + 30·30 + 60·15; 30: one step, which moves nothing yet.
    const Case cases[] = {{75, -1800.0f}, {30, 0.0f}, {0, 0.0f}, {-10, 0.0f}, {NAN, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        ParticleSystemDesc desc = emittingDesc();
        desc.force = {0.0f, -100000.0f, 0.0f};
        desc.lifespan = 1e6f;
        ParticleSystem& system = makeSystem(desc, nullptr);
        system.getParticles().push_back(particleAt({0, 0, 0}));
        system.setTimeScale(3.0f); // not applied to extra time
        system.addSimulationTime(c.ms);
        EXPECT_FLOAT_EQ(system.getParticles().front().position.y, c.height);
        // A comparison with NAN is false, so zero, negative and NAN times all expect a clock that
        // has not moved.
        EXPECT_FLOAT_EQ(system.getTime(), c.ms > 0 ? c.ms : 0.0f);
    }
}

TEST_F(ParticleSystemTest, SetLifespanScalesOrKeepsTheFades) {
    struct Case {
        bool keepFadeOutLength;
        f32 fadeInEnd;
        f32 fadeOutStart;
    };
    // The defaults fade in until 200 and out from 800 of 1000 ms. Doubling the lifespan scales
    // both to 400 and 1600. With the flag set, the fade-in end stays at 200 and the fade-out keeps
    // its length of 200, so it starts at 2000 - 200 = 1800.
    const Case cases[] = {{false, 400.0f, 1600.0f}, {true, 200.0f, 1800.0f}};
    for (const Case& c : cases) {
        ParticleSystem& system = makeSystem(emittingDesc(), nullptr);
        system.setLifespan(2000, c.keepFadeOutLength);
        EXPECT_FLOAT_EQ(system.getLifespan(), 2000.0f);
        EXPECT_FLOAT_EQ(system.getFadeInEnd(), c.fadeInEnd);
        EXPECT_FLOAT_EQ(system.getFadeOutStart(), c.fadeOutStart);
    }
}

TEST_F(ParticleSystemTest, OpacityByteOfTheFades) {
    struct Case {
        const char* what;
        f32 blendInFactor;
        f32 blendOutFactor;
        bool infinite;
        f32 age;
        u8 opacity;
    };
    // Full opacity is 0.35 · 255 = 89.25, cut to 89. Age 100 is half of the 200 ms fade-in and age
    // 900 is half way from 800 to 1000, so both give 44.625, cut to 44.
    const Case cases[] = {
        {"full opacity of blendFactor 0.35", 0.2f, 0.8f, false, 500, 89},
        {"age 0 fades in from 0", 0.2f, 0.8f, false, 0, 0},
        {"half way through the fade-in", 0.2f, 0.8f, false, 100, 44},
        {"half way through the fade-out", 0.2f, 0.8f, false, 900, 44},
        {"no fade-in: full at birth", 0.0f, 0.8f, false, 0, 89},
        {"fade-out starting at the lifespan", 0.2f, 1.0f, false, 1000, 89},
        {"infinite lifespan past its end stays faded out", 0.2f, 0.8f, true, 5000, 0},
        {"infinite lifespan, no fade-out length", 0.2f, 1.0f, true, 1500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ParticleSystemDesc desc = emittingDesc();
        desc.blendInFactor = c.blendInFactor;
        desc.blendOutFactor = c.blendOutFactor;
        desc.lifespanInfinite = c.infinite;
        ParticleSystem& system = makeSystem(desc, nullptr);
        // The clock runs first and the particle joins afterwards with birth time 0, so its age
        // equals the clock and no step can move or remove it beforehand.
        system.addSimulationTime(c.age);
        system.getParticles().push_back(particleAt({0, 0, 0}));
        // A frame of 0 ms runs no step but still writes the vertices, which the byte tests rely
        // on.
        frame(system, 0);
        const std::vector<u8>& bytes = vertexBytes(system);
        // A particle has six vertices that share one colour. Opacity sits in the top byte of the
        // word at offset 20, and the comparison also requires the lower three bytes to be zero.
        for (u32 v = 0; v < 6; ++v)
            EXPECT_EQ(readAt<u32>(bytes, v * ParticleSystem::VertexSize + 20),
                      u32{c.opacity} << 24);
    }
}

TEST_F(ParticleSystemTest, AtlasVariantsAreStoredAsEighthsOfTheShortRange) {
    ParticleSystemDesc desc = emittingDesc();
    desc.textureAtlasSize = 4;
    ParticleSystem& system = makeSystem(desc, nullptr);
    for (u32 k = 0; k < 4; ++k) {
        system.getParticles().push_back(particleAt({0, 0, 0}));
        system.getParticles().back().atlasOffset = static_cast<f32>(k) / 4.0f;
    }
    frame(system, 0);
    const std::vector<u8>& bytes = vertexBytes(system);
    // The factor is 32767.5 / 8, so u = 1/4 gives 1023.98, cut to 1023. Four variants need five
    // borders, because the right edge of variant k is the left edge of variant k + 1.
    const i16 stored[5] = {0, 1023, 2047, 3071, 4095}; // trunc(u × 4095.9375)
    for (u32 k = 0; k < 4; ++k) {
        const size_t a = (6 * k) * ParticleSystem::VertexSize; // corner A: u1
        const size_t b = (6 * k + 1) * ParticleSystem::VertexSize; // corner B: u0
        EXPECT_EQ(readAt<i16>(bytes, a + 24), stored[k + 1]) << k;
        EXPECT_EQ(readAt<i16>(bytes, b + 24), stored[k]) << k;
    }
}

// A sprite turned by a quarter turn: its width lies along the camera's up axis and its height
// along the camera's left, with and without tangents in the vertex.
TEST_F(ParticleSystemTest, TurnedSpritesSwapTheirAxes) {
    for (const bool tangents : {false, true}) {
        SCOPED_TRACE(tangents);
        ParticleSystemDesc desc = emittingDesc();
        desc.randomInitRotation = true;
        desc.buildTangents = tangents;
        ParticleSystem& system = makeSystem(desc, nullptr);
        Particle turned = particleAt({1.0f, 2.0f, 3.0f});
        turned.rotation = 1.5707964f;
        turned.scaleX = 2.0f; // half width 1, half height 0.25
        // An unturned particle goes first, so the checks below also show that the rotation is
        // applied per particle. They start at vertex 6 to skip it.
        system.getParticles().push_back(particleAt({0.0f, 0.0f, 0.0f}));
        system.getParticles().push_back(turned);
        frame(system, 0);
        const std::vector<u8>& bytes = vertexBytes(system);
        // The stride depends on buildTangents. With the wrong one, each read after the first
        // vertex would land inside another attribute.
        const u32 size = tangents ? ParticleSystem::TangentVertexSize : ParticleSystem::VertexSize;
        // Corners A, B, D, B, C, D of the second particle: A = p + R + U with R = (0, 1, 0)
        // and U = (-0.25, 0, 0).
        const f32 expected[6][2] = {{0.75f, 3.0f}, {0.75f, 1.0f}, {1.25f, 3.0f},
                                    {0.75f, 1.0f}, {1.25f, 1.0f}, {1.25f, 3.0f}};
        for (u32 i = 0; i < 6; ++i) {
            const size_t at = (6 + i) * size;
            EXPECT_NEAR(readAt<f32>(bytes, at), expected[i][0], 1e-6f) << i;
            EXPECT_NEAR(readAt<f32>(bytes, at + 4), expected[i][1], 1e-6f) << i;
            // Both sprite axes lie in the x-y plane for this camera, so turning the sprite leaves
            // z untouched and it can be compared exactly.
            EXPECT_EQ(readAt<f32>(bytes, at + 8), 3.0f) << i;
        }
        owner.reset();
    }
}

// One frame of two particles with tangents, against the vertex layout worked out by hand:
// the camera looks down z, so the sprite axes are x and y and the corner normals
// (±k, ±k, k) with k = 1/√3.
TEST_F(ParticleSystemTest, SpriteBytesOfOneFrame) {
    ParticleSystemDesc desc = emittingDesc();
    desc.buildTangents = true;
    desc.textureAtlasSize = 2;
    ParticleSystem& system = makeSystem(desc, nullptr);
    // Both particles are born at time 0, so their age is 500, between the fades at 200 and 800.
    // That is why the colour below is the full opacity 89.
    system.addSimulationTime(500);
    system.getParticles().push_back(particleAt({1.0f, 2.0f, 3.0f}));
    system.getParticles().push_back(particleAt({-4.0f, 0.5f, 0.0f}));
    system.getParticles().back().atlasOffset = 0.5f;
    system.getParticles().back().scaleX = 2.0f;
    frame(system, 0);
    const std::vector<u8>& bytes = vertexBytes(system);
    // The buffer is sized for the default maxCount of 1000 particles, with six vertices of 36
    // bytes each, although only two are alive.
    ASSERT_EQ(bytes.size(), 36u * 6 * 1000);
    const i16 k = 18918; // trunc(0.5773503 × 32767.5)
    struct Corner {
        f32 dx, dy;
        i16 nx, ny;
        i16 v;
    };
    const Corner corners[4] = {{1, 1, k, k, 4095}, {-1, 1, -k, k, 4095}, {-1, -1, -k, -k, 0},
                               {1, -1, k, -k, 0}};
    // Indices into corners A, B, C, D: the quad is split along B-D into the triangles A B D and B
    // C D, so B and D are written twice.
    const u32 order[6] = {0, 1, 3, 1, 2, 3};
    const Vector3 centres[2] = {{1.0f, 2.0f, 3.0f}, {-4.0f, 0.5f, 0.0f}};
    const f32 halfWidths[2] = {0.25f, 1.0f};
    // An atlas of two variants splits u at 0.5, stored as 2047.97 cut to 2047. The first particle
    // takes the left half and the second, with atlasOffset 0.5, the right.
    const i16 u0[2] = {0, 2047}, u1[2] = {2047, 4095};
    for (u32 p = 0; p < 2; ++p) {
        for (u32 i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "particle " << p << " vertex " << i);
            const Corner& c = corners[order[i]];
            const size_t at = (6 * p + i) * 36;
            EXPECT_EQ(readAt<f32>(bytes, at), centres[p].x + c.dx * halfWidths[p]);
            EXPECT_EQ(readAt<f32>(bytes, at + 4), centres[p].y + c.dy * 0.25f);
            EXPECT_EQ(readAt<f32>(bytes, at + 8), centres[p].z);
            EXPECT_EQ(readAt<i16>(bytes, at + 12), c.nx);
            EXPECT_EQ(readAt<i16>(bytes, at + 14), c.ny);
            EXPECT_EQ(readAt<i16>(bytes, at + 16), k);
            EXPECT_EQ(readAt<i16>(bytes, at + 18), 0);
            EXPECT_EQ(readAt<u32>(bytes, at + 20), 89u << 24);
            EXPECT_EQ(readAt<i16>(bytes, at + 24), c.dx > 0 ? u1[p] : u0[p]);
            EXPECT_EQ(readAt<i16>(bytes, at + 26), c.v);
            // The tangent: x made orthogonal to the corner normal, right-handed.
            const f32 n[3] = {c.nx / 32767.5f, c.ny / 32767.5f, k / 32767.5f};
            // This is x - n · (n · x), where n · x is just n[0]. Corner A gives (2/3, -1/3, -1/3)
            // before it is scaled to unit length.
            const f32 t[3] = {1.0f - n[0] * n[0], -n[0] * n[1], -n[0] * n[2]};
            const f32 length = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            for (u32 axis = 0; axis < 3; ++axis)
                EXPECT_NEAR(readAt<i16>(bytes, at + 28 + 2 * axis), t[axis] / length * 32767.5f,
                            2.0f);
            // The fourth component is the handedness +1, stored at the top of the short range.
            EXPECT_EQ(readAt<i16>(bytes, at + 34), 32767);
        }
    }
    // Drawn with six vertices per particle and counted in the frame's statistics.
    owner->getGeometry()->drawSubset({0.0f, 0, &camera});
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].count, 12u);
    // Sprites are drawn without indices, which is why shared corners are repeated in the buffer:
    // two particles make 12 vertices and 4 triangles.
    EXPECT_EQ(device.draws[0].state.indexBuffer, nullptr);
    EXPECT_EQ(renderState.statistics[StatRenderedTriangles], 4u);
    EXPECT_EQ(renderState.statistics[StatRenderedVertices], 12u);
}

TEST_F(ParticleSystemTest, DepthSortEqualsStdSortByTheSameDepths) {
    ParticleSystemDesc desc = emittingDesc();
    desc.depthSort = true;
    desc.maxCount = 500;
    desc.emissionRate = 10.0f;
    desc.speedRandom = 0.05f;
    desc.tangentSpeed = 1.0f;
    ParticleSystem& system = makeSystem(desc, emitterNode.get());
    // The tilted unit vector makes depth depend on both x and z, so sorting along a single axis
    // would fail.
    camera.forward = {0.6f, 0.0f, 0.8f};
    frame(system, 30);
    frame(system, 30);
    // The rate gives 300 births a step, capped at 500 in the second. The copy is taken before a
    // frame of 0 ms, which sorts again without moving anything, so both lists hold the same
    // positions.
    std::vector<Particle> expected = system.getParticles();
    ASSERT_EQ(expected.size(), 500u);
    frame(system, 0);
    for (Particle& p : expected) p.depth = p.position.x * 0.6f + p.position.z * 0.8f;
    std::sort(expected.begin(), expected.end(),
              [](const Particle& a, const Particle& b) { return a.depth < b.depth; });
    const std::vector<Particle>& sorted = system.getParticles();
    // Only depths are compared, since std::sort may leave particles of equal depth in either
    // order.
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i].depth, expected[i].depth) << i;
}

TEST_F(ParticleSystemTest, SwitchedOffSimulationFreezesAndStillDraws) {
    ParticleSystem& system = makeSystem(emittingDesc(), emitterNode.get());
    frame(system, 30);
    frame(system, 30);
    const std::vector<Particle> before = system.getParticles();
    // The switch belongs to a shared singleton and has to be set back before the first ASSERT,
    // because a failed ASSERT leaves the test early and later tests would run with frozen
    // particles.
    EngineManager::getInstance().particleSimulationEnabled = false;
    for (u32 i = 0; i < 3; ++i) {
        // Each pass gets its own frame number; otherwise the rule of one update per frame would
        // hold the system still even with the simulation switched on.
        ++renderState.frameStamp;
        camera.setModelMatrix(&owner->getWorldTransform());
        system.updateForFrame(RenderContext(camera));
    }
    EngineManager::getInstance().particleSimulationEnabled = true;
    ASSERT_EQ(system.getParticles().size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(system.getParticles()[i].position.y, before[i].position.y);
    system.drawSubset({0.0f, 0, &camera});
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].count, 6 * before.size());
}

TEST_F(ParticleSystemTest, AverageSpeedOfTheDefaults) {
    ParticleSystem& system = makeSystem(ParticleSystemDesc(), nullptr);
    // The defaults make the tangent speed 0, so starting both at -1 shows that the call really
    // writes them.
    f32 normal = -1.0f, tangent = -1.0f;
    system.getAverageSpeed(normal, tangent);
    EXPECT_FLOAT_EQ(normal, 0.001f);
    EXPECT_EQ(tangent, 0.0f);
}

TEST_F(ParticleSystemTest, CloneStartsEmptyOnTheSameEmitterNode) {
    ParticleSystemDesc desc = emittingDesc();
    desc.emissionRate = 10.0f;
    desc.maxCount = 500;
    ParticleSystem& system = makeSystem(desc, emitterNode.get());
    frame(system, 60);
    system.setEmitting(false);
    system.setTimeScale(4.0f);
    ASSERT_EQ(system.getParticles().size(), 500u);
    // The clone takes over the description, not the running state: no particles, and emitting
    // although the source was switched off. It shares the emitter node but has an emitter object
    // of its own, and the caller owns the returned system.
    std::unique_ptr<ParticleSystem> copy(system.clone(true));
    EXPECT_TRUE(copy->getParticles().empty());
    EXPECT_TRUE(copy->isEmitting());
    EXPECT_EQ(copy->getEmitterShape(), emitterNode.get());
    EXPECT_NE(copy->getEmitter(), system.getEmitter());
    EXPECT_EQ(copy->getMaxCount(), 500u);
    EXPECT_STREQ(copy->getName(), "dust");
    EXPECT_EQ(copy->getScriptClassId(), ParticleSystem::ScriptClassId);
}

TEST_F(ParticleSystemTest, OutOfRangeMaxCountIsRefused) {
    struct Case {
        i32 maxCount;
        const char* error;
    };
    const Case cases[] = {
        {-1, "Error: ParticleSystem 'dust' maxCount -1 is outside 0 to 100000\n"},
        {100001, "Error: ParticleSystem 'dust' maxCount 100001 is outside 0 to 100000\n"},
        {0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxCount);
        // The sink has to exist before makeSystem, which is where the error is logged.
        RecordingLogSink log;
        ParticleSystemDesc desc = emittingDesc();
        desc.maxCount = c.maxCount;
        ParticleSystem& system = makeSystem(desc, emitterNode.get());
        EXPECT_EQ(log.joined(), c.error);
        // A value outside the range ends up as 0 instead of being clamped to the nearest limit.
        // The system then has no vertex buffer, and ten steps of emission must still pass without
        // a particle. A plain 0 behaves the same but logs nothing.
        EXPECT_EQ(system.getMaxCount(), 0u);
        EXPECT_EQ(system.getVertexBuffer({}), nullptr);
        frame(system, 300);
        EXPECT_TRUE(system.getParticles().empty());
    }
}

TEST_F(ParticleSystemTest, DeletedEmitterNodeLeavesTheSystemWithoutEmitter) {
    ParticleSystem& system = makeSystem(emittingDesc(), emitterNode.get());
    frame(system, 30);
    emitterNode.reset();
    // Deleting the node has to clear both pointers in the system, or the next frame would emit
    // from freed memory. The emitted count therefore stays at the three births of the first frame.
    EXPECT_EQ(system.getEmitterShape(), nullptr);
    EXPECT_EQ(system.getEmitter(), nullptr);
    frame(system, 30);
    EXPECT_EQ(system.getEmittedCount(), 3u);
}
