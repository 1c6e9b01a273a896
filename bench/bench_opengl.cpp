// The OpenGL device on Mesa's llvmpipe under a private Xvfb display, side by side with the
// raw OpenGL sequence a caller would issue without the device:
// - 10,000 small draws per batch with the same state set before every draw: the device
//   skips what its copy of the state already holds; the raw sequence sets it all again.
// - write-only vertex-buffer updates: a device lock and unlock (a copy into the scratch
//   buffer, then glBufferSubData) against glBufferSubData from the caller's memory.

#include "../tests/support/XvfbDisplay.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/opengl/CompiledProgramRecord.h"
#include "base/3d/opengl/GLArbShader.h"
#include "base/3d/opengl/GLIndexBuffer.h"
#include "base/3d/opengl/GLVertexBuffer.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr u32 DrawsPerBatch = 10000;

// Passes attribute 0 straight through as the clip-space position, with no matrix. The quad's
// coordinates are therefore already in clip space: its side of 0.03 out of a range of 2 is 0.03 /
// 2 * 64 = 0.96 pixels in a 64-pixel viewport, so filling costs little beside the calls
// themselves.
const char* const vertexText = "!!ARBvp1.0\n"
                               "MOV result.position, vertex.attrib[0];\n"
                               "END\n";
// The colour comes from local parameter 0, which both draw loops set again before every draw.
const char* const fragmentText = "!!ARBfp1.0\n"
                                 "MOV result.color, program.local[0];\n"
                                 "END\n";

// One started device with a small window, programs and a tiny quad, kept for the process.
struct Scene {
    // Declared first so that it is destroyed last: when start() fails part-way, the buffers,
    // programs and window are released before the device that made them.
    std::unique_ptr<SdlGLRenderDevice> device;
    std::unique_ptr<IRenderWindow> window;
    std::unique_ptr<IShaderObject> vertexProgram;
    std::unique_ptr<IShaderObject> fragmentProgram;
    std::unique_ptr<IVertexBuffer> vertices;
    std::unique_ptr<IIndexBuffer> indices;
    std::unique_ptr<IVertexDeclaration> declaration;

    // Stops at the first step that fails. The display is tested before SDL_Init, so SDL is not
    // touched without one. What was made up to then stays in the members, and scene() deletes it
    // with the object.
    bool start() {
        if (!testDisplay().running() || SDL_Init(0) != 0) return false;
        device = std::make_unique<SdlGLRenderDevice>();
        RenderWindowDesc desc;
        desc.width = 64;
        desc.height = 64;
        desc.fullscreen = false;
        desc.vsync = false;
        if (!device->init(false)) return false;
        window.reset(device->createRenderWindow(desc));
        if (!window) return false;
        vertexProgram.reset(load(false, vertexText));
        fragmentProgram.reset(load(true, fragmentText));
        // A quad of two pixels in the window's corner.
        const f32 quad[] = {-1.0f,  -1.0f,  0.0f, -0.97f, -1.0f,  0.0f,
                            -0.97f, -0.97f, 0.0f, -1.0f,  -0.97f, 0.0f};
        VertexBufferDesc vertexDesc;
        vertexDesc.data = quad;
        vertexDesc.size = sizeof quad;
        vertexDesc.usage = UsageStatic | UsageWriteOnly;
        vertices.reset(device->createVertexBuffer(vertexDesc));
        // Two triangles sharing the diagonal 0-2. Both draw loops rely on these counts: six
        // indices, reaching vertices 0 to 3.
        const u16 quadIndices[] = {0, 1, 2, 0, 2, 3};
        IndexBufferDesc indexDesc;
        indexDesc.data = quadIndices;
        indexDesc.size = sizeof quadIndices;
        indexDesc.usage = UsageStatic | UsageWriteOnly;
        indices.reset(device->createIndexBuffer(indexDesc));
        VertexDeclarationDesc declarationDesc;
        declarationDesc.elements[VertexSlotPosition].type = VertexElementFloat3;
        declaration.reset(device->createVertexDeclaration(declarationDesc));
        // The window is begun once, here, so the draws of both loops go into the same one. Culling
        // is also set only here, outside the timed loops, which leave it as it is.
        device->beginRenderWindow(0, 0, 64, 64, ClearColor | ClearDepth, nullptr, 1.0f, false);
        device->setCullMode(CullNone);
        return vertexProgram && fragmentProgram;
    }

