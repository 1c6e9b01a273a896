// The renderer's per-frame bookkeeping side by side with the plainest code doing the same
// core work:
// - sorting 50,000 render-queue items (mixed opaque and back-to-front, few distinct keys)
//   into the order of compareRenderQueueItems (sortRenderQueueItems), against std::sort of
//   50,000 plain 64-bit keys;
// - light assignment for 10,000 shapes and 64 visible lights, against a loop doing only the
//   sphere tests for the same lights and shapes (per_shape: seconds per shape);
// - vertex buffers from the pool (acquire, release) against the OpenGL device's
//   createVertexBuffer and deletion, on Mesa's llvmpipe under a private Xvfb display;
// - image overlays drawn through Overlay::render against raw OpenGL quads with the same ARB
//   programs (compiled from "shared/shader/overlay.cg") and texture.

#include "../tests/support/WindowRenderContext.h"
#include "../tests/support/XvfbDisplay.h"
#include "base/3d/CgProgram.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/opengl/GLArbShader.h"
#include "base/3d/opengl/GLTexture.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/io/FileSystem.h"
#include "base/io/FileText.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/Overlay.h"
#include "base/scenerender/RenderLightLists.h"
#include "base/scenerender/RenderQueueItem.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/render/VertexBufferPool.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/LightSource.h"
#include "base/scene/TransformGroup.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Render-queue order.

constexpr size_t QueueItems = 50000;

std::vector<RenderQueueItem> queueItems() {
    std::mt19937 random(5);
    std::vector<RenderQueueItem> items(QueueItems);
    for (RenderQueueItem& item : items) {
        item.flags = random() % 4 == 0 ? RenderQueueBackToFront : 0u;
        item.distance = static_cast<f32>(random() % 1000) * 0.25f;
        item.k1 = random() % 16;
        item.k2 = random() % 64;
        item.k3 = random();
    }
    return items;
}

