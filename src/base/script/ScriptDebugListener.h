#pragma once

#include "base/script/ScriptDebugValue.h"
#include "base/util/Types.h"

#include <vector>

class ScriptDebugInterface;

// Receives the reports of a script host that is being debugged. The arrays belong to the
// host and live only during the call. Called on the main thread.
class ScriptDebugListener {
public:
    virtual ~ScriptDebugListener() = default;
    // A script stopped before the 0-based line of the chunk.
    virtual void onBreak(const char* chunkName, u32 line) = 0;
    virtual void onLocals(const std::vector<ScriptDebugVariable>& variables) = 0;
    virtual void onCallStack(const std::vector<ScriptStackEntry>& entries) = 0;
    virtual void onGlobals(const std::vector<ScriptDebugVariable>& variables) = 0;
    // Hands the debugger's pending commands to the host (dropped when it is null), waiting at most
    // waitMs for the first one. The host calls it while a script is stopped; the main loop calls it
    // once a frame. Commands thus reach the host only on the main thread, at a point where no
    // script is running or the running one is stopped.
    virtual void pollCommands(ScriptDebugInterface* host, u32 waitMs) = 0;
};
