// Shadow maps: the light matrices of a directional light's split beside the same steps
// written plainly with GLM (both from the same clipped caster points, which the engine's
// convex body code finds), and the renderer's frame time on the null render device against
// the number of shadow-casting lights and their splits (per light and per split).
//
// Goal: computeLightMatrices at most 1.2 times the time of the GLM steps.
#include "base/3d/IVertexBuffer.h"
#include "base/3d/null/NullRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/BkMaterial.h"
#include "base/render/CameraState.h"
#include "base/scenerender/LightRenderRecord.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialPassTable.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/render/ShaderBuilder.h"
#include "base/scenerender/ShadowMapAlgorithm.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/LightSource.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"

#include "NullSceneBench.h"

#include <benchmark/benchmark.h>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// ---- the light matrices of one split ----

struct SplitInputs {
    // Declared before camera, which is built from it; members are initialised in declaration
    // order, so swapping the two would hand camera an unbuilt state.
    RenderState state{nullptr, nullptr};
    CameraState camera{state};
    std::unique_ptr<LightSource> light;
    LightRenderRecord record;
    std::vector<BoundingAxisAlignedBox> receivers;
    std::vector<BoundingAxisAlignedBox> casters;

    SplitInputs() {
        const glm::mat4 view =
            glm::lookAt(glm::vec3(10, 20, 40), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
        // GLM and the engine's matrices share one layout here, 16 floats column after column, so a
        // plain copy is enough. The view matrix has to be filled first because the camera matrix
        // is computed as its inverse.
        std::copy(glm::value_ptr(view), glm::value_ptr(view) + 16, camera.viewMatrix.m);
        invertAffineMatrix(camera.viewMatrix, camera.cameraMatrix);
        buildPerspectiveMatrix(camera.projectionMatrix, 60.0f, 4.0f / 3.0f, 0.5f, 1000.0f);
        camera.update();
        LightSourceDesc desc;
        desc.type = LightTypeDirectional;
        // The plain GLM benchmark repeats this distance, the near plane 0.5 and the perspective
        // parameter 5 as literals in its near-distance formula, and the last split bound is 160
        // too. Change them together, or the two sides no longer do the same work.
        desc.shadowFarDistance = 160.0f;
        desc.shadowExtrusionDistance = 200.0f;
        desc.shadowPerspective = true;
        desc.shadowPerspectiveParameter = 5.0f;
        light = std::make_unique<LightSource>("sun", desc);
        // The record only borrows the light; the unique_ptr beside it keeps it alive.
        record.light = light.get();
        // glm::rotate multiplies on the right, so the pitch of -50 degrees acts first and the yaw
        // of 30 after it. The third column comes out near (0.32, 0.77, 0.56), and its negative,
        // the light's direction, points down into the scene.
        const glm::mat4 sun =
            glm::rotate(glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0, 1, 0)),
                        glm::radians(-50.0f), glm::vec3(1, 0, 0));
        std::copy(glm::value_ptr(sun), glm::value_ptr(sun) + 16, record.worldMatrix.m);
        // A fixed seed gives the same boxes on each run, so timings can be compared.
        std::mt19937 random(40);
        std::uniform_real_distribution<f32> unit(-1.0f, 1.0f);
        for (u32 i = 0; i < 60; ++i) {
            // Centres fall in x -40..40, y -10..10 and z -58..-2. Braces evaluate their elements
            // from left to right, so the three draws are taken in the order x, y, z.
            const Vector3 centre = {unit(random) * 40.0f, unit(random) * 10.0f,
                                    -30.0f + unit(random) * 28.0f};
            casters.emplace_back(Vector3{centre.x - 2, centre.y - 2, centre.z - 2},
                                 Vector3{centre.x + 2, centre.y + 2, centre.z + 2});
        }
        receivers = casters;
    }
};