void sortRenderQueueItems(benchmark::State& state) {
    const std::vector<RenderQueueItem> input = queueItems();
    std::vector<RenderQueueItem> items;
    for (auto _ : state) {
        items = input;
        sortRenderQueueItems(items.data(), items.data() + items.size());
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(state.iterations() * QueueItems);
}
BENCHMARK(sortRenderQueueItems)->Unit(benchmark::kMillisecond);

void sortPlainKeys(benchmark::State& state) {
    std::vector<u64> input;
    for (const RenderQueueItem& item : queueItems())
        input.push_back(u64{item.k1} << 58 | u64{item.k2} << 52 | item.k3);
    std::vector<u64> keys;
    for (auto _ : state) {
        keys = input;
        std::sort(keys.begin(), keys.end());
        benchmark::DoNotOptimize(keys.data());
    }
    state.SetItemsProcessed(state.iterations() * QueueItems);
}
BENCHMARK(sortPlainKeys)->Unit(benchmark::kMillisecond);

// Light assignment: 64 point lights of range 40 and 10,000 shapes of radius 2 scattered over
// a 400 × 400 field, the viewer in its middle.

constexpr u32 NumShapes = 10000;
constexpr u32 NumLights = 64;

// A geometry that is only a bounding sphere.
class SphereGeometry : public Geometry {
public:
    explicit SphereGeometry(f32 radius) : Geometry("sphere", false) {
        setBoundingVolume(new BoundingSphere({0.0f, 0.0f, 0.0f}, radius));
    }
    void drawSubset(const SubsetDrawArgs&) override {}
};

struct LightField {
    TransformGroup root{"root"};
    RenderLightLists lists{0};
    std::vector<BkShape*> shapes;

    LightField() {
        RawTransformGroup::setSceneRoot(&root);
        std::mt19937 random(9);
        std::uniform_real_distribution<f32> coordinate(-200.0f, 200.0f);
        for (u32 i = 0; i < NumLights; ++i) {
            LightSourceDesc desc;
            desc.range = 40.0f;
            auto* const light = new LightSource("light", desc);
            root.addChild(light, AppendChildIndex);
            const Vector3 at = {coordinate(random), 5.0f, coordinate(random)};
            light->setTranslation(at);
            light->updateBoundingSphere();
            lists.addVisibleLight(*light, i, std::sqrt(at.x * at.x + at.z * at.z));
        }
        lists.setLightFactor(0.005f);
        for (u32 i = 0; i < NumShapes; ++i) {
            auto* const shape = new BkShape("shape", new SphereGeometry(2.0f));
            root.addChild(shape, AppendChildIndex);
            const Vector3 at = {coordinate(random), 1.0f, coordinate(random)};
            shape->setTranslation(at);
            shape->setShapeFlags(ShapeFlagReceiveShadows);
            shape->setRenderObject(std::make_unique<ShapeRenderObject>(*shape));
            shape->getRenderObject()->distance[0] = std::sqrt(at.x * at.x + at.z * at.z);
            shape->updateWorldBoundingSphere();
            shapes.push_back(shape);
        }
    }
};

LightField& lightField() {
    static LightField* const field = new LightField();
    return *field;
}

void reportPerShape(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * NumShapes);
    state.counters["per_shape"] = benchmark::Counter(
        NumShapes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Each side makes one untimed pass first: the first assignment allocates every shape's
// light-set storage, which the renderer keeps from frame to frame.
void assignLightsToShapes(benchmark::State& state) {
    LightField& field = lightField();
    const auto pass = [&] {
        for (BkShape* shape : field.shapes) {
            assignLightsToShape(*shape, field.lists, 0);
            benchmark::DoNotOptimize(shape->getRenderObject()->lightSets.data());
        }
    };
    pass();
    for (auto _ : state)
        pass();
    reportPerShape(state);
}
BENCHMARK(assignLightsToShapes)->Unit(benchmark::kMillisecond);

void sphereTestsOnly(benchmark::State& state) {
    LightField& field = lightField();
    const auto pass = [&] {
        for (const BkShape* shape : field.shapes) {
            const BoundingSphere& sphere = shape->getWorldBoundingSphere();
            u32 hits = 0;
            for (const LightRenderRecord* record : field.lists.getVisibleLights())
                hits += record->getLight().getBounds().intersects(sphere) ? 1 : 0;
            benchmark::DoNotOptimize(hits);
        }
    };
    pass();
    for (auto _ : state)
        pass();
    reportPerShape(state);
}
BENCHMARK(sphereTestsOnly)->Unit(benchmark::kMillisecond);

// The OpenGL device with a window, the sample's shader folder and a 64 × 64 texture, kept
// for the process.

constexpr u32 WindowSize = 256;

struct GLScene {
    std::unique_ptr<SdlGLRenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
    std::unique_ptr<ITextureObject> texture;

    bool start() {
        if (!testDisplay().running() || SDL_Init(0) != 0) return false;
        device = std::make_unique<SdlGLRenderDevice>();
        RenderWindowDesc desc;
        desc.width = WindowSize;
        desc.height = WindowSize;
        desc.fullscreen = false;
        desc.vsync = false;
        if (!device->init(false)) return false;
        window.reset(device->createRenderWindow(desc));
        if (!window) return false;
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(SAMPLE_DIR "/"));
        EngineManager::getInstance().renderDevice = device.get();
        std::vector<u8> pixels(64 * 64 * 4);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<u8>(i * 7);
        TextureObjectDesc textureDesc;
        textureDesc.data = pixels.data();
        textureDesc.mipmapCount = 0;
        textureDesc.width = 64;
        textureDesc.height = 64;
        textureDesc.format = PF_BYTE_RGBA32;
        texture.reset(device->createTexture(textureDesc));
        device->beginRenderWindow(0, 0, WindowSize, WindowSize, ClearColor | ClearDepth, nullptr,
                                  1.0f, false);
        return texture != nullptr;
    }
    const GLFunctions& gl() const { return device->functions(); }
};

GLScene* glScene() {
    static GLScene* const started = [] {
        auto* const made = new GLScene();
        if (!made->start()) {
            delete made;
            return static_cast<GLScene*>(nullptr);
        }
        return made;
    }();
    return started;
}

// Vertex buffers: per iteration 16 buffers of 24 KiB taken and given back.

constexpr u32 BuffersPerRound = 16;
constexpr u32 BufferBytes = 24 * 1024;

void vertexBuffersFromThePool(benchmark::State& state) {
    GLScene* const s = glScene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    VertexBufferPool pool;
    IVertexBuffer* buffers[BuffersPerRound];
    for (auto _ : state) {
        for (IVertexBuffer*& buffer : buffers)
            buffer = pool.acquire(BufferBytes, *s->device);
        for (IVertexBuffer* buffer : buffers)
            pool.release(buffer);
    }
    s->gl().glFinish();
    state.SetItemsProcessed(state.iterations() * BuffersPerRound);
}
BENCHMARK(vertexBuffersFromThePool);

void vertexBuffersFromTheDevice(benchmark::State& state) {
    GLScene* const s = glScene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    VertexBufferDesc desc;
    desc.size = VertexBufferPool::getClassSize(VertexBufferPool::getSizeClass(BufferBytes));
    desc.usage = UsageDynamic | UsageWriteOnly;
    IVertexBuffer* buffers[BuffersPerRound];
    for (auto _ : state) {
        for (IVertexBuffer*& buffer : buffers)
            buffer = s->device->createVertexBuffer(desc);
        for (IVertexBuffer* buffer : buffers)
            delete buffer;
    }
    s->gl().glFinish();
    state.SetItemsProcessed(state.iterations() * BuffersPerRound);
}
BENCHMARK(vertexBuffersFromTheDevice);

// Overlays: 200 small quads per batch over the window, each its own overlay (and buffer).

constexpr u32 OverlaysPerBatch = 200;

class BenchOverlay : public Overlay {
public:
    BenchOverlay(ITextureObject* texture, u32 i)
        : Overlay("bench", 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 5), texture(texture) {
        setRectangle(static_cast<f32>(i % 20) * 0.05f, static_cast<f32>(i / 20) * 0.1f, 0.05f,
                     0.1f);
        setColor(1.0f, 0.8f, 0.6f, 0.75f);
    }
    ITextureObject* getTexture() const override { return texture; }

private:
    ITextureObject* texture;
};

// llvmpipe compiles its shader variants on the first draws of a state: one untimed batch
// before the timed ones.
template <typename Batch>
void runOverlayBatches(benchmark::State& state, const GLScene& s, Batch&& batch) {
    batch();
    s.gl().glFinish();
    for (auto _ : state) {
        batch();
        s.gl().glFinish();
    }
    state.SetItemsProcessed(state.iterations() * OverlaysPerBatch);
    state.counters["per_ms"] = benchmark::Counter(
        static_cast<f64>(state.iterations() * OverlaysPerBatch) / 1000.0,
        benchmark::Counter::kIsRate);
}

void overlaysThroughOverlayRender(benchmark::State& state) {
    GLScene* const s = glScene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    std::vector<std::unique_ptr<BenchOverlay>> overlays;
    for (u32 i = 0; i < OverlaysPerBatch; ++i)
        overlays.push_back(std::make_unique<BenchOverlay>(s->texture.get(), i));
    const WindowRenderContext window(s->device.get(), WindowSize, WindowSize);
    const RenderContext& context = window.context;
    runOverlayBatches(state, *s, [&] {
        for (const auto& overlay : overlays)
            overlay->render(context);
    });
}

// The same quads as the overlays write them (24-byte vertices), each in its own buffer, with
// the matrix each overlay gives its program.
struct RawQuads {
    std::unique_ptr<IShaderObject> vertexProgram;
    std::unique_ptr<IShaderObject> fragmentProgram;
    i32 mvpRegister = -1;
    std::vector<std::unique_ptr<IVertexBuffer>> buffers;
    std::vector<Matrix4> matrices;

    explicit RawQuads(GLScene& s) {
        const std::string source = readFileText("shared/shader/overlay.cg");
        vertexProgram = createCgProgram(*s.device, source, "main_vp", false);
        fragmentProgram = createCgProgram(*s.device, source, "main_fp", true);
        mvpRegister = findShaderParameter(vertexProgram.get(), "ModelViewProjMatrix");
        for (u32 i = 0; i < OverlaysPerBatch; ++i) {
            const BenchOverlay overlay(s.texture.get(), i);
            matrices.push_back(overlay.buildTransform(WindowSize, WindowSize));
            const u8 color[4] = {255, 204, 153, 191};
            const OverlayVertex vertices[Overlay::NumVertices] = {
                {0, 0, 0, {color[0], color[1], color[2], color[3]}, 0, 0},
                {1, 0, 0, {color[0], color[1], color[2], color[3]}, 1, 0},
                {1, 1, 0, {color[0], color[1], color[2], color[3]}, 1, 1},
                {1, 1, 0, {color[0], color[1], color[2], color[3]}, 1, 1},
                {0, 1, 0, {color[0], color[1], color[2], color[3]}, 0, 1},
                {0, 0, 0, {color[0], color[1], color[2], color[3]}, 0, 0}};
            VertexBufferDesc desc;
            desc.data = vertices;
            desc.size = sizeof vertices;
            desc.usage = UsageDynamic | UsageWriteOnly;
            buffers.emplace_back(s.device->createVertexBuffer(desc));
        }
    }
    bool valid() const { return vertexProgram && fragmentProgram && mvpRegister >= 0; }
};

void setRawMatrix(const GLFunctions& gl, u32 firstRegister, const Matrix4& m) {
    for (u32 row = 0; row < 4; ++row) {
        const f32 values[4] = {m.m[row], m.m[row + 4], m.m[row + 8], m.m[row + 12]};
        gl.glProgramLocalParameter4fvARB(GL_VERTEX_PROGRAM_ARB, firstRegister + row, values);
    }
}

void drawRawQuad(const GLFunctions& gl, GLuint buffer) {
    gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, buffer);
    gl.glEnableVertexAttribArrayARB(0);
    gl.glVertexAttribPointerARB(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    gl.glEnableVertexAttribArrayARB(3);
    gl.glVertexAttribPointerARB(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, 24,
                                reinterpret_cast<const void*>(12));
    gl.glEnableVertexAttribArrayARB(8);
    gl.glVertexAttribPointerARB(8, 2, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(16));
    gl.glDrawArrays(GL_TRIANGLES, 0, Overlay::NumVertices);
    gl.glDisableVertexAttribArrayARB(0);
    gl.glDisableVertexAttribArrayARB(3);
    gl.glDisableVertexAttribArrayARB(8);
}

void overlaysAsRawGLQuads(benchmark::State& state) {
    GLScene* const s = glScene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    // Leave the device's own program state alone: it only learns of what it binds itself.
    s->device->setVertexProgram(nullptr);
    s->device->setFragmentProgram(nullptr);
    const RawQuads quads(*s);
    if (!quads.valid()) return state.SkipWithError("overlay.cg did not compile");
    const GLFunctions& gl = s->gl();
    const GLuint vertexProgram = static_cast<GLArbShader*>(quads.vertexProgram.get())->getName();
    const GLuint fragmentProgram =
        static_cast<GLArbShader*>(quads.fragmentProgram.get())->getName();
    const GLuint texture = static_cast<GLTexture*>(s->texture.get())->getName();
    std::vector<GLuint> buffers;
    for (const auto& buffer : quads.buffers)
        buffers.push_back(static_cast<GLVertexBuffer*>(buffer.get())->getName());
    runOverlayBatches(state, *s, [&] {
        for (u32 i = 0; i < OverlaysPerBatch; ++i) {
            gl.glEnable(GL_VERTEX_PROGRAM_ARB);
            gl.glBindProgramARB(GL_VERTEX_PROGRAM_ARB, vertexProgram);
            gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
            gl.glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fragmentProgram);
            setRawMatrix(gl, static_cast<u32>(quads.mvpRegister), quads.matrices[i]);
            gl.glEnable(GL_TEXTURE_2D);
            gl.glBindTexture(GL_TEXTURE_2D, texture);
            gl.glDisable(GL_DEPTH_TEST);
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            drawRawQuad(gl, buffers[i]);
            gl.glDisable(GL_TEXTURE_2D);
            gl.glEnable(GL_DEPTH_TEST);
            gl.glDisable(GL_BLEND);
        }
    });
    gl.glDisable(GL_VERTEX_PROGRAM_ARB);
    gl.glDisable(GL_FRAGMENT_PROGRAM_ARB);
}
// Both sides draw on the device started in glScene, so both run with the heap thresholds it
// fixes: llvmpipe's per-batch memory would otherwise go back to the kernel after each batch
// in some processes and not in others, and either side could run ten to thirty times slower
// for the whole process.
BENCHMARK(overlaysAsRawGLQuads)->Unit(benchmark::kMillisecond);
BENCHMARK(overlaysThroughOverlayRender)->Unit(benchmark::kMillisecond);


} // namespace
