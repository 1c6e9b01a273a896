#pragma once

#include "base/script/ScriptValue.h"

// The frame of one native call: 13 argument slots followed by 4 result slots.
struct ScriptCallFrame {
    static constexpr u32 MaxArgs = 13;
    static constexpr u32 MaxResults = 4;

    // Clears the 17 type codes; values and counts are left as they are.
    ScriptCallFrame() { clear(); }
    // Clears only the slots a method with these counts can see: the hot path of calls.
    ScriptCallFrame(u32 numArgs, u32 numResults) {
        for (u32 i = 0; i < numArgs; ++i)
            args[i].type = ScriptTypeNone;
        for (u32 i = 0; i < numResults; ++i)
            results[i].type = ScriptTypeNone;
    }
    void clear() {
        for (ScriptValue& value : args)
            value.type = ScriptTypeNone;
        for (ScriptValue& value : results)
            value.type = ScriptTypeNone;
    }

    ScriptValue args[MaxArgs];
    ScriptValue results[MaxResults];
};
