/*
 * Passes each overlapping shape to a script function and returns whether the call itself
 * succeeded; no answer is requested from the script.
 */
#include "base/script/api/ScriptingPhysicsEntityReport.h"

#include "base/scene/RawTransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

bool ScriptingPhysicsEntityReport::onEntity(RawTransformGroup* node, i32 pieceIndex) {
    ScriptCallFrame frame;
    frame.args[0].setNumber(node != nullptr ? node->getId() : 0);
    frame.args[1].setInt(pieceIndex);
    return host.callFunction(functionName, tableReference, &frame, 2, 0);
}
