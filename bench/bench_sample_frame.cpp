// The sample farm's frame on Mesa's llvmpipe under a private Xvfb display, run from the
// game folder as harrowgame (this program is built into its x86/ subfolder):
// - the engine's whole frame of the still view of the farm (script update, the scene
//   renderer's culling, queues and draws, the buffer swap), without the overlays;
// - the renderer's part of it: the viewports drawn and the buffer swap;
// - a raw OpenGL loop drawing the same frame: the calls the device made for it, as the
//   counting function table recorded them, replayed straight to the driver (the same
//   buffers, ARB programs, textures and states, with nothing decided per frame; program
//   constants come from one fixed vector, which costs the rasteriser the same), then the
//   same buffer swap.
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
#include "base/render/RenderLightLists.h"
#include "base/render/SceneRenderer.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <sstream>
#include <array>
#include <tuple>
#include <utility>

namespace {

constexpr int WarmUpFrames = 120; // the paddock streamed in, every shader built
constexpr u32 Width = 640;
constexpr u32 Height = 480;

using LocalParameterFunction = void (*)(GLenum, GLuint, const GLfloat*);

// The program constants the device writes, in call order, while recorded.
struct WrittenConstants {
    bool recording = false;
    std::vector<std::array<GLfloat, 4>> values;
    LocalParameterFunction forward = nullptr;

    static WrittenConstants& get() {
        static WrittenConstants constants;
        return constants;
    }
    static void write(GLenum target, GLuint index, const GLfloat* value) {
        WrittenConstants& constants = get();
        if (constants.recording) constants.values.push_back({value[0], value[1], value[2], value[3]});
        constants.forward(target, index, value);
    }
};

void* countingLoader(const char* name) {
    // Resolved on first use, once the window's context is there.
    static const GLProcLoader counting = countingGLLoader(
        [](const char* function) { return SDL_GL_GetProcAddress(function); });
    if (std::string(name) != "glProgramLocalParameter4fvARB") return counting(name);
    WrittenConstants::get().forward = reinterpret_cast<LocalParameterFunction>(counting(name));
    return reinterpret_cast<void*>(&WrittenConstants::write);
}

IRenderDevice* makeDevice(u32) {
    return new SdlGLRenderDevice();
}

const GLfloat constantVector[4] = {0.5f, 0.5f, 0.5f, 1.0f};
// The device draws into its colour attachments in order.
const GLenum colorAttachments[4] = {GL_COLOR_ATTACHMENT0_EXT, GL_COLOR_ATTACHMENT1_EXT,
                                    GL_COLOR_ATTACHMENT2_EXT, GL_COLOR_ATTACHMENT3_EXT};

// One recorded argument as the function takes it: numbers as written, pointers as the
// offsets into the bound buffer they are, float vectors the fixed one, draw-buffer lists
// the colour attachments.
template <typename T>
T parseArgument(const std::string& text) {
    if constexpr (std::is_same_v<T, const GLfloat*>)
        return constantVector;
    else if constexpr (std::is_same_v<T, const GLenum*>)
        return colorAttachments;
    else if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(static_cast<std::uintptr_t>(std::stoull(text)));
    else if constexpr (std::is_floating_point_v<T>)
        return static_cast<T>(std::stod(text));
    else
        return static_cast<T>(std::stoll(text));
}

using Arguments = std::vector<std::string>;
using Call = std::function<void()>;

template <typename... A, size_t... I>
Call bindArguments(const char* name, const Arguments& text, std::index_sequence<I...>) {
    const auto function = reinterpret_cast<void (*)(A...)>(SDL_GL_GetProcAddress(name));
    const std::tuple<A...> values{parseArgument<A>(text.at(I))...};
    return [function, values] { std::apply(function, values); };
}

template <typename... A>
Call bindCall(const char* name, const Arguments& text) {
    return bindArguments<A...>(name, text, std::index_sequence_for<A...>{});
}

using Binder = Call (*)(const char*, const Arguments&);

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
        {"glDrawBuffer", &bindCall<GLenum>},
        {"glDrawBuffersARB", &bindCall<GLsizei, const GLenum*>},
        {"glReadBuffer", &bindCall<GLenum>},
        {"glPolygonOffset", &bindCall<GLfloat, GLfloat>},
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

// Recorded calls made replayable. Vertices from the caller's memory (the texts) are gone
// after the frame: from such a vertex pointer to the next draw the calls are left out, as
// are queries. Program constants are the fixed vector, or the values written, in order.
struct Replay {
    std::vector<Call> calls;
    size_t skippedCalls = 0;

