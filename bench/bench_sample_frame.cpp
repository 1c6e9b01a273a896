// The sample farm's frame on Mesa's llvmpipe under a private Xvfb display, run from the
// game folder as harrowgame (this program is built into its x86/ subfolder):
// - the engine's whole frame of the still view of the farm (script update, the scene
//   renderer's culling, queues and draws, the buffer swap), without the overlays;
// - the renderer's part of it: the viewports drawn and the buffer swap;
// - a raw OpenGL loop drawing the same frame: the calls the device made for the renderer's
//   frame, as the counting function table recorded them, replayed straight to the driver
//   with the data their pointers gave (the same reflection and shadow maps, refraction copy
//   and lit passes into the same render targets, with the same buffers, ARB programs,
//   program constants, textures and states, and nothing decided per frame), then the same
//   buffer swap. Its "skipped" counter counts recorded calls it could not replay (0).
// Goal: the renderer's frame within 1.1 times the raw loop's.
//
// The shadow pass of the same view (the sun's four splits into one map) the same way: the
// renderer's shadow maps of the frame's lights drawn again, against the calls the device
// made for them replayed straight to the driver, here with the program constants the device
// wrote (the casters' matrices), so that both rasterise the same casters into the same
// render target with the same depth programs; each ends with glFinish, as llvmpipe draws
// when the target is read or flushed.
// Goal: the shadow pass within 1.1 times the raw loop's.

#include "../tests/base/3d/opengl/FakeGL.h"
#include "../tests/support/ExternalTool.h"
#include "../tests/support/GameProcess.h"
#include "../tests/support/HostedGame.h"
#include "../tests/support/XvfbDisplay.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/render/MaterialPassTable.h"
#include "base/scenerender/RenderLightLists.h"
#include "base/scenerender/SceneRenderer.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

namespace {

constexpr int WarmUpFrames = 120; // the paddock streamed in, every shader built
constexpr u32 Width = 640;
constexpr u32 Height = 480;
// A frame's time on llvmpipe drifts with the load of the machine's other cores: several
// short runs of each side, interleaved, for a steady median.
constexpr double FrameMinTime = 0.5;
constexpr int FrameRepetitions = 6;

// What the pointer arguments of the recorded calls point at, copied while they are made,
// by the call's place in the recorded list: program constants, draw-buffer lists and vertices
// drawn from the caller's memory (the scaled copy's quad), which are gone after the frame.
struct CapturedData {
    std::map<size_t, std::vector<char>> payloads;
    // Attribute pointers into the caller's memory since the last draw: the call and the
    // attribute's layout.
    struct ClientAttribute {
        size_t call;
        const char* pointer;
        size_t stride;
        size_t size;
    };
    std::vector<ClientAttribute> clientAttributes;

    static CapturedData& get() {
        static CapturedData data;
        return data;
    }
    static size_t lastCall() { return FakeGLDriver::get().calls.size() - 1; }
    static bool recording() { return FakeGLDriver::get().recording; }
    void capture(const void* data, size_t bytes) {
        const char* const first = static_cast<const char*>(data);
        payloads[lastCall()].assign(first, first + bytes);
    }
    void clear() {
        payloads.clear();
        clientAttributes.clear();
    }
};

// The real function behind the counting table's entry of name, which records the call.
template <typename F>
F countedFunction(const char* name);

template <typename F>
F realFunction(const char* name) {
    return reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

size_t attributeTypeSize(GLenum type) {
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE:
        return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
        return 2;
    default:
        return 4;
    }
}

GLint boundArrayBuffer() {
    static const auto getIntegerv = realFunction<void (*)(GLenum, GLint*)>("glGetIntegerv");
    GLint buffer = 0;
    getIntegerv(GL_ARRAY_BUFFER_BINDING_ARB, &buffer);
    return buffer;
}

void programLocalParameter(GLenum target, GLuint index, const GLfloat* value) {
    static const auto counted =
        countedFunction<void (*)(GLenum, GLuint, const GLfloat*)>("glProgramLocalParameter4fvARB");
    counted(target, index, value);
    if (CapturedData::recording()) CapturedData::get().capture(value, 4 * sizeof(GLfloat));
}

void drawBuffers(GLsizei count, const GLenum* buffers) {
    static const auto counted = countedFunction<void (*)(GLsizei, const GLenum*)>("glDrawBuffersARB");
    counted(count, buffers);
    if (CapturedData::recording()) CapturedData::get().capture(buffers, count * sizeof(GLenum));
}

void vertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalized,
                         GLsizei stride, const void* pointer) {
    static const auto counted =
        countedFunction<void (*)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)>(
            "glVertexAttribPointerARB");
    counted(index, size, type, normalized, stride, pointer);
    if (!CapturedData::recording() || boundArrayBuffer() != 0) return;
    const size_t bytes = static_cast<size_t>(size) * attributeTypeSize(type);
    CapturedData::get().clientAttributes.push_back({CapturedData::lastCall(),
                                                    static_cast<const char*>(pointer),
                                                    stride != 0 ? static_cast<size_t>(stride) : bytes,
                                                    bytes});
}

