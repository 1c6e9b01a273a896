#pragma once

#include "base/script/ScriptDebugValue.h"
#include "base/util/Types.h"

class ScriptDebugListener;

// What a debugger can ask of a script host. Lines are 0-based; chunk names are the names
// the chunks were loaded under. Main thread only (see ScriptDebugListener::pollCommands).
class ScriptDebugInterface {
public:
    virtual ~ScriptDebugInterface() = default;
    virtual void addBreakpoint(const char* chunkName, u32 line) = 0;
    virtual void removeBreakpoint(const char* chunkName, u32 line) = 0;
    virtual void resume() = 0;
    virtual void stopDebugging() = 0;
    virtual void stepInto() = 0;
    virtual void removeDebugHook() = 0;
    virtual void pause() = 0;
    virtual void stepOver() = 0;
    virtual void stepOut() = 0;
    virtual void requestLocals(u32 level) = 0;
    virtual void reserved() = 0;
    // path[0] names the variable and path[1..] lead through its tables to the one that
    // holds the entry named by the variable's key; without a path the key names it.
    virtual void setLocalVariable(u32 level, const ScriptDebugVariable& variable, u32 pathLength,
                                  const ScriptDebugValue* path) = 0;
    virtual void setGlobalVariable(const ScriptDebugVariable& variable, u32 pathLength,
                                   const ScriptDebugValue* path) = 0;
    // Null ends the debugging. Attaching a listener clears the breakpoints.
    virtual void setDebugListener(ScriptDebugListener* listener) = 0;
};
