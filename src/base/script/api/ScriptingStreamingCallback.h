#pragma once

#include "base/loader/IStreamingCallback.h"
#include "base/util/Types.h"

#include <string>

class LuaScriptSystem;

// The script callback of a background scene load: a function name, an optional script
// table it is called on and an optional value passed as its second argument (both
// registry reference holders, owned and released when the callback ends).
class ScriptingStreamingCallback : public IStreamingCallback {
public:
    ScriptingStreamingCallback(LuaScriptSystem& host, const char* functionName,
                               i32* tableReference, i32* argumentReference);
    ~ScriptingStreamingCallback() override;
    ScriptingStreamingCallback(const ScriptingStreamingCallback&) = delete;
    ScriptingStreamingCallback& operator=(const ScriptingStreamingCallback&) = delete;

    // Calls the function with the root's id (0 when the load failed) and, when there is
    // one, the argument value; returns whether the call succeeded.
    bool onLoaded(TransformGroup* root) override;

private:
    LuaScriptSystem& host;
    std::string functionName;
    i32* tableReference;
    i32* argumentReference;
};