// Built on the first call and kept until the process ends, so both light matrix benchmarks read
// one and the same set of boxes, camera and light.
SplitInputs& splitInputs() {
    static SplitInputs* const inputs = new SplitInputs();
    return *inputs;
}

// The splits of four over 0.5..160 (λ 0.4).
constexpr f32 SplitBounds[5] = {0.5f, 16.4f, 40.3f, 83.0f, 160.0f};

void BM_ComputeLightMatrices(benchmark::State& run) {
    SplitInputs& in = splitInputs();
    const u32 split = static_cast<u32>(run.range(0));
    Matrix4 view, projection;
    f32 depthRange = 0.0f;
    for (auto _ : run) {
        // Split k lies between bounds k and k + 1: split 2 covers 40.3 to 83.0.
        ShadowMapAlgorithm().computeLightMatrices(in.camera, in.receivers, in.casters, in.record,
                                                  SplitBounds[split], SplitBounds[split + 1], view,
                                                  projection, depthRange);
        benchmark::DoNotOptimize(projection);
    }
}
// DenseRange includes both ends, giving splits 0 to 3. Split 3 already reads the last of the five
// bounds, so a larger range needs a longer table.
BENCHMARK(BM_ComputeLightMatrices)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The division by w matters once the matrix holds the perspective warp; for the affine matrices
// before it w is 1 and nothing changes.
glm::vec3 project(const glm::mat4& m, const glm::vec3& p) {
    const glm::vec4 q = m * glm::vec4(p, 1.0f);
    return glm::vec3(q) / q.w;
}

// The box starts inside out, so the first point sets both corners. With no points it stays that
// way, lo above hi.
void boxOf(const std::vector<glm::vec3>& points, const glm::mat4& m, glm::vec3& lo, glm::vec3& hi) {
    lo = glm::vec3(1e33f);
    hi = glm::vec3(-1e33f);
    for (const glm::vec3& p : points) {
        const glm::vec3 q = project(m, p);
        lo = glm::min(lo, q);
        hi = glm::max(hi, q);
    }
}