void drawArrays(GLenum mode, GLint first, GLsizei count) {
    static const auto counted = countedFunction<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    counted(mode, first, count);
    CapturedData& data = CapturedData::get();
    if (CapturedData::recording() && count > 0) {
        const size_t vertices = static_cast<size_t>(first + count);
        for (const CapturedData::ClientAttribute& attribute : data.clientAttributes) {
            const char* const begin = attribute.pointer;
            const size_t bytes = (vertices - 1) * attribute.stride + attribute.size;
            data.payloads[attribute.call].assign(begin, begin + bytes);
        }
    }
    data.clientAttributes.clear();
}

// The functions whose pointer arguments are captured, in place of the counting table's.
const std::map<std::string, void*>& capturingFunctions() {
    static const std::map<std::string, void*> table = {
        {"glProgramLocalParameter4fvARB", reinterpret_cast<void*>(&programLocalParameter)},
        {"glDrawBuffersARB", reinterpret_cast<void*>(&drawBuffers)},
        {"glVertexAttribPointerARB", reinterpret_cast<void*>(&vertexAttribPointer)},
        {"glDrawArrays", reinterpret_cast<void*>(&drawArrays)},
    };
    return table;
}

// The counting table: resolved on first use, once the window's context is there.
GLProcLoader countingTable() {
    static const GLProcLoader counting = countingGLLoader(
        [](const char* function) { return SDL_GL_GetProcAddress(function); });
    return counting;
}

template <typename F>
F countedFunction(const char* name) {
    return reinterpret_cast<F>(countingTable()(name));
}

void* countingLoader(const char* name) {
    const auto capturing = capturingFunctions().find(name);
    void* const counted = countingTable()(name);
    return capturing != capturingFunctions().end() && counted != nullptr ? capturing->second
                                                                         : counted;
}

IRenderDevice* makeDevice(u32) {
    return new SdlGLRenderDevice();
}

// One recorded argument as the function takes it: numbers as written, pointers the data
// captured for the call or, without it, the offsets into the bound buffer they are.
template <typename T>
T parseArgument(const std::string& text, [[maybe_unused]] const void* data) {
    if constexpr (std::is_pointer_v<T>)
        return data != nullptr ? static_cast<T>(data)
                               : reinterpret_cast<T>(static_cast<std::uintptr_t>(std::stoull(text)));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(std::stod(text));
    else
        return static_cast<T>(std::stoll(text));
}

using Arguments = std::vector<std::string>;
using Call = std::function<void()>;

template <typename... A, size_t... I>
Call bindArguments(const char* name, const Arguments& text, [[maybe_unused]] const void* data,
                   std::index_sequence<I...>) {
    const auto function = realFunction<void (*)(A...)>(name);
    const std::tuple<A...> values{parseArgument<A>(text.at(I), data)...};
    return [function, values] { std::apply(function, values); };
}

template <typename... A>
Call bindCall(const char* name, const Arguments& text, const void* data) {
    return bindArguments<A...>(name, text, data, std::index_sequence_for<A...>{});
}

using Binder = Call (*)(const char*, const Arguments&, const void*);

