// Particle systems and precipitation on the null console device: ten systems of 10,000
// particles simulated and written as sprites every frame against a memcpy of the same vertex
// bytes into the same locked buffers; the depth sort of 10,000 particles against std::sort of
// the same 52-byte records by the same depths; 10,000 drops of rain against a memcpy of their
// vertex bytes.

#include "base/3d/IVertexBuffer.h"
#include "base/3d/null/NullConsoleDevice.h"
#include "base/render/CameraState.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/terrain/ParticleSystem.h"
#include "base/terrain/Precipitation.h"
#include "base/util/MatrixMath.h"
#include "base/util/Random.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr u32 SystemCount = 10;
constexpr u32 ParticlesPerSystem = 10000;
constexpr u32 DropCount = 10000;

// A flat square of two triangles, normals up.
BkShape* makeEmitter() {
    // Vertex data is allocated before the loop writes into positions and normals. Both arrays hold
    // three floats per vertex, so v = 2 fills positions[6..8] and sets normals[7], the y
    // component.
    auto* const set = new IndexedTriangleSet();
    set->allocateVertexData(4, VertexFormatNormal);
    const f32 corners[4][3] = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}};
    for (u32 v = 0; v < 4; ++v) {
        std::memcpy(&set->positions[3 * v], corners[v], sizeof corners[v]);
        set->normals[3 * v + 1] = 1.0f;
    }
    set->allocateIndices(6);
    // The two triangles share the edge 1-2 and wind the same way: (v1 - v0) × (v2 - v0) = (0,0,1)
    // × (1,0,0) = (0,1,0), which agrees with the normals set above.
    const u32 indices[6] = {0, 1, 2, 2, 1, 3};
    for (u32 i = 0; i < 6; ++i) set->setIndex(i, indices[i]);
    // One subset covers the whole mesh: 4 vertices from vertex 0 and 6 indices from index 0.
    set->subsets.push_back({0, 4, 0, 6});
    return new BkShape("emitter", new IndexedTriangleSetGeometry(nullptr, "emitter", set, 0,
                                                                 {0.0f, 0.0f, 0.0f}, 0.0f));
}

// A view down the z axis over the null console device, one rendered frame per call.
struct View {
    View() {
        device.init(false);
        // Identity matrices go with the axis vectors set below: right, up and forward are x, y and
        // z, so change them together.
        setIdentityMatrix4x4(world);
        setIdentityMatrix4x4(camera.cameraMatrix);
        setIdentityMatrix4x4(camera.viewMatrix);
        camera.right = {1.0f, 0.0f, 0.0f};
        camera.up = {0.0f, 1.0f, 0.0f};
        camera.forward = {0.0f, 0.0f, 1.0f};
        camera.setModelMatrix(&world);
    }
    // The stamp advances before the context is built, so no two calls on one view yield the same
    // frame. Systems that belong to one frame must share one returned context.
    RenderContext nextFrame() {
        ++state.frameStamp;
        return RenderContext(camera);
    }

    // Declaration order matters: state is given the address of device and camera is built from
    // state, so each must come after what it uses. The constructor body hands over the address of
    // world, by which time every member exists.
    NullConsoleDevice device;
    RenderState state{&device, nullptr};
    CameraState camera{state};
    Matrix4 world;
};

// Ten full systems, each holding 10,000 living particles that never die.
struct Systems {
    explicit Systems(View& view) {
        // Reseeding the shared generator before anything is created gives each benchmark that
        // builds this struct the same random sequence.
        RandomGenerator::getInstance().seed(1);
        ParticleSystemDesc desc;
        desc.maxCount = ParticlesPerSystem;
        desc.emissionRate = 100.0f;
        desc.lifespanInfinite = true;
        desc.speedRandom = 0.002f;
        desc.tangentSpeed = 0.5f;
        desc.force = {0.0f, -9.81f, 0.0f};
        desc.emitterShape = emitter.get();
        for (u32 i = 0; i < SystemCount; ++i) {
            systems.emplace_back(new ParticleSystem(desc, nullptr));
            systems.back()->streamIn(&view.device, nullptr, nullptr);
            // This is 120 units of simulation time, as much as four of the updates of 30 in
            // BM_ParticleFrames, spent here so that filling the systems stays out of the timed
            // loops.
            systems.back()->addSimulationTime(30.0f * 4);
        }
    }

    // Declared before systems because the description takes its raw pointer: it is built before
    // the constructor body runs and destroyed after the systems.
    std::unique_ptr<BkShape> emitter{makeEmitter()};
    std::vector<std::unique_ptr<ParticleSystem>> systems;
};

void BM_ParticleFrames(benchmark::State& state) {
    View view;
    Systems all(view);
    for (auto _ : state) {
        // One context serves all ten systems, so they update within the same frame.
        const RenderContext context = view.nextFrame();
        for (const auto& system : all.systems) system->updateForFrame(context, 30.0f);
    }
    // Counts 10 × 10,000 = 100,000 particles per iteration, which makes the reported rate
    // particles per second.
    state.SetItemsProcessed(state.iterations() * SystemCount * ParticlesPerSystem);
}
BENCHMARK(BM_ParticleFrames)->Unit(benchmark::kMillisecond);

