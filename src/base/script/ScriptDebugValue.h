#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

struct ScriptDebugVariable;

// One value of a debugger snapshot or command. Only the field of the type is meaningful:
// bits holds an integer, a boolean (0 or 1), a float's bit pattern or a table address.
struct ScriptDebugValue {
    enum Type : u32 {
        Void = 0,
        Integer = 1,
        Boolean = 2,
        Float = 3,
        String = 4,
        Unused = 5,    // never produced, carries nothing
        Array = 6,     // the key and value pairs of a table
        Reference = 7, // a table already shown in the same snapshot
    };

    u32 type = Void;
    u32 bits = 0;
    std::string text;
    std::vector<ScriptDebugVariable> elements;

    static ScriptDebugValue makeInteger(i32 value);
    static ScriptDebugValue makeBoolean(bool value);
    static ScriptDebugValue makeFloat(f32 value);
    static ScriptDebugValue makeString(std::string value);
    static ScriptDebugValue makeReference(u32 address);

    i32 getInteger() const { return static_cast<i32>(bits); }
    bool getBoolean() const { return (bits & 0xFF) != 0; }
    f32 getFloat() const;
};

// A named value: a local or global (key = its name) or a table entry.
struct ScriptDebugVariable {
    ScriptDebugValue value;
    ScriptDebugValue key;
};

// One level of a stopped script's call stack; line is 0-based.
struct ScriptStackEntry {
    std::string source;
    u32 line = 0;
    std::string functionName;
};
