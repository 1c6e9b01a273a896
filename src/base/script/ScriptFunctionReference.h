#pragma once

#include "base/util/Types.h"

#include <lua.hpp>

#include <cstddef>
#include <string>

class LuaScriptSystem;
struct ScriptCallFrame;

// A script function looked up once and called many times, such as the callback of every
// entry of a list. The function, and the table it was found in (passed as self), stay in
// the registry while the reference lives, whatever the script does to the names meanwhile.
class ScriptFunctionReference {
public:
    // Looks name up as LuaScriptSystem::callFunction does; a null host or a missing
    // function gives a reference whose calls do nothing and return false.
    ScriptFunctionReference(LuaScriptSystem* host, const char* name, const i32* tableReference);
    ~ScriptFunctionReference();
    ScriptFunctionReference(const ScriptFunctionReference&) = delete;
    ScriptFunctionReference& operator=(const ScriptFunctionReference&) = delete;

    bool isValid() const { return host != nullptr; }
    // As LuaScriptSystem::callFunction.
    bool call(ScriptCallFrame* frame, u32 numArgs, u32 numResults) const;

    // Calls without a frame, for long lists whose entries are decoded straight onto the
    // script stack: reserve room once for the most arguments a call pushes, then per call
    // begin, push each argument and invoke with their count. No results are taken. begin
    // is false (and nothing may be pushed) for an invalid reference or without room.
    bool reserve(u32 numArgs);
    bool begin() const;
    void pushNumber(f64 value) const { lua_pushnumber(state, value); }
    // length bytes of text.
    void pushText(const char* text, std::size_t length) const {
        lua_pushlstring(state, text, length);
    }
    void pushBool(bool value) const { lua_pushboolean(state, value); }
    bool invoke(u32 numArgs) const;

private:
    LuaScriptSystem* host = nullptr;
    std::string name;
    int function = 0;
    int self = 0;
    lua_State* state = nullptr;
    bool reserved = false;
};