// The functions a drawn frame calls; queries and read-backs are left out.
const std::map<std::string, Binder>& binders() {
    static const std::map<std::string, Binder> table = {
        {"glEnable", &bindCall<GLenum>},
        {"glDisable", &bindCall<GLenum>},
        {"glDepthMask", &bindCall<GLboolean>},
        {"glDepthFunc", &bindCall<GLenum>},
        {"glColorMask", &bindCall<GLboolean, GLboolean, GLboolean, GLboolean>},
        {"glAlphaFunc", &bindCall<GLenum, GLclampf>},
        {"glBlendFunc", &bindCall<GLenum, GLenum>},
        {"glCullFace", &bindCall<GLenum>},
        {"glFrontFace", &bindCall<GLenum>},
        {"glPolygonMode", &bindCall<GLenum, GLenum>},
        {"glViewport", &bindCall<GLint, GLint, GLsizei, GLsizei>},
        {"glScissor", &bindCall<GLint, GLint, GLsizei, GLsizei>},
        {"glClearColor", &bindCall<GLclampf, GLclampf, GLclampf, GLclampf>},
        {"glClearDepth", &bindCall<GLclampd>},
        {"glClear", &bindCall<GLbitfield>},
        {"glPointSize", &bindCall<GLfloat>},
        {"glLineWidth", &bindCall<GLfloat>},
        {"glActiveTextureARB", &bindCall<GLenum>},
        {"glBindTexture", &bindCall<GLenum, GLuint>},
        {"glBindBufferARB", &bindCall<GLenum, GLuint>},
        {"glBindProgramARB", &bindCall<GLenum, GLuint>},
        {"glBindFramebufferEXT", &bindCall<GLenum, GLuint>},
        {"glFramebufferTexture2DEXT", &bindCall<GLenum, GLenum, GLenum, GLuint, GLint>},
        {"glDrawBuffersARB", &bindCall<GLsizei, const GLenum*>},
        {"glDrawBuffer", &bindCall<GLenum>},
        {"glReadBuffer", &bindCall<GLenum>},
        {"glCopyTexSubImage2D",
         &bindCall<GLenum, GLint, GLint, GLint, GLint, GLint, GLsizei, GLsizei>},
        {"glPolygonOffset", &bindCall<GLfloat, GLfloat>},
        {"glPushAttrib", &bindCall<GLbitfield>},
        {"glPopAttrib", &bindCall<>},
        {"glProgramLocalParameter4fvARB", &bindCall<GLenum, GLuint, const GLfloat*>},
        {"glEnableVertexAttribArrayARB", &bindCall<GLuint>},
        {"glDisableVertexAttribArrayARB", &bindCall<GLuint>},
        {"glVertexAttribPointerARB",
         &bindCall<GLuint, GLint, GLenum, GLboolean, GLsizei, const void*>},
        {"glDrawElements", &bindCall<GLenum, GLsizei, GLenum, const void*>},
        {"glDrawRangeElements", &bindCall<GLenum, GLuint, GLuint, GLsizei, GLenum, const void*>},
        {"glDrawArrays", &bindCall<GLenum, GLint, GLsizei>},
    };
    return table;
}

bool isDraw(const std::string& name) {
    return name == "glDrawElements" || name == "glDrawRangeElements" || name == "glDrawArrays";
}

// Recorded calls made replayable, with the data captured for their pointer arguments (kept
// here). Queries are left out, and so would be the calls from a vertex pointer into the
// caller's memory whose vertices were not captured to the next draw.
struct Replay {
    std::vector<Call> calls;
    std::map<size_t, std::vector<char>> payloads;
    size_t skippedCalls = 0;

    Replay(const std::vector<std::string>& recorded, CapturedData& captured)
        : payloads(std::move(captured.payloads)) {
        captured.clear();
        GLuint arrayBuffer = 0;
        bool fromMemory = false;
        for (size_t i = 0; i < recorded.size(); ++i) {
            std::istringstream in(recorded[i]);
            std::string name;
            in >> name;
            Arguments arguments;
            for (std::string argument; in >> argument;)
                arguments.push_back(argument);
            if (name == "glBindBufferARB" && arguments.at(0) == std::to_string(GL_ARRAY_BUFFER))
                arrayBuffer = static_cast<GLuint>(std::stoul(arguments.at(1)));
            const auto payload = payloads.find(i);
            const void* const data = payload != payloads.end() ? payload->second.data() : nullptr;
            fromMemory = fromMemory || (name == "glVertexAttribPointerARB" && arrayBuffer == 0 &&
                                        data == nullptr);
            const auto binder = binders().find(name);
            if (binder == binders().end() || fromMemory)
                ++skippedCalls;
            else
                calls.push_back(binder->second(name.c_str(), arguments, data));
            if (isDraw(name)) fromMemory = false;
        }
    }