    // Wraps program text in the record that createShaderObject takes. The caller owns the result;
    // a null one makes start() return false at its end.
    IShaderObject* load(bool fragment, const char* text) {
        CompiledProgram record;
        writeCompiledProgram(fragment, {}, text, record);
        return device->createShaderObject(record);
    }

    // Needs the device, so call it only on a scene whose start() succeeded. The raw benchmarks use
    // this table and so run in the device's own context.
    const GLFunctions& gl() const { return device->functions(); }
};

// The lambda runs once per process, so a failed start is not tried again: every later call gets
// the same null and its benchmark skips. A started scene is never deleted, so none of its
// destructors run at exit.
Scene* scene() {
    static Scene* const started = [] {
        auto* const made = new Scene();
        if (!made->start()) {
            delete made;
            // The cast gives both returns the type Scene*; a bare nullptr would make the lambda's
            // return type ambiguous.
            return static_cast<Scene*>(nullptr);
        }
        return made;
    }();
    return started;
}

// llvmpipe compiles its shader variants on the first draws of a state: one untimed batch
// before the timed ones.
template <typename Batch>
void runBatches(benchmark::State& state, Scene& s, Batch&& batch) {
    batch();
    // Drains the warm-up batch, so that its rendering is not charged to the first timed iteration.
    s.gl().glFinish();
    for (auto _ : state) {
        batch();
        // OpenGL calls may return before their work is done; waiting inside the timed loop counts
        // the rendering as well as the submission.
        s.gl().glFinish();
    }
    state.SetItemsProcessed(state.iterations() * DrawsPerBatch);
}

void drawThroughTheDevice(benchmark::State& state) {
    Scene* const s = scene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    IRenderDevice& device = *s->device;
    const f32 color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    runBatches(state, *s, [&] {
        for (u32 i = 0; i < DrawsPerBatch; ++i) {
            device.setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
            device.setDepthFunc(CompareLessEqual);
            device.enableDepthWrite();
            device.setColorWriteMask(true, true, true, true);
            device.setVertexProgram(s->vertexProgram.get());
            device.setFragmentProgram(s->fragmentProgram.get());
            device.setShaderParameter(true, 0, color);
            device.setVertexBuffer(s->vertices.get());
            device.setIndexBuffer(s->indices.get());
            device.setVertexDeclaration(s->declaration.get());
            // Six indices over four vertices, the same draw as the glDrawRangeElements call in
            // drawWithRawGL.
            device.drawIndexedPrimitive(6, 0, PrimitiveTriangleList, 0, 4);
            device.unsetVertexDeclaration();
        }
    });
}
BENCHMARK(drawThroughTheDevice)->Unit(benchmark::kMillisecond);

