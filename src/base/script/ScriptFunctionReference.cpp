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