    Replay(const std::vector<std::string>& recorded,
           const std::vector<std::array<GLfloat, 4>>* constants) {
        GLuint arrayBuffer = 0;
        bool fromMemory = false;
        size_t constant = 0;
        for (const std::string& text : recorded) {
            std::istringstream in(text);
            std::string name;
            in >> name;
            Arguments arguments;
            for (std::string argument; in >> argument;)
                arguments.push_back(argument);
            if (name == "glBindBufferARB" && arguments.at(0) == std::to_string(GL_ARRAY_BUFFER))
                arrayBuffer = static_cast<GLuint>(std::stoul(arguments.at(1)));
            fromMemory = fromMemory || (name == "glVertexAttribPointerARB" && arrayBuffer == 0);
            const auto binder = binders().find(name);
            if (binder == binders().end() || fromMemory)
                ++skippedCalls;
            else if (name == "glProgramLocalParameter4fvARB" && constants != nullptr)
                calls.push_back(writeConstant(arguments, constants->at(constant)));
            else
                calls.push_back(binder->second(name.c_str(), arguments));
            constant += name == "glProgramLocalParameter4fvARB" ? 1 : 0;
            if (name.compare(0, 6, "glDraw") == 0) fromMemory = false;
        }
    }

    void run() const {
        for (const Call& call : calls)
            call();
    }

private:
    static Call writeConstant(const Arguments& arguments, std::array<GLfloat, 4> value) {
        const auto function = reinterpret_cast<LocalParameterFunction>(
            SDL_GL_GetProcAddress("glProgramLocalParameter4fvARB"));
        const auto target = parseArgument<GLenum>(arguments.at(0));
        const auto index = parseArgument<GLuint>(arguments.at(1));
        return [function, target, index, value] { function(target, index, value.data()); };
    }
};

// The game on the still view of the farm, and its frame's calls and its shadow pass's calls
// made replayable.
struct SampleFrame {
    ScratchFolder scratch;
    HostedGame game;
    std::unique_ptr<Replay> replay;
    std::unique_ptr<Replay> shadowReplay;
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
        for (int i = 0; i < WarmUpFrames; ++i)
            game.app().runFrame();
        FakeGLDriver& driver = FakeGLDriver::get();
        driver.calls.clear();
        game.app().runFrame();
        driver.recording = false;
        replay = std::make_unique<Replay>(driver.calls, nullptr);
        recordShadowPass();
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

    void recordShadowPass() {
        if (EngineManager::getInstance().getViewportRenderer() == nullptr) {
            error = "no viewport renderer";
            return;
        }
        collectView();
        renderShadowPass(); // the same state before the recorded pass as before each timed one
        FakeGLDriver& driver = FakeGLDriver::get();
        WrittenConstants& constants = WrittenConstants::get();
        driver.calls.clear();
        driver.recording = constants.recording = true;
        renderShadowPass();
        driver.recording = constants.recording = false;
        shadowReplay = std::make_unique<Replay>(driver.calls, &constants.values);
    }

    // Kept to the end of the process: the engine's singletons go before static objects.
    static SampleFrame& get() {
        static SampleFrame* const frame = new SampleFrame;
        return *frame;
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
    for (auto _ : state) {
        renderer->renderFrame(Width, Height, static_cast<f32>(Width) / Height);
        SDL_GL_SwapBuffers();
    }
}
BENCHMARK(BM_RendererFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void finish() {
    static const auto glFinishFunction =
        reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
    glFinishFunction();
}

// A replay of recorded calls, each ended by end.
void timeReplay(benchmark::State& state, std::unique_ptr<Replay> SampleFrame::*recorded,
                void (*end)()) {
    SampleFrame& frame = SampleFrame::get();
    if (!frame.error.empty()) {
        state.SkipWithError(frame.error.c_str());
        return;
    }
    const Replay& replay = *(frame.*recorded);
    for (auto _ : state) {
        replay.run();
        end();
    }
    state.counters["calls"] = static_cast<double>(replay.calls.size());
    state.counters["skipped"] = static_cast<double>(replay.skippedCalls);
}

void BM_RawGLFrame(benchmark::State& state) {
    timeReplay(state, &SampleFrame::replay, [] { SDL_GL_SwapBuffers(); });
}
BENCHMARK(BM_RawGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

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
}
BENCHMARK(BM_RendererShadowPass)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawGLShadowPass(benchmark::State& state) {
    timeReplay(state, &SampleFrame::shadowReplay, finish);
}
BENCHMARK(BM_RawGLShadowPass)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