// These calls bypass the device, whose copy of the state does not see them. Keep the values equal
// to those in drawThroughTheDevice, or the two loops no longer draw the same thing.
void drawWithRawGL(benchmark::State& state) {
    Scene* const s = scene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    const GLFunctions& gl = s->gl();
    // The names come from the scene's own objects, so both loops draw with the same buffers and
    // programs. They are fetched here to keep the lookups out of the timing.
    const GLuint vertexName = static_cast<GLVertexBuffer*>(s->vertices.get())->getName();
    const GLuint indexName = static_cast<GLIndexBuffer*>(s->indices.get())->getName();
    const GLuint vertexProgram = static_cast<GLArbShader*>(s->vertexProgram.get())->getName();
    const GLuint fragmentProgram = static_cast<GLArbShader*>(s->fragmentProgram.get())->getName();
    const f32 color[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    runBatches(state, *s, [&] {
        for (u32 i = 0; i < DrawsPerBatch; ++i) {
            gl.glEnable(GL_BLEND);
            gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            gl.glDepthFunc(GL_LEQUAL);
            gl.glDepthMask(GL_TRUE);
            gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl.glEnable(GL_VERTEX_PROGRAM_ARB);
            gl.glBindProgramARB(GL_VERTEX_PROGRAM_ARB, vertexProgram);
            gl.glEnable(GL_FRAGMENT_PROGRAM_ARB);
            gl.glBindProgramARB(GL_FRAGMENT_PROGRAM_ARB, fragmentProgram);
            gl.glProgramLocalParameter4fvARB(GL_FRAGMENT_PROGRAM_ARB, 0, color);
            gl.glBindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, indexName);
            // Must come before glVertexAttribPointerARB, which records the buffer bound at that
            // moment.
            gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, vertexName);
            gl.glEnableVertexAttribArrayARB(0);
            // Three floats of 4 bytes give the stride of 12. With a buffer bound, the null pointer
            // means offset 0 in it.
            gl.glVertexAttribPointerARB(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            // 0 and 3 are the lowest and highest index used, 6 the index count; the null pointer
            // is an offset into the bound index buffer.
            gl.glDrawRangeElements(GL_TRIANGLES, 0, 3, 6, GL_UNSIGNED_SHORT, nullptr);
            gl.glDisableVertexAttribArrayARB(0);
        }
    });
}
BENCHMARK(drawWithRawGL)->Unit(benchmark::kMillisecond);

// A buffer of twice the update size; the updates write its second half.
struct UpdateBuffer {
    std::unique_ptr<IVertexBuffer> buffer;
    std::vector<u8> source;

    UpdateBuffer(Scene& s, u32 bytes) : source(bytes, 0x5A) {
        VertexBufferDesc desc;
        desc.size = 2 * bytes;
        desc.usage = UsageDynamic | UsageWriteOnly;
        buffer.reset(s.device->createVertexBuffer(desc));
    }
};

void vertexBufferLockThroughTheDevice(benchmark::State& state) {
    Scene* const s = scene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    const u32 bytes = static_cast<u32>(state.range(0));
    UpdateBuffer update(*s, bytes);
    for (auto _ : state) {
        // Offset and size are both the update size: with 4096, bytes 4096 to 8191 of an 8192-byte
        // buffer are written.
        void* const target = update.buffer->lock(bytes, bytes, LockNormal);
        std::memcpy(target, update.source.data(), bytes);
        update.buffer->unlock();
    }
    // Outside the timed loop, unlike in runBatches: the figure covers the calls, not work the
    // driver still has queued when they return.
    s->gl().glFinish();
    // Counts only the half that is written, not the whole buffer.
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(vertexBufferLockThroughTheDevice)->Arg(4 * 1024)->Arg(64 * 1024);

void vertexBufferSubDataFromCallerMemory(benchmark::State& state) {
    Scene* const s = scene();
    if (s == nullptr) return state.SkipWithError("no display or OpenGL device");
    const u32 bytes = static_cast<u32>(state.range(0));
    UpdateBuffer update(*s, bytes);
    const GLFunctions& gl = s->gl();
    const GLuint name = static_cast<GLVertexBuffer*>(update.buffer.get())->getName();
    for (auto _ : state) {
        // Bound again in each iteration although the name never changes, so the bind is part of
        // the measured cost.
        gl.glBindBufferARB(GL_ARRAY_BUFFER_ARB, name);
        // glBufferSubData has taken the data by the time it returns, so the same source can serve
        // every iteration without a wait.
        gl.glBufferSubDataARB(GL_ARRAY_BUFFER_ARB, bytes, bytes, update.source.data());
    }
    gl.glFinish();
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(vertexBufferSubDataFromCallerMemory)->Arg(4 * 1024)->Arg(64 * 1024);

} // namespace
