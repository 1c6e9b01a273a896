#pragma once

#include "base/script/ScriptValue.h"

// The frame of one native call: 13 argument slots followed by 4 result slots.
struct ScriptCallFrame {
    static constexpr u32 MaxArgs = 13;
    static constexpr u32 MaxResults = 4;

    // Clears the 17 type codes; values and counts are left as they are.
    ScriptCallFrame() { clear(); }
    void clear() {
        for (ScriptValue& value : args)
            value.type = ScriptTypeNone;
        for (ScriptValue& value : results)
            value.type = ScriptTypeNone;
    }

    ScriptValue args[MaxArgs];
    ScriptValue results[MaxResults];
};
