#pragma once

#include "base/script/ScriptDebugInterface.h"
#include "base/script/ScriptDebugListener.h"
#include "base/util/Types.h"

#include <lua.hpp>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class LuaScriptSystem;

// The debugging side of a script host: breakpoints, stepping and the snapshots of a
// stopped script. Everything here runs on the main thread: the debugger's commands
// arrive through ScriptDebugListener::pollCommands, which the main loop calls between
// frames and the debug hook calls while a script is stopped. So the flags need no lock,
// and no Lua state is touched while the main thread renders.
//
// The hook is installed only while it has work: line events while breakpoints exist or
// a step or pause is pending, call and return events only while stepping over or out.
// Without them scripts run at full speed even with a debugger attached.
class ScriptDebugger : public ScriptDebugInterface {
public:
    static constexpr u32 StoppedPollMs = 100;

    explicit ScriptDebugger(LuaScriptSystem& host);
    ~ScriptDebugger() override;
    ScriptDebugger(const ScriptDebugger&) = delete;
    ScriptDebugger& operator=(const ScriptDebugger&) = delete;

    void addBreakpoint(const char* chunkName, u32 line) override;
    void removeBreakpoint(const char* chunkName, u32 line) override;
    void resume() override;
    void stopDebugging() override;
    void stepInto() override;
    void removeDebugHook() override;
    void pause() override;
    void stepOver() override;
    void stepOut() override;
    void requestLocals(u32 level) override;
    void reserved() override;
    void setLocalVariable(u32 level, const ScriptDebugVariable& variable, u32 pathLength,
                          const ScriptDebugValue* path) override;
    void setGlobalVariable(const ScriptDebugVariable& variable, u32 pathLength,
                           const ScriptDebugValue* path) override;
    void setDebugListener(ScriptDebugListener* listener) override;

    ScriptDebugListener* getDebugListener() const { return listener; }
    bool hasBreakpoint(std::string_view chunkName, u32 line) const;
    bool isPaused() const { return paused; }
    // The events the hook is installed for (LUA_MASK* bits), 0 when none.
    int getHookMask() const { return hookMask; }

    // The snapshot of one value; texts are always copied. Tables nested deeper than
    // MaxDebugValueDepth are shown as references.
    ScriptDebugValue toDebugValue(lua_State* L, int index, std::unordered_set<const void*>& visited,
                                  u32 depth = 0) const;

private:
    static void debugHook(lua_State* L, lua_Debug* event);
    void onLine(lua_State* L, lua_Debug* event);
    bool shouldStop(std::string_view chunkName, u32 line) const;
    void updateHookMask(lua_State* current = nullptr);
    void beginStep(bool over);

    void sendCallStack(lua_State* L);
    void sendLocals(lua_State* L, u32 level);
    void sendGlobals(lua_State* L);
    void pushTableEntries(lua_State* L, int table, std::unordered_set<const void*>& visited,
                          u32 depth, ScriptDebugValue& array) const;
    static void pushDebugValue(lua_State* L, const ScriptDebugValue& value);
    static const char* variableName(const ScriptDebugVariable& variable, u32 pathLength,
                                    const ScriptDebugValue* path);
    static bool isAssignable(const ScriptDebugValue& value);
    static void setByPath(lua_State* L, int start, const ScriptDebugValue* path, u32 pathLength,
                          const ScriptDebugVariable& variable);

    // The debugger whose hook is installed; the hook finds it here.
    static ScriptDebugger* hooked;

    LuaScriptSystem& host;
    ScriptDebugListener* listener = nullptr;
    std::map<std::string, std::set<u32>, std::less<>> breakpoints;
    u32 breakpointCount = 0;
    // Relative to the level where the latest step began.
    i32 callDepth = 0;
    i32 stepDepth = 0;
    bool breakNext = false;
    bool stepOverFlag = false;
    bool stepOutFlag = false;
    bool paused = false;
    bool hookEnabled = false;
    int hookMask = 0;
    lua_State* hookState = nullptr;
};
