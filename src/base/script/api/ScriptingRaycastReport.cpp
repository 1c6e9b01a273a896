/*
 * Turns each ray hit into a script call with nine arguments, and the script's answer into the
 * decision to go on or stop.
 */
#include "base/script/api/ScriptingRaycastReport.h"

#include "base/scene/RawTransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

bool ScriptingRaycastReport::onRaycastHit(RawTransformGroup* node, const Vector3& position,
                                          f32 distance, const Vector3& normal, i32 pieceIndex) {
    ScriptCallFrame frame;
    frame.args[0].setNumber(node != nullptr ? node->getId() : 0);
    frame.args[1].setFloat(position.x);
    frame.args[2].setFloat(position.y);
    frame.args[3].setFloat(position.z);
    frame.args[4].setFloat(distance);
    frame.args[5].setFloat(normal.x);
    frame.args[6].setFloat(normal.y);
    frame.args[7].setFloat(normal.z);
    frame.args[8].setInt(pieceIndex);
    // A failed call ends the query, so the function is not called again for the remaining hits.
    if (!host.callFunction(functionName, tableReference, &frame, 9, 1)) return false;
    ScriptValue& answer = frame.results[0];
    if (answer.type == ScriptTypeString) delete[] answer.string; // the host hands over a copy
    // Only a boolean true goes on: a number such as 1, a string or no answer ends the query.
    return answer.type == ScriptTypeBoolean && answer.boolValue;
}