    void run() const {
        for (const Call& call : calls)
            call();
    }
};

// The game on the still view of the farm, and its frame's calls and its shadow pass's calls
// made replayable.
struct SampleFrame {
    ScratchFolder scratch;
    HostedGame game;
    std::unique_ptr<Replay> replay;
    std::unique_ptr<Replay> shadowReplay;
    size_t differentPixels = 0;
    std::string error;

    SampleFrame() {
        if (!testDisplay().running()) {
            error = "Xvfb is not available";
            return;
        }
        std::string folder;
        getApplicationBasePath(folder);
        std::filesystem::create_directories(scratch.file("P"));
        writeProfileSettings(folder, scratch.file("P"), Width, Height);
        GLRenderDevice::setFunctionLoaderOverride(countingLoader);
        if (!game.start(scratch.file(""), "P", makeDevice, "-view 1 -hideOverlays")) {
            error = "the game did not start";
            return;
        }
        FakeGLDriver::get().recording = false;
        for (int i = 0; i < WarmUpFrames; ++i)
            game.app().runFrame();
        if (EngineManager::getInstance().getViewportRenderer() == nullptr) {
            error = "no viewport renderer";
            return;
        }
        replay = record(renderFrame);
        differentPixels = countDifferentPixels(*replay);
        collectView();
        shadowReplay = record(renderShadowPass);
        releaseView();
    }

    // The calls of work, made once more before so that they start from the state they
    // leave, as each timed run does.
    static std::unique_ptr<Replay> record(void (*work)()) {
        work();
        FakeGLDriver& driver = FakeGLDriver::get();
        driver.calls.clear();
        CapturedData::get().clear();
        driver.recording = true;
        work();
        driver.recording = false;
        return std::make_unique<Replay>(driver.calls, CapturedData::get());
    }

    static void drawFrame() {
        EngineManager::getInstance().getViewportRenderer()->renderFrame(
            Width, Height, static_cast<f32>(Width) / Height);
    }

    // The renderer's frame: the viewports drawn and the buffer swap.
    static void renderFrame() {
        drawFrame();
        SDL_GL_SwapBuffers();
    }

