#pragma once

#include "base/physics/IRaycastReport.h"

class LuaScriptSystem;

// Calls a script function for each hit of one ray query, with the hit node's id, the hit
// position, the distance, the normal and the piece index; the query goes on while the
// function returns true. Lives on the stack of the query; the table reference is borrowed.
class ScriptingRaycastReport : public IRaycastReport {
public:
    ScriptingRaycastReport(LuaScriptSystem& host, const char* functionName,
                           const i32* tableReference)
        : host(host), functionName(functionName), tableReference(tableReference) {}

    bool onRaycastHit(RawTransformGroup* node, const Vector3& position, f32 distance,
                      const Vector3& normal, i32 pieceIndex) override;

private:
    LuaScriptSystem& host;
    const char* functionName;
    const i32* tableReference;
};
