#include "base/script/ScriptDebugger.h"

#include "base/script/DebuggerProtocol.h"
#include "base/script/LuaScriptSystem.h"

#include <cmath>
#include <cstdint>
#include <cstring>

ScriptDebugger* ScriptDebugger::hooked = nullptr;

namespace {

constexpr const char* TemporaryName = "(*temporary)";

bool isSkippedValue(int type) {
    return type == LUA_TFUNCTION || type == LUA_TTHREAD;
}

std::string_view chunkNameOf(const char* source) {
    return source[0] == '@' ? source + 1 : source;
}

// Numbers without a fractional part that fit 32 bits are integers; all others floats.
ScriptDebugValue numberValue(lua_Number number) {
    if (std::floor(number) == number && number >= -2147483648.0 && number <= 2147483647.0)
        return ScriptDebugValue::makeInteger(static_cast<i32>(number));
    return ScriptDebugValue::makeFloat(static_cast<f32>(number));
}

} // namespace

ScriptDebugger::ScriptDebugger(LuaScriptSystem& host) : host(host) {}

ScriptDebugger::~ScriptDebugger() {
    listener = nullptr;
    hookEnabled = false;
    updateHookMask();
    if (hooked == this) hooked = nullptr;
}

void ScriptDebugger::addBreakpoint(const char* chunkName, u32 line) {
    host.checkNotYielded();
    if (breakpoints[chunkName].insert(line).second) ++breakpointCount;
    updateHookMask();
}

void ScriptDebugger::removeBreakpoint(const char* chunkName, u32 line) {
    host.checkNotYielded();
    const auto chunk = breakpoints.find(std::string_view(chunkName));
    if (chunk != breakpoints.end() && chunk->second.erase(line) != 0) --breakpointCount;
    updateHookMask();
}

void ScriptDebugger::resume() {
    host.checkNotYielded();
    breakNext = stepOverFlag = stepOutFlag = paused = false;
    updateHookMask();
}

void ScriptDebugger::stopDebugging() {
    host.checkNotYielded();
    listener = nullptr;
    hookEnabled = false;
    paused = false;
    updateHookMask();
}

void ScriptDebugger::stepInto() {
    host.checkNotYielded();
    breakNext = true;
    paused = false;
    updateHookMask();
}

void ScriptDebugger::removeDebugHook() {
    host.checkNotYielded();
    hookEnabled = false;
    paused = false;
    updateHookMask();
}

void ScriptDebugger::pause() {
    host.checkNotYielded();
    breakNext = true;
    stepOverFlag = false;
    stepOutFlag = true;
    paused = false;
    callDepth = stepDepth = 0;
    updateHookMask();
}

void ScriptDebugger::stepOver() {
    host.checkNotYielded();
    beginStep(true);
}

void ScriptDebugger::stepOut() {
    host.checkNotYielded();
    beginStep(false);
}

// Depths count from here on, so the current function is level 0.
void ScriptDebugger::beginStep(bool over) {
    callDepth = stepDepth = 0;
    breakNext = false;
    stepOverFlag = over;
    stepOutFlag = true;
    paused = false;
    updateHookMask();
}

void ScriptDebugger::requestLocals(u32 level) {
    host.checkNotYielded();
    if (listener != nullptr && paused && hookState != nullptr) sendLocals(hookState, level);
}

void ScriptDebugger::reserved() {
    host.checkNotYielded();
}

void ScriptDebugger::setDebugListener(ScriptDebugListener* newListener) {
    host.checkNotYielded();
    listener = newListener;
    hooked = this;
    hookEnabled = newListener != nullptr;
    if (newListener != nullptr) {
        breakpoints.clear();
        breakpointCount = 0;
    } else {
        paused = false;
    }
    updateHookMask();
}

bool ScriptDebugger::hasBreakpoint(std::string_view chunkName, u32 line) const {
    const auto chunk = breakpoints.find(chunkName);
    return chunk != breakpoints.end() && chunk->second.count(line) != 0;
}

void ScriptDebugger::updateHookMask(lua_State* current) {
    int mask = 0;
    if (hookEnabled && listener != nullptr) {
        if (breakpointCount != 0 || breakNext || stepOverFlag || stepOutFlag) mask |= LUA_MASKLINE;
        if (stepOverFlag || stepOutFlag) mask |= LUA_MASKCALL | LUA_MASKRET;
    }
    lua_State* const state = host.getState();
    // A coroutine made while the hook was on carries its own copy of it.
    if (current != nullptr && current != state)
        lua_sethook(current, mask ? debugHook : nullptr, mask, 0);
    if (mask == hookMask) return;
    hookMask = mask;
    lua_sethook(state, mask ? debugHook : nullptr, mask, 0);
}

