#include "base/script/ScriptFunctionReference.h"

#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

ScriptFunctionReference::ScriptFunctionReference(LuaScriptSystem* scriptHost, const char* text,
                                                 const i32* tableReference) {
    if (scriptHost == nullptr || text == nullptr) return;
    scriptHost->checkNotYielded();
    lua_State* const L = scriptHost->getState();
    bool withSelf = false;
    if (!lua_checkstack(L, 3) || !scriptHost->pushFunction(text, tableReference, &withSelf))
        return;
    self = withSelf ? luaL_ref(L, LUA_REGISTRYINDEX) : LUA_NOREF;
    function = luaL_ref(L, LUA_REGISTRYINDEX);
    name = text;
    host = scriptHost;
    state = L;
}

ScriptFunctionReference::~ScriptFunctionReference() {
    if (host == nullptr) return;
    luaL_unref(host->getState(), LUA_REGISTRYINDEX, function);
    luaL_unref(host->getState(), LUA_REGISTRYINDEX, self);
}

bool ScriptFunctionReference::call(ScriptCallFrame* frame, u32 numArgs, u32 numResults) const {
    if (host == nullptr) return false;
    host->checkNotYielded();
    host->lastFunctionName = name;
    int base = 0;
    if (!host->prepareCall(frame, numArgs, numResults, base)) return false;
    lua_State* const L = host->getState();
    lua_rawgeti(L, LUA_REGISTRYINDEX, function);
    if (self != LUA_NOREF) lua_rawgeti(L, LUA_REGISTRYINDEX, self);
    return host->callPushedFunction(name.c_str(), base, self != LUA_NOREF, frame, numArgs,
                                    numResults);
}

// The stack's room lasts for all the calls: each returns it to where it was.
bool ScriptFunctionReference::reserve(u32 numArgs) {
    reserved = host != nullptr && lua_checkstack(state, static_cast<int>(numArgs) + 2) != 0;
    return reserved;
}

bool ScriptFunctionReference::begin() const {
    if (!reserved) return false;
    host->checkNotYielded();
    host->lastFunctionName = name;
    lua_rawgeti(state, LUA_REGISTRYINDEX, function);
    if (self != LUA_NOREF) lua_rawgeti(state, LUA_REGISTRYINDEX, self);
    return true;
}

bool ScriptFunctionReference::invoke(u32 numArgs) const {
    const int argCount = static_cast<int>(numArgs) + (self != LUA_NOREF ? 1 : 0);
    const int base = lua_gettop(state) - argCount - 1;
    return host->runPushedCall(name.c_str(), base, argCount, nullptr, 0);
}