    static std::vector<u8> readFrame() {
        static const auto readPixels =
            realFunction<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>(
                "glReadPixels");
        std::vector<u8> pixels(Width * Height * 4);
        readPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    // How many pixels of the replayed frame differ from the renderer's: both must draw
    // the same picture.
    static size_t countDifferentPixels(const Replay& replay) {
        drawFrame();
        const std::vector<u8> drawn = readFrame();
        SDL_GL_SwapBuffers();
        replay.run();
        const std::vector<u8> replayed = readFrame();
        SDL_GL_SwapBuffers();
        size_t different = 0;
        for (size_t i = 0; i < drawn.size(); i += 4)
            different += std::memcmp(&drawn[i], &replayed[i], 4) != 0 ? 1 : 0;
        return different;
    }

    // The lights and shapes of the main view, as its lit pass collects them before the
    // shadow maps (the pass lets them go when it ends).
    static void collectView() {
        RenderPass& pass = EngineManager::getInstance().getViewportRenderer()->getMainPass();
        const f32* const p = pass.camera.position;
        SceneRenderer& scene = SceneRenderer::getInstance();
        scene.collectLights(pass, {p[0], p[1], p[2]});
        pass.renderLists->sortByReach();
        scene.collectShapes(pass, false, {p[0], p[1], p[2]});
    }

    // Lets the collected lights and shapes go, as the lit pass does when it ends: the next
    // frame collects its own (those left over would be drawn and lit twice in it).
    static void releaseView() {
        RenderPass& pass = EngineManager::getInstance().getViewportRenderer()->getMainPass();
        pass.renderLists->clear();
        pass.visibleShapes.clear();
        pass.refractiveShapes.clear();
        pass.reflectionShapes.clear();
    }

    static void shadowPassOnce() {
        collectView();
        renderShadowPass();
        releaseView();
    }

    // The renderer's shadow maps of the collected lights, drawn again.
    static void renderShadowPass() {
        ViewportRenderer& renderer = *EngineManager::getInstance().getViewportRenderer();
        RenderPass& pass = renderer.getMainPass();
        RenderState& state = renderer.getRenderState();
        ++state.frameStamp; // a light's maps are drawn once per frame
        SceneRenderer::getInstance().renderShadowMaps(
            *pass.shadowPass, pass.renderLists->getShadowLights(),
            getMaterialPassTable(state.device)[MaterialPassShadowMap].clearFlags);
    }

    static std::unique_ptr<SampleFrame>& instance() {
        static std::unique_ptr<SampleFrame> frame;
        return frame;
    }
    static SampleFrame& get() {
        if (instance() == nullptr) instance() = std::make_unique<SampleFrame>();
        return *instance();
    }
};

void BM_EngineFrame(benchmark::State& state) {
    SampleFrame& frame = SampleFrame::get();
    if (!frame.error.empty()) {
        state.SkipWithError(frame.error.c_str());
        return;
    }
    for (auto _ : state)
        frame.game.app().runFrame();
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The scene alone: the viewports drawn by the renderer and the buffer swap.
void BM_RendererFrame(benchmark::State& state) {
    SampleFrame& frame = SampleFrame::get();
    ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer();
    if (!frame.error.empty() || renderer == nullptr) {
        state.SkipWithError(frame.error.empty() ? "no viewport renderer" : frame.error.c_str());
        return;
    }
    SampleFrame::renderFrame(); // untimed, as the replay's start
    for (auto _ : state)
        SampleFrame::renderFrame();
}
BENCHMARK(BM_RendererFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(FrameMinTime)
    ->Repetitions(FrameRepetitions);

void finish() {
    static const auto glFinishFunction =
        reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    glFinishFunction();
}

// A replay of recorded calls, each ended by end. The renderer's work that was recorded runs
// once before (untimed): the replay starts from the state it was recorded in, whatever ran
// before it, and leaves the driver in the state the device keeps a copy of.
void timeReplay(benchmark::State& state, std::unique_ptr<Replay> SampleFrame::*recorded,
                void (*recordedWork)(), void (*end)()) {
    SampleFrame& frame = SampleFrame::get();
    if (!frame.error.empty()) {
        state.SkipWithError(frame.error.c_str());
        return;
    }
    const Replay& replay = *(frame.*recorded);
    recordedWork();
    for (auto _ : state) {
        replay.run();
        end();
    }
    state.counters["calls"] = static_cast<double>(replay.calls.size());
    state.counters["skipped"] = static_cast<double>(replay.skippedCalls);
}

void BM_RawGLFrame(benchmark::State& state) {
    timeReplay(state, &SampleFrame::replay, SampleFrame::renderFrame,
               [] { SDL_GL_SwapBuffers(); });
    state.counters["differentPixels"] = static_cast<double>(SampleFrame::get().differentPixels);
}
BENCHMARK(BM_RawGLFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(FrameMinTime)
    ->Repetitions(FrameRepetitions);

void BM_RendererShadowPass(benchmark::State& state) {
    if (!SampleFrame::get().error.empty()) {
        state.SkipWithError(SampleFrame::get().error.c_str());
        return;
    }
    SampleFrame::collectView();
    for (auto _ : state) {
        SampleFrame::renderShadowPass();
        finish();
    }
    SampleFrame::releaseView();
}
BENCHMARK(BM_RendererShadowPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGLShadowPass(benchmark::State& state) {
    timeReplay(state, &SampleFrame::shadowReplay, SampleFrame::shadowPassOnce, finish);
}
BENCHMARK(BM_RawGLShadowPass)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// The game is shut down before the engine's singletons go with the program's static objects.
// On the one core a timed run gets, llvmpipe's rasterising threads could only take turns with
// the thread that draws: both sides rasterise on that thread instead (unless LP_NUM_THREADS
// says otherwise), which does the same work without the switching and leaves the renderer's
// own time nothing to hide behind.
int main(int argc, char** argv) {
    setenv("LP_NUM_THREADS", "0", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SampleFrame::instance().reset();
    return 0;
}