// The same steps with GLM: look-at, the axis turn, the view-aligned rotation, the warp and
// the unit-cube fit, from the same clipped points.
void BM_PlainGlmLightMatrices(benchmark::State& run) {
    SplitInputs& in = splitInputs();
    const u32 split = static_cast<u32>(run.range(0));
    // The collected points are relative to the camera, so they pass through the camera matrix to
    // the world before the light's look-at is applied.
    const glm::mat4 toWorld = glm::make_mat4(in.camera.cameraMatrix.m);
    const glm::vec3 eye(in.camera.position[0], in.camera.position[1], in.camera.position[2]);
    const glm::vec3 viewDir =
        -glm::vec3(in.camera.forward.x, in.camera.forward.y, in.camera.forward.z);
    const glm::vec3 lightDir = -glm::vec3(glm::make_mat4(in.record.worldMatrix.m)[2]);
    std::vector<Vector3> collected;
    std::vector<glm::vec3> points;
    for (auto _ : run) {
        ShadowMapAlgorithm::collectCasterPoints(in.camera, in.casters, in.record,
                                                SplitBounds[split], SplitBounds[split + 1],
                                                collected);
        // Clearing keeps the capacity, so after the first iterations the vector need not allocate
        // again.
        points.clear();
        // The camera looks down its negative z axis, so the greatest z belongs to the point
        // nearest the eye: of -12 and -40 it is -12.
        f32 nearest = -1e33f;
        for (const Vector3& p : collected) {
            points.emplace_back(p.x, p.y, p.z);
            nearest = std::max(nearest, p.z);
        }
        const glm::mat4 view = glm::lookAt(eye, eye + lightDir, glm::vec3(0, 1, 0));
        const glm::mat4 toLight = view * toWorld;
        glm::mat4 projection = glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, -1));
        // GLM takes these values column by column: the turn sends (x, y, z) to (x, -z, y).
        // Together with the z flip before it the result is (x, z, y), so the light now shines down
        // negative y and the warp can run along z.
        const glm::mat4 turn(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
        projection = turn * projection;
        // The zero w makes this a direction, untouched by the look-at's translation. Dropping y
        // removes the part along the light; when the camera looks almost along the light too
        // little is left to normalise, and negative z is taken instead.
        glm::vec3 forward = glm::vec3(projection * view * glm::vec4(viewDir, 0.0f));
        forward.y = 0.0f;
        forward =
            glm::dot(forward, forward) <= 0.001f ? glm::vec3(0, 0, -1) : glm::normalize(forward);
        // Turns the flattened view direction onto negative z. The up vector is at right angles to
        // it, since its y is zero, so this look-at cannot degenerate.
        projection = glm::lookAt(glm::vec3(0), forward, glm::vec3(0, 1, 0)) * projection;
        glm::vec3 lo, hi;
        boxOf(points, projection * toLight, lo, hi);
        // The distance from the warp's centre to the front of the box. With the nearest point at z
        // -12 it is (8.94 + 12) * 5, about 104.7. A larger value brings f / n closer to 1 and
        // weakens the warp.
        const f32 n = (std::sqrt(0.5f * 160.0f) + std::fabs(nearest)) * 5.0f;
        const f32 f = std::fabs(hi.z - lo.z) + n;
        // Centres the box in x and y and moves its front to -n and its back to -f. With z from -60
        // to -10 and n = 100, f is 150 and the ends land on -100 and -150.
        projection = glm::frustum(-1.0f, 1.0f, -1.0f, 1.0f, n, f) *
                     glm::translate(glm::mat4(1.0f), -glm::vec3((lo.x + hi.x) * 0.5f,
                                                                (lo.y + hi.y) * 0.5f, hi.z + n)) *
                     projection;
        // The warp has changed the points' extents unevenly, so the box must be measured again
        // before the fit.
        boxOf(points, projection * toLight, lo, hi);
        // Scale and shift map lo to -1 and hi to 1 on each axis: for 1 and 5 the scale is 0.5 and
        // the shift -1.5. The box needs some extent on each axis.
        const glm::vec3 scale = 2.0f / (hi - lo);
        projection = glm::translate(glm::mat4(1.0f), -(hi + lo) / (hi - lo)) *
                     glm::scale(glm::mat4(1.0f), scale) * projection;
        // Takes back the axis turn so that depth lies along z again; the z flip stays in the
        // result.
        projection = glm::inverse(turn) * projection;
        benchmark::DoNotOptimize(projection);
    }
}
BENCHMARK(BM_PlainGlmLightMatrices)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// ---- frame time against shadow-casting lights ----

// 2,500 shadow-casting unit boxes on a 50 x 50 grid in front of a camera at (0, 10, 0)
// looking down the grid; lights are added and removed by the benchmarks.
struct ShadowScene : NullScene {
    std::unique_ptr<IVertexBuffer> buffer;
    // The lights made by the latest setLights call, which are also children of root; the next call
    // deletes them through this list.
    std::vector<LightSource*> lights;