void ScriptDebugger::debugHook(lua_State* L, lua_Debug* event) {
    ScriptDebugger* const self = hooked;
    if (self == nullptr) {
        lua_sethook(L, nullptr, 0, 0);
        return;
    }
    switch (event->event) {
    case LUA_HOOKCALL:
        ++self->callDepth;
        break;
    case LUA_HOOKRET:
    case LUA_HOOKTAILRET:
        --self->callDepth;
        break;
    case LUA_HOOKLINE:
        self->onLine(L, event);
        break;
    default:
        break;
    }
}

bool ScriptDebugger::shouldStop(std::string_view chunkName, u32 line) const {
    return breakNext || (stepOverFlag && callDepth <= stepDepth) ||
           (stepOutFlag && callDepth < stepDepth) || hasBreakpoint(chunkName, line);
}

void ScriptDebugger::onLine(lua_State* L, lua_Debug* event) {
    if (lua_getinfo(L, "S", event) == 0) return;
    const std::string chunkName(chunkNameOf(event->source));
    const u32 line = static_cast<u32>(event->currentline - 1);
    hookState = L;
    if (!shouldStop(chunkName, line)) return;
    breakNext = stepOverFlag = stepOutFlag = false;
    paused = true;
    if (listener != nullptr) {
        listener->onBreak(chunkName.c_str(), line);
        sendCallStack(L);
        sendLocals(L, 0);
        sendGlobals(L);
    }
    // The main thread stays here, carrying out the debugger's commands, until one of
    // them lets the script go on (or the debugger goes away).
    while (paused && listener != nullptr)
        listener->pollCommands(this, StoppedPollMs);
    paused = false;
    updateHookMask(L);
}

void ScriptDebugger::sendCallStack(lua_State* L) {
    std::vector<ScriptStackEntry> entries;
    lua_Debug level;
    for (int index = 0; lua_getstack(L, index, &level) != 0; ++index) {
        lua_getinfo(L, "Sln", &level);
        ScriptStackEntry& entry = entries.emplace_back();
        entry.source = level.source;
        entry.line = static_cast<u32>(level.currentline - 1);
        entry.functionName = level.name != nullptr ? level.name : host.getLastFunctionName();
    }
    listener->onCallStack(entries);
}

void ScriptDebugger::sendLocals(lua_State* L, u32 level) {
    lua_Debug frame;
    if (lua_getstack(L, static_cast<int>(level), &frame) == 0) return;
    std::unordered_set<const void*> visited;
    std::vector<ScriptDebugVariable> variables;
    lua_checkstack(L, 2);
    for (int index = 1;; ++index) {
        const char* const name = lua_getlocal(L, &frame, index);
        if (name == nullptr) break;
        if (std::strcmp(name, TemporaryName) != 0 && lua_type(L, -1) != LUA_TTHREAD) {
            ScriptDebugVariable& variable = variables.emplace_back();
            variable.key = ScriptDebugValue::makeString(name);
            variable.value = toDebugValue(L, lua_gettop(L), visited);
        }
        lua_pop(L, 1);
    }
    listener->onLocals(variables);
}

void ScriptDebugger::sendGlobals(lua_State* L) {
    std::unordered_set<const void*> visited;
    std::vector<ScriptDebugVariable> variables;
    lua_checkstack(L, 4);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int globals = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, globals) != 0) {
        if (!isSkippedValue(lua_type(L, -1))) {
            // Converted on a copy: converting the key itself would upset lua_next.
            lua_pushvalue(L, -2);
            size_t length = 0;
            const char* const text = lua_tolstring(L, -1, &length);
            std::string key = text != nullptr ? std::string(text, length) : std::string();
            lua_pop(L, 1);
            if (host.getHiddenGlobals().count(key) == 0) {
                ScriptDebugVariable& variable = variables.emplace_back();
                variable.key = ScriptDebugValue::makeString(std::move(key));
                variable.value = toDebugValue(L, lua_gettop(L), visited);
            }
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    listener->onGlobals(variables);
}

ScriptDebugValue ScriptDebugger::toDebugValue(lua_State* L, int index,
                                              std::unordered_set<const void*>& visited,
                                              u32 depth) const {
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        return ScriptDebugValue::makeBoolean(lua_toboolean(L, index) != 0);
    case LUA_TLIGHTUSERDATA:
        return ScriptDebugValue::makeString("Userdata TODO");
    case LUA_TNUMBER:
        return numberValue(lua_tonumber(L, index));
    case LUA_TSTRING: {
        size_t length = 0;
        const char* const text = lua_tolstring(L, index, &length);
        return ScriptDebugValue::makeString(std::string(text, length));
    }
    case LUA_TTABLE: {
        const void* const table = lua_topointer(L, index);
        const u32 address = static_cast<u32>(reinterpret_cast<std::uintptr_t>(table));
        if (depth >= MaxDebugValueDepth || !visited.insert(table).second)
            return ScriptDebugValue::makeReference(address);
        ScriptDebugValue array;
        array.type = ScriptDebugValue::Array;
        pushTableEntries(L, index, visited, depth, array);
        return array;
    }
    case LUA_TFUNCTION:
        return ScriptDebugValue::makeString("function");
    default:
        return ScriptDebugValue::makeString("Unknown data type");
    }
}

