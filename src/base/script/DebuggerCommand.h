#pragma once

#include "base/script/DebuggerProtocol.h"
#include "base/script/ScriptDebugValue.h"
#include "base/util/Types.h"

#include <string>
#include <vector>

class ScriptDebugInterface;

// One message from the debugger, decoded on the connection thread and carried out on the
// main thread.
struct DebuggerCommand {
    DebugMessageType type = DebugMessageType::Reserved;
    std::string chunkName;              // AddBreakpoint, RemoveBreakpoint
    u32 number = 0;                     // the line, or the stack level of GetLocals and SetLocal
    ScriptDebugVariable variable;       // SetLocal, SetGlobal
    std::vector<ScriptDebugValue> path; // SetLocal, SetGlobal

    // False when the payload is malformed: too short for its fields, counts beyond the
    // bytes received, or values nested too deep. Unknown types decode to an ignored
    // command.
    static bool decode(const u8* payload, u32 size, DebuggerCommand& command);

    // Calls the host operation that the command names; others do nothing.
    void apply(ScriptDebugInterface& host) const;
};
