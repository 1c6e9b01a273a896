// A frustum query over 100,000 filed spheres: the culling grid beside a scan of every object.
#include "base/geometry/BoundingSphere.h"
#include "base/geometry/CullingGrid2D.h"
#include "base/geometry/Frustum.h"
#include "base/util/ProjectionMath.h"
#include "base/util/VectorMath.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Measures how long it takes to collect the spheres that a camera's frustum touches, once through
// the grid and once by testing them one by one. Both benchmarks share one scene, built on first
// use, and write entity pointers into an array with room for every object. Each reports its last
// result as "visible", so the two counts can be compared.
constexpr u32 ObjectCount = 100000;

struct Scene {
    std::vector<CullingGrid2D::CullingEntity> entities;
    std::vector<BoundingSphere> spheres;
    CullingGrid2D grid;
    Frustum frustum;
    // The same point appears in the LOD context below and as the eye of the view matrix; the three
    // have to be changed together.
    Vector3 viewer{0.0f, 20.0f, 0.0f};
    LodSelectionContext lod{nullptr, 0, {0.0f, 20.0f, 0.0f}, 1.0f, 1};

    Scene() : entities(ObjectCount) {
        // The fixed seed gives the same scene on every run of one build.
        std::mt19937 random(7);
        std::uniform_real_distribution<f32> across(-1020.0f, 1020.0f);
        std::uniform_real_distribution<f32> height(0.0f, 40.0f);
        std::uniform_real_distribution<f32> size(0.5f, 3.0f);
        // The bounds leave room for whole spheres: a centre at 1020 with radius 3 reaches 1023,
        // inside 1025.
        grid.build({-1025.0f, -100.0f, -1025.0f}, {1025.0f, 400.0f, 1025.0f}, 16);
        for (u32 i = 0; i < ObjectCount; ++i) {
            spheres.emplace_back(Vector3{across(random), height(random), across(random)},
                                 size(random));
            grid.insert(&entities[i], &spheres[i], std::numeric_limits<f32>::max(), 0.0f,
                        CullingGrid2D::notUnderLodGroup);
        }
        // A narrow view over a short distance: about 1 % of the objects.
        const glm::mat4 vp =
            glm::perspective(glm::radians(40.0f), 1.6f, 0.5f, 260.0f) *
            glm::lookAt(glm::vec3(0, 20, 0), glm::vec3(100, 0, 30), glm::vec3(0, 1, 0));
        Matrix4 m;
        // Copies sizeof m bytes, so Matrix4 must be no larger than glm's sixteen floats.
        std::memcpy(m.m, glm::value_ptr(vp), sizeof m);
        frustum.setFromMatrix(m);
    }
};

Scene& scene() {
    // Both benchmarks call this before their loop, so building the scene is not timed.
    static Scene s;
    return s;
}

void BM_CullingGridQuery(benchmark::State& state) {
    Scene& s = scene();
    std::vector<CullingGrid2D::CullingEntity*> out(ObjectCount);
    u32 found = 0;
    for (auto _ : state) {
        found = s.grid.queryBody(s.frustum, s.viewer, 1.0f, s.lod, out.data(), ObjectCount);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = found;
}
BENCHMARK(BM_CullingGridQuery);

// The same entry test over every object, as a renderer without the grid would do.
void BM_BruteForceScan(benchmark::State& state) {
    Scene& s = scene();
    std::vector<CullingGrid2D::CullingEntity*> out(ObjectCount);
    u32 found = 0;
    for (auto _ : state) {
        // Restarts the output for each scan; otherwise the index would run past the array.
        found = 0;
        for (u32 i = 0; i < ObjectCount; ++i) {
            const BoundingSphere& sphere = s.spheres[i];
            const f32 distance = std::sqrt(lengthSquared(s.viewer - sphere.centre));
            // These are the limits given to insert, a largest distance of the float maximum and a
            // smallest of 0, so no object here is rejected by them.
            if (distance - sphere.radius >= std::numeric_limits<f32>::max() ||
                0.0f > distance + sphere.radius)
                continue;
            if (s.frustum.intersectsSphere(sphere.centre, sphere.radius))
                out[found++] = &s.entities[i];
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["visible"] = found;
}
BENCHMARK(BM_BruteForceScan);

} // namespace
