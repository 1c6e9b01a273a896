#pragma once

#include "base/physics/IPhysicsEntityReport.h"

class LuaScriptSystem;

// Calls a script function for each shape of one overlap query, with the node's id (0 for
// none) and the piece index. Lives on the stack of the query; the table reference is
// borrowed.
class ScriptingPhysicsEntityReport : public IPhysicsEntityReport {
public:
    ScriptingPhysicsEntityReport(LuaScriptSystem& host, const char* functionName,
                                 const i32* tableReference)
        : host(host), functionName(functionName), tableReference(tableReference) {}

    bool onEntity(RawTransformGroup* node, i32 pieceIndex) override;

private:
    LuaScriptSystem& host;
    const char* functionName;
    const i32* tableReference;
};