void ScriptDebugger::pushTableEntries(lua_State* L, int table,
                                      std::unordered_set<const void*>& visited, u32 depth,
                                      ScriptDebugValue& array) const {
    if (lua_checkstack(L, 3) == 0) return;
    lua_pushnil(L);
    while (lua_next(L, table) != 0) {
        const int value = lua_gettop(L);
        if (!isSkippedValue(lua_type(L, value))) {
            ScriptDebugVariable& element = array.elements.emplace_back();
            element.key = toDebugValue(L, value - 1, visited, depth + 1);
            element.value = toDebugValue(L, value, visited, depth + 1);
        }
        lua_pop(L, 1);
    }
}

void ScriptDebugger::pushDebugValue(lua_State* L, const ScriptDebugValue& value) {
    switch (value.type) {
    case ScriptDebugValue::Integer:
        lua_pushnumber(L, value.getInteger());
        break;
    case ScriptDebugValue::Boolean:
        lua_pushboolean(L, value.getBoolean());
        break;
    case ScriptDebugValue::Float:
        lua_pushnumber(L, value.getFloat());
        break;
    case ScriptDebugValue::String:
        lua_pushlstring(L, value.text.data(), value.text.size());
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

bool ScriptDebugger::isAssignable(const ScriptDebugValue& value) {
    switch (value.type) {
    case ScriptDebugValue::Integer:
    case ScriptDebugValue::Boolean:
    case ScriptDebugValue::Float:
    case ScriptDebugValue::String:
    case ScriptDebugValue::Reference:
        return true;
    default:
        return false;
    }
}

const char* ScriptDebugger::variableName(const ScriptDebugVariable& variable, u32 pathLength,
                                         const ScriptDebugValue* path) {
    const ScriptDebugValue& name = pathLength > 0 ? path[0] : variable.key;
    return name.type == ScriptDebugValue::String ? name.text.c_str() : nullptr;
}

// Raw reads and writes: a debugger's change must not run script code (metamethods),
// and a key that a table cannot hold (nil, NaN) changes nothing instead of raising.
void ScriptDebugger::setByPath(lua_State* L, int start, const ScriptDebugValue* path,
                               u32 pathLength, const ScriptDebugVariable& variable) {
    if (lua_checkstack(L, 3) == 0) return;
    const int top = lua_gettop(L);
    lua_pushvalue(L, start);
    for (u32 i = 1; i < pathLength && lua_istable(L, -1); ++i) {
        pushDebugValue(L, path[i]);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    pushDebugValue(L, variable.key);
    const bool badKey =
        lua_isnil(L, -1) || (lua_isnumber(L, -1) && std::isnan(lua_tonumber(L, -1)));
    if (lua_istable(L, -2) && !badKey) {
        pushDebugValue(L, variable.value);
        lua_rawset(L, -3);
    }
    lua_settop(L, top);
}

void ScriptDebugger::setLocalVariable(u32 level, const ScriptDebugVariable& variable,
                                      u32 pathLength, const ScriptDebugValue* path) {
    host.checkNotYielded();
    if (!paused || hookState == nullptr || !isAssignable(variable.value)) return;
    const char* const name = variableName(variable, pathLength, path);
    lua_State* const L = hookState;
    lua_Debug frame;
    if (name == nullptr || lua_getstack(L, static_cast<int>(level), &frame) == 0) return;
    if (lua_checkstack(L, 2) == 0) return;
    for (int index = 1;; ++index) {
        const char* const local = lua_getlocal(L, &frame, index);
        if (local == nullptr) break;
        const bool match = std::strcmp(local, name) == 0;
        if (match && pathLength > 0) setByPath(L, lua_gettop(L), path, pathLength, variable);
        lua_pop(L, 1);
        if (match && pathLength == 0) {
            pushDebugValue(L, variable.value);
            lua_setlocal(L, &frame, index);
        }
    }
}

void ScriptDebugger::setGlobalVariable(const ScriptDebugVariable& variable, u32 pathLength,
                                       const ScriptDebugValue* path) {
    host.checkNotYielded();
    if (!paused || hookState == nullptr || !isAssignable(variable.value)) return;
    const char* const name = variableName(variable, pathLength, path);
    lua_State* const L = hookState;
    if (name == nullptr || lua_checkstack(L, 3) == 0) return;
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    if (pathLength > 0) {
        lua_pushstring(L, name);
        lua_rawget(L, -2);
        setByPath(L, lua_gettop(L), path, pathLength, variable);
        lua_pop(L, 2);
        return;
    }
    lua_pushstring(L, name);
    pushDebugValue(L, variable.value);
    lua_rawset(L, -3);
    lua_pop(L, 1);
}
