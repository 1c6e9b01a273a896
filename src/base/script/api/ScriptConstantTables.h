#pragma once

#include "base/util/Types.h"

#include <span>

class LuaScriptSystem;

struct ScriptConstant {
    const char* key;
    u32 value;
};

// A global table of named numbers that scripts use as constants.
struct ScriptConstantTable {
    const char* name;
    std::span<const ScriptConstant> constants;
};

// Packet and event types of the script network functions.
extern const ScriptConstantTable networkConstants;
// Results of upnpAddPortMapping.
extern const ScriptConstantTable upnpConstants;
// Class ids for getClassId and getHasClassId; only some classes have a key.
extern const ScriptConstantTable classIdConstants;
// Access modes of createFile.
extern const ScriptConstantTable fileAccessConstants;

// Registers the table as a global and sets each key to its value as a script number.
void registerConstantTable(LuaScriptSystem& host, const ScriptConstantTable& table);
