// The scene renderer's CPU time per frame over 10,000 shapes on the recording render device,
// with 1 % and with all of them in view, beside a loop that makes the same device calls for
// every shape without culling, sorting or state caching (binding, parameters and draw per
// shape). The device's programs report the usual view, object and material parameters, and
// both sides let the device forget what it recorded after every frame (keeping its storage,
// so neither side times the test device's allocations). The counters give each side's device
// calls, draws and register writes of a frame.
//
// Goals: at 1 % the renderer at least 20 times faster than the loop; at 100 % at most 1.2
// times its time.
#include "base/3d/IVertexBuffer.h"
#include "base/app/EngineManager.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialBindContext.h"
#include "base/render/MaterialDesc.h"
#include "base/render/MaterialManager.h"
#include "base/render/MaterialPassTable.h"
#include "base/scenerender/RenderPass.h"
#include "base/render/RenderState.h"
#include "base/scenerender/SceneRenderer.h"
#include "base/render/ShaderBuilder.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/TransformGroup.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProjectionMath.h"

#include "NullSceneBench.h"
#include "support/RecordingRenderDevice.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u32 ShapeCount = 10000;
constexpr u32 MaterialCount = 8;
constexpr u32 BufferCount = 16;

// 10,000 unit shapes on a 100 x 100 grid two units apart, from 60 units in front of a camera
// at the origin looking down -z; the narrow view sees about a hundred, the wide one all.
struct Scene : DeviceScene<RecordingRenderDevice> {
    std::vector<std::unique_ptr<IVertexBuffer>> buffers;
    std::vector<BkShape*> shapes;

    Scene() : DeviceScene("/tmp/brennick-bench-renderer-XXXXXX") {
        device.shaderParameters = {{"viewProjMatrix", 0},   {"modelMatrix", 4},
                                   {"modelViewProjMatrix", 8}, {"cameraPosition", 12},
                                   {"cosPower_EmissiveCoeff_ScaleBias", 13},
                                   {"ambientColor", 14},     {"fogColor", 15}};
        for (u32 i = 0; i < BufferCount; ++i) {
            VertexBufferDesc desc;
            desc.size = 24 * 32;
            buffers.emplace_back(device.createVertexBuffer(desc));
        }
        std::vector<BkMaterial*> materials;
        for (u32 i = 0; i < MaterialCount; ++i) {
            MaterialDesc desc;
            desc.setDefaults();
            desc.cosPower = 10.0f + static_cast<f32>(i);
            materials.push_back(MaterialManager::getInstance().getMaterial(desc));
        }
        std::mt19937 random(3);
        for (u32 i = 0; i < ShapeCount; ++i) {
            auto* const shape =
                new BkShape("box", new BoxGeometry(buffers[random() % BufferCount].get()));
            shape->addMaterial(materials[random() % MaterialCount]);
            shape->setTranslation({static_cast<f32>(i % 100) * 2.0f - 99.0f, 0.0f,
                                   -60.0f - static_cast<f32>(i / 100) * 2.0f});
            root.addChild(shape, AppendChildIndex);
            shapes.push_back(shape);
        }
        SceneRenderer::getInstance().updateDirtyNodes();
    }

    // fovY 120 degrees to the far plane 400 sees every shape; 6 degrees to 110 about 1 %.
    void look(f32 fovY, f32 far) {
        CameraState& camera = pass.camera;
        setIdentityMatrix4x4(camera.cameraMatrix);
        invertAffineMatrix(camera.cameraMatrix, camera.viewMatrix);
        buildPerspectiveMatrix(camera.projectionMatrix, fovY, 1.0f, 1.0f, far);
        multiplyMatrix4x4(camera.viewMatrix, camera.projectionMatrix, camera.viewProjectionMatrix);
        camera.frustum.setFromMatrix(camera.viewProjectionMatrix);
        camera.update();
    }

    void frame() {
        ++state.frameStamp;
        state.statistics[StatObjects] = 0;
        SceneRenderer::getInstance().renderView(pass);
        forgetFrame();
    }

    // Lets the device forget the frame's records, after counting them.
    void forgetFrame() {
        lastCalls = device.calls.size();
        lastDraws = device.draws.size();
        lastWrites = device.parameterWrites.size();
        device.forgetRecords();
    }

    // What the device recorded in the last frame, so the two sides' work can be compared.
    void count(benchmark::State& run) const {
        run.counters["device calls"] = static_cast<f64>(lastCalls);
        run.counters["draws"] = static_cast<f64>(lastDraws);
        run.counters["register writes"] = static_cast<f64>(lastWrites);
    }

    size_t lastCalls = 0;
    size_t lastDraws = 0;
    size_t lastWrites = 0;
};

Scene& scene() {
    static Scene* const s = new Scene(); // lives to the end of the process
    return *s;
}

void sceneRenderer(benchmark::State& run, f32 fovY, f32 far) {
    Scene& s = scene();
    s.look(fovY, far);
    s.frame();
    for (auto _ : run) s.frame();
    run.counters["shapes drawn"] = static_cast<f64>(s.state.statistics[StatObjects]);
    s.count(run);
}

void BM_SceneRenderer_1Percent(benchmark::State& run) {
    sceneRenderer(run, 6.0f, 110.0f);
}
BENCHMARK(BM_SceneRenderer_1Percent)->Unit(benchmark::kMicrosecond);

void BM_SceneRenderer_100Percent(benchmark::State& run) {
    sceneRenderer(run, 120.0f, 400.0f);
}
BENCHMARK(BM_SceneRenderer_100Percent)->Unit(benchmark::kMicrosecond);

// Every shape's opaque-stage draw with the shaders the renderer chose for it: buffer,
// programs, material binding and parameters, and the draw, then the unbinding.
void BM_BruteForce_EveryShape(benchmark::State& run) {
    Scene& s = scene();
    s.look(120.0f, 400.0f);
    s.frame(); // every entry has its shaders
    MaterialRenderEnvironment environment;
    environment.device = &s.device;
    MaterialRenderState materialState(&environment);
    materialState.setView(s.pass.camera.viewMatrix, s.pass.camera.projectionMatrix, {0, 0, 0});
    for (auto _ : run) {
        for (BkShape* const shape : s.shapes) {
            ShapeRenderObject& object = *shape->getRenderObject();
            const PassRenderEntry& entry =
                object.getSubset(0, 0).getPassEntries(MaterialPassOpaque)[0];
            BkMaterial& material = *shape->getMaterials()[0];
            MaterialBindContext context;
            context.renderState = &materialState;
            context.vertexShader = entry.vertexShader;
            context.fragmentShader = entry.fragmentShader;
            s.device.setVertexBuffer(entry.vertexBuffer);
            s.device.setVertexProgram(entry.vertexShader->deviceShader);
            s.device.setFragmentProgram(entry.fragmentShader->deviceShader);
            material.bind(context);
            s.pass.camera.setModelMatrix(&object.worldMatrix);
            materialState.setObject(object.worldMatrix);
            material.applyParameters(shape, &shape->getShaderParameters(), context);
            shape->getGeometry()->drawSubset({object.distance[0], 0, &s.pass.camera});
            material.unbind(context);
            s.device.unsetVertexDeclaration();
        }
        s.forgetFrame();
    }
    s.count(run);
}
BENCHMARK(BM_BruteForce_EveryShape)->Unit(benchmark::kMicrosecond);

} // namespace