// The same vertex bytes copied from a prepared buffer into each system's locked buffer.
void BM_ParticleVertexMemcpy(benchmark::State& state) {
    View view;
    Systems all(view);
    // Six vertices per particle make 60,000 vertices per system. Each locked buffer must hold at
    // least this many bytes, since the copy below uses the size of this vector and not that of the
    // buffer.
    const std::vector<u8> prepared(static_cast<size_t>(ParticlesPerSystem) * 6 *
                                   ParticleSystem::VertexSize, 0x5A);
    for (auto _ : state) {
        for (const auto& system : all.systems) {
            IVertexBuffer* const buffer = system->getVertexBuffer({});
            void* const out = buffer->lock(0, buffer->getSize(), LockDiscard);
            std::memcpy(out, prepared.data(), prepared.size());
            // Makes the pointer escape, so the compiler can't drop a copy whose result is never
            // read.
            benchmark::DoNotOptimize(out);
            buffer->unlock();
        }
    }
    state.SetItemsProcessed(state.iterations() * SystemCount * ParticlesPerSystem);
}
BENCHMARK(BM_ParticleVertexMemcpy)->Unit(benchmark::kMillisecond);

std::vector<Particle> shuffledParticles() {
    // The fixed seed gives both sort benchmarks the same input order.
    std::mt19937 random(7);
    std::uniform_real_distribution<f32> coordinate(-50.0f, 50.0f);
    std::vector<Particle> particles(ParticlesPerSystem);
    for (Particle& p : particles) {
        p = {};
        p.position = {coordinate(random), coordinate(random), coordinate(random)};
    }
    return particles;
}

// Unit length, as 0.36 + 0.64 = 1. A particle at (10, 5, 20) has depth 6 + 0 + 16 = 22.
constexpr Vector3 SortAxis{0.6f, 0.0f, 0.8f};

void BM_ParticleDepthSort(benchmark::State& state) {
    const std::vector<Particle> input = shuffledParticles();
    std::vector<Particle> particles;
    for (auto _ : state) {
        // Restores the shuffled order, since later iterations would otherwise sort sorted data.
        // The copy is timed, here and in the std::sort benchmark alike.
        particles = input;
        sortParticlesByDepth(particles, SortAxis);
        benchmark::DoNotOptimize(particles.data());
    }
    state.SetItemsProcessed(state.iterations() * ParticlesPerSystem);
}
BENCHMARK(BM_ParticleDepthSort)->Unit(benchmark::kMicrosecond);

void BM_StdSortParticleRecords(benchmark::State& state) {
    const std::vector<Particle> input = shuffledParticles();
    std::vector<Particle> particles;
    for (auto _ : state) {
        particles = input;
        // Depths are computed inside the timed loop because sortParticlesByDepth is also handed
        // only the axis.
        for (Particle& p : particles)
            p.depth = p.position.x * SortAxis.x + p.position.y * SortAxis.y +
                      p.position.z * SortAxis.z;
        // Sorts ascending by the stored depth and moves whole records; the order of equal depths
        // is unspecified.
        std::sort(particles.begin(), particles.end(),
                  [](const Particle& a, const Particle& b) { return a.depth < b.depth; });
        benchmark::DoNotOptimize(particles.data());
    }
    state.SetItemsProcessed(state.iterations() * ParticlesPerSystem);
}
BENCHMARK(BM_StdSortParticleRecords)->Unit(benchmark::kMicrosecond);

// The rain is streamed in on the view's device, so callers declare the view first and it outlives
// the rain. The single update with zero elapsed time keeps any first-update work out of the
// measured loops.
std::unique_ptr<Precipitation> makeRain(View& view) {
    RandomGenerator::getInstance().seed(1);
    PrecipitationDesc desc;
    desc.maxNumDrops = DropCount;
    desc.windVelocity = {0.001f, 0.0f, 0.0005f};
    desc.rotateWithCameraVelocity = true;
    auto rain = std::make_unique<Precipitation>(desc, nullptr);
    rain->streamIn(&view.device, nullptr, nullptr);
    rain->updateForFrame(view.nextFrame(), 0.0f);
    return rain;
}

void BM_PrecipitationFrame(benchmark::State& state) {
    View view;
    const std::unique_ptr<Precipitation> rain = makeRain(view);
    for (auto _ : state) rain->updateForFrame(view.nextFrame(), 16.0f);
    state.SetItemsProcessed(state.iterations() * DropCount);
}
BENCHMARK(BM_PrecipitationFrame)->Unit(benchmark::kMicrosecond);

void BM_PrecipitationVertexMemcpy(benchmark::State& state) {
    View view;
    const std::unique_ptr<Precipitation> rain = makeRain(view);
    // 10,000 drops of six vertices each make 60,000 vertices, and the rain's buffer must have room
    // for them all.
    const std::vector<u8> prepared(static_cast<size_t>(DropCount) * 6 * sizeof(PrecipitationVertex),
                                   0x5A);
    IVertexBuffer* const buffer = rain->getVertexBuffer({});
    for (auto _ : state) {
        void* const out = buffer->lock(0, buffer->getSize(), LockDiscard);
        std::memcpy(out, prepared.data(), prepared.size());
        benchmark::DoNotOptimize(out);
        buffer->unlock();
    }
    state.SetItemsProcessed(state.iterations() * DropCount);
}
BENCHMARK(BM_PrecipitationVertexMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace
