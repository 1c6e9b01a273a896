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

#include "../tests/base/3d/opengl/FakeGL.h"
#include "../tests/support/ExternalTool.h"
#include "../tests/support/GameProcess.h"
#include "../tests/support/HostedGame.h"
#include "../tests/support/XvfbDisplay.h"
#include "base/3d/opengl/SdlGLRenderDevice.h"
#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <sstream>
#include <tuple>
#include <utility>

namespace {

constexpr int WarmUpFrames = 120; // the paddock streamed in, every shader built
constexpr u32 Width = 640;
constexpr u32 Height = 480;

void* countingLoader(const char* name) {
    // Resolved on first use, once the window's context is there.
    static const GLProcLoader counting = countingGLLoader(
        [](const char* function) { return SDL_GL_GetProcAddress(function); });
    return counting(name);
}

IRenderDevice* makeDevice(u32) {
    return new SdlGLRenderDevice();
}

const GLfloat constantVector[4] = {0.5f, 0.5f, 0.5f, 1.0f};

// One recorded argument as the function takes it: numbers as written, pointers as the
// offsets into the bound buffer they are, float vectors the fixed one.
template <typename T>
T parseArgument(const std::string& text) {
    if constexpr (std::is_same_v<T, const GLfloat*>)
        return constantVector;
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

// The game on the still view of the farm, and its frame's calls made replayable.
struct SampleFrame {
    ScratchFolder scratch;
    HostedGame game;
    std::vector<Call> replay;
    size_t skippedCalls = 0;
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
        prepareReplay(driver.calls);
    }

    // Vertices from the caller's memory (the texts) are gone after the frame: from such a
    // vertex pointer to the next draw the calls are left out, as are queries.
    void prepareReplay(const std::vector<std::string>& calls) {
        GLuint arrayBuffer = 0;
        bool fromMemory = false;
        for (const std::string& text : calls) {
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
            else
                replay.push_back(binder->second(name.c_str(), arguments));
            if (name.compare(0, 6, "glDraw") == 0) fromMemory = false;
        }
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

void BM_RawGLFrame(benchmark::State& state) {
    SampleFrame& frame = SampleFrame::get();
    if (!frame.error.empty()) {
        state.SkipWithError(frame.error.c_str());
        return;
    }
    for (auto _ : state) {
        for (const Call& call : frame.replay)
            call();
        SDL_GL_SwapBuffers();
    }
    state.counters["calls"] = static_cast<double>(frame.replay.size());
    state.counters["skipped"] = static_cast<double>(frame.skippedCalls);
}
BENCHMARK(BM_RawGLFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