    ShadowScene() : NullScene("/tmp/brennick-bench-shadows-XXXXXX") {
        VertexBufferDesc bufferDesc;
        bufferDesc.size = 24 * 32;
        buffer.reset(device.createVertexBuffer(bufferDesc));
        MaterialDesc desc;
        desc.setDefaults();
        BkMaterial* const material = MaterialManager::getInstance().getMaterial(desc);
        for (u32 i = 0; i < 2500; ++i) {
            auto* const shape = new BkShape("box", new BoxGeometry(buffer.get()));
            shape->addMaterial(material);
            shape->setShapeFlags(shape->getShapeFlags() | ShapeFlagCastsShadows |
                                 ShapeFlagReceiveShadows);
            // Columns run from x -75 to 72 and rows from z -5 to -152, within the lights' shadow
            // distance of 160. Box 123 is column 23 of row 2, at x -6 and z -11.
            shape->setTranslation({static_cast<f32>(i % 50) * 3.0f - 75.0f, 0.0f,
                                   -5.0f - static_cast<f32>(i / 50) * 3.0f});
            root.addChild(shape, AppendChildIndex);
        }
        CameraState& camera = pass.camera;
        // Each step reads the one before: camera matrix, its inverse as the view, the combined
        // matrix, then the frustum from that. Element 13 is the y translation.
        setIdentityMatrix4x4(camera.cameraMatrix);
        camera.cameraMatrix[13] = 10.0f;
        invertAffineMatrix(camera.cameraMatrix, camera.viewMatrix);
        buildPerspectiveMatrix(camera.projectionMatrix, 60.0f, 4.0f / 3.0f, 0.5f, 400.0f);
        multiplyMatrix4x4(camera.viewMatrix, camera.projectionMatrix, camera.viewProjectionMatrix);
        camera.frustum.setFromMatrix(camera.viewProjectionMatrix);
        camera.update();
        SceneRenderer::getInstance().updateDirtyNodes();
    }

    // Replaces the lights of the previous run. The list is emptied after the deletes, or the next
    // call would delete the same pointers again.
    void setLights(u32 count, u32 splits) {
        for (LightSource* light : lights)
            delete light;
        lights.clear();
        for (u32 i = 0; i < count; ++i) {
            LightSourceDesc desc;
            desc.type = LightTypeDirectional;
            desc.range = 5000.0f;
            desc.castShadowMap = true;
            desc.depthMapResolution = 1024;
            desc.shadowFarDistance = 160.0f;
            desc.shadowExtrusionDistance = 200.0f;
            desc.numShadowMapSplits = splits;
            desc.shadowMapSplitDistancesParameter = 0.4f;
            auto* const light = new LightSource("sun", desc);
            // Each light is turned 0.3 radians further than the last, so four lights have yaws
            // 0.5, 0.8, 1.1 and 1.4 and no two share a direction.
            light->setRotation({-0.9f, 0.5f + 0.3f * static_cast<f32>(i), 0.0f});
            root.addChild(light, AppendChildIndex);
            lights.push_back(light);
        }
        SceneRenderer::getInstance().updateDirtyNodes();
    }

    void frame() {
        // Advanced before drawing, so no two frames carry the same stamp.
        ++state.frameStamp;
        SceneRenderer::getInstance().renderView(pass);
    }
};

ShadowScene& shadowScene() {
    static ShadowScene* const s = new ShadowScene(); // lives to the end of the process
    return *s;
}

void BM_FrameWithShadowLights(benchmark::State& run) {
    ShadowScene& s = shadowScene();
    const u32 lights = static_cast<u32>(run.range(0));
    const u32 splits = static_cast<u32>(run.range(1));
    s.setLights(lights, splits);
    // One untimed frame takes the work that only the first frame after a change of lights has to
    // do.
    s.frame();
    for (auto _ : run)
        s.frame();
    // Without lights there is nothing to divide the frame time by.
    if (lights == 0) return;
    const f64 maps = static_cast<f64>(lights);
    // The inverted rate is time per light: a frame of 8 ms with 4 lights of 4 splits reads 2 ms
    // per light and 0.5 ms per split. The whole frame is shared out, including what it costs
    // without lights.
    run.counters["per light"] = benchmark::Counter(
        maps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    run.counters["per split"] = benchmark::Counter(
        maps * splits, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Eight runs, each light count with 1 and 4 splits; the runs with 0 lights give the base cost to
// subtract.
BENCHMARK(BM_FrameWithShadowLights)
    ->ArgsProduct({{0, 1, 2, 4}, {1, 4}})
    ->Unit(benchmark::kMillisecond);

} // namespace
