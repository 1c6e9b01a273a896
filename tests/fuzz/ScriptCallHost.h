#pragma once

// The engine that script-call sequences run in: started once per process, as the dedicated
// parts of the game start it, on the recording render device, with the sample game's folder
// for its files and a scratch profile folder below $TMPDIR. Frames run as the main loop runs
// them: timers, physics, animations, the drawing of the views (with the physics debug lines
// when asked) and the streaming of loads.

#include "base/util/Types.h"
#include "support/RecordingRenderDevice.h"

#include <memory>
#include <string>

class Camera;
class DomXMLFile;
class LuaScriptSystem;
struct lua_State;

class ScriptCallHost {
public:
    // The process's host, started on first use; a host that cannot start ends the program.
    static ScriptCallHost& get();

    ScriptCallHost(const ScriptCallHost&) = delete;
    ScriptCallHost& operator=(const ScriptCallHost&) = delete;

    lua_State* state() const;
    // Runs a chunk of Lua code; its first result, when a number, lands in result (else 0).
    // False with the error text when the chunk did not compile or raised an error.
    bool run(const std::string& code, std::string& error, f64* result = nullptr);

    // One frame of the main loop.
    void frame();
    // Frames until the background scene loads have reached their callbacks; false when some
    // are still running after a bounded number of frames.
    bool finishLoads();
    // The physics debug lines in the drawn frames.
    void showPhysicsLines(bool on);
    // The view's camera back to the host's own.
    void restoreCamera();

private:
    ScriptCallHost();
    bool start();

    std::unique_ptr<DomXMLFile> config;
    RecordingRenderDevice device;
    Camera* camera = nullptr; // in the viewport's scene, owned by the scene
    u32 cameraId = 0;
    bool started = false;
};
