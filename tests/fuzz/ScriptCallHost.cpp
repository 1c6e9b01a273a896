/*
 * Starts one engine for the process on a recording device and lets callers run Lua chunks and
 * main-loop frames in it. get builds the host on first use, and start sets up the scratch folder,
 * the file access, the configuration, the engine and a camera, in that order. The engine and its
 * scene live on from one caller to the next, so a caller has to undo its own changes;
 * showPhysicsLines and restoreCamera serve that for the view.
 */
#include "ScriptCallHost.h"

#include "base/app/EngineManager.h"
#include "base/app/ViewportRenderer.h"
#include "base/core/DomXMLFile.h"
#include "base/core/EntityManager.h"
#include "base/core/StreamManager.h"
#include "base/core/Streamable.h"
#include "base/core/UpdateableManager.h"
#include "base/io/FileSystem.h"
#include "base/io/FileUtil.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"
#include "base/io/Platform.h"
#include "base/loader/Y3DStreamingManager.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/DebugDraw.h"
#include "base/render/TextureFont.h"
#include "base/scene/Camera.h"
#include "base/script/LuaScriptSystem.h"
#include "base/util/TimerManager.h"
#include "platform/cg/CgFrontEnd.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// 60 frames a second, so each frame moves time on by about 16.67 ms however long it really takes.
constexpr f32 FrameMs = 1000.0f / 60.0f;
constexpr u32 FrameWidth = 320;
constexpr u32 FrameHeight = 240;
// What the main loop grants the stream manager in a frame of the default length.
constexpr f32 StreamingBudgetMs = 10.0f;
// Background loads of the small files the sequences request take a few frames.
constexpr u32 MaxLoadFrames = 2000;

EngineManager& engine() {
    return EngineManager::getInstance();
}

// Kept at namespace scope because a handler given to std::atexit takes no arguments.
std::string scratchFolder;

// The overload with an error code does not report a failed removal by an exception, which could
// not be caught in an exit handler.
void removeScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder, ignored);
}

// Shuts the engine down as the program ends, while the main thread's objects that the scene
// uses are alive: the thread's objects made before this one go after it, and the static ones
// after all of them.
struct EngineShutdownAtExit {
    ~EngineShutdownAtExit() { engine().shutdown(); }
};

} // namespace

// The host is allocated and never deleted, so its device and configuration still exist when the
// engine shuts down at exit.
ScriptCallHost& ScriptCallHost::get() {
    static ScriptCallHost* const host = new ScriptCallHost();
    if (!host->started) {
        std::fprintf(stderr, "Error: the script-call engine did not start\n");
        std::abort();
    }
    // Made once per thread that gets here, and only after the engine has started. Its destructor
    // shuts down the one shared engine, so get belongs on the main thread.
    thread_local EngineShutdownAtExit shutdown;
    return *host;
}

ScriptCallHost::ScriptCallHost() {
    started = start();
}

bool ScriptCallHost::start() {
    const char* const parent = std::getenv("TMPDIR");
    std::string folder = std::string(parent != nullptr && parent[0] != '\0' ? parent : "/tmp") +
                         "/script-calls-XXXXXX";
    // mkdtemp replaces the six X in place, so from here on folder holds the real name.
    if (mkdtemp(folder.data()) == nullptr || !CgFrontEnd::initializeProcess()) return false;
    scratchFolder = folder;
    std::atexit(removeScratchFolder);
    const std::string profile = folder + "/ScriptCalls/";
    createDirectory(profile);
    setMyGamesPathOverride(folder + "/");
    addOwnedFolder(SAMPLE_DIR "/");
    addOwnedFolder(profile);
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(SAMPLE_DIR "/"));
    // The engine is handed a raw pointer to the configuration, which the member keeps alive beyond
    // this method.
    config = std::make_unique<DomXMLFile>("ConfigFile", (profile + "game.xml").c_str(), "game");

    EngineStartupDesc desc;
    desc.config = config.get();
    desc.applicationName = "ScriptCalls";
    desc.profilePath = profile.c_str();
    if (!engine().init(desc)) return false;
    engine().initEngine(&device, nullptr);
    setStreamTargets({&device, nullptr, engine().getScriptSystem()});

    ViewportRenderer* const renderer = engine().getViewportRenderer();
    camera = new Camera("host camera", 60.0f, 0.25f, 1000.0f);
    camera->setTranslation({0.0f, 10.0f, 30.0f});
    engine().getSceneRoot()->addChild(camera, Node::NotFound);
    renderer->setCamera(0, camera);
    // A sequence may delete the camera and leave the pointer dangling; restoreCamera uses the id
    // to find out.
    cameraId = camera->getId();
    return true;
}

lua_State* ScriptCallHost::state() const {
    return engine().getScriptSystem()->getState();
}

// Loading leaves a function or an error text on the stack, and the call replaces the function with
// exactly one value, nil when the chunk returns nothing, or with an error. On failure result is
// left untouched, so callers set it beforehand.
bool ScriptCallHost::run(const std::string& code, std::string& error, f64* result) {
    lua_State* const L = state();
    const int top = lua_gettop(L);
    const bool done =
        luaL_loadbuffer(L, code.data(), code.size(), "sequence") == 0 && lua_pcall(L, 0, 1, 0) == 0;
    if (!done) error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no message)";
    if (done && result != nullptr)
        *result = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : 0.0;
    // Drops the result or the error, so the stack is as high as before whichever way the chunk
    // ended.
    lua_settop(L, top);
    return done;
}

// Timers and physics run before the drawing, so the frame shows what they changed. Physics is
// skipped while there is no physics context.
void ScriptCallHost::frame() {
    TimerManager::getInstance().update(FrameMs);
    if (ScenegraphPhysicsContext* const physics = engine().findPhysicsContext())
        physics->update(FrameMs);
    UpdateableManager::getInstance().update(FrameMs);

    LuaScriptSystem* const host = engine().getScriptSystem();
    host->beginCollectorWindow();
    engine().getViewportRenderer()->renderFrame(
        FrameWidth, FrameHeight, static_cast<f32>(FrameWidth) / FrameHeight, FrameMs);
    host->endCollectorWindow();
    if (TextureFont* const font = engine().getDefaultFont()) font->render();
    device.endRenderWindow();
    StreamManager::getInstance().update(StreamingBudgetMs);

    // The device keeps what it was given, which would grow without end.
    device.calls.clear();
    // Each of these lists is emptied once per frame, so a caller can't read a frame's draws after
    // frame returns.
    device.draws.clear();
    device.clears.clear();
    device.compiles.clear();
    device.parameterWrites.clear();
}

bool ScriptCallHost::finishLoads() {
    const Y3DStreamingManager* const loads = engine().getStreamingManager();
    // Stops at once when nothing is pending. Otherwise up to 2000 frames run, about 33 seconds of
    // engine time, and timers and physics advance with them.
    for (u32 i = 0; i < MaxLoadFrames && loads->getNumPendingLoads() != 0; ++i)
        frame();
    return loads->getNumPendingLoads() == 0;
}

void ScriptCallHost::showPhysicsLines(bool on) {
    // The whole mask is assigned, so any other debug category that was on goes off.
    engine().getViewportRenderer()->getRenderState().debugDraw.categoryMask =
        on ? u32(DebugDrawPhysics) : 0u;
}

void ScriptCallHost::restoreCamera() {
    // Ids never repeat: the camera is alive while its id names an entity.
    if (EntityManager::getInstance().getEntity(cameraId) != nullptr)
        engine().getViewportRenderer()->setCamera(0, camera);
}
