#pragma once

#include "base/util/Types.h"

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

private:
    LuaScriptSystem* host = nullptr;
    std::string name;
    int function = 0;
    int self = 0;
};
