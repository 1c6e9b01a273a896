/*
 * Reports the outcome of a scene load to a script function. The name is copied at construction, so
 * the caller's string may go away before onLoaded runs. Both references are released through the
 * host in the destructor, so the host must outlive this object.
 */
#include "base/script/api/ScriptingStreamingCallback.h"

#include "base/scene/TransformGroup.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

ScriptingStreamingCallback::ScriptingStreamingCallback(LuaScriptSystem& host,
                                                       const char* functionName,
                                                       i32* tableReference,
                                                       i32* argumentReference)
    : host(host), functionName(functionName != nullptr ? functionName : ""),
      tableReference(tableReference), argumentReference(argumentReference) {}

ScriptingStreamingCallback::~ScriptingStreamingCallback() {
    host.releaseReference(tableReference);
    host.releaseReference(argumentReference);
}

bool ScriptingStreamingCallback::onLoaded(TransformGroup* root) {
    ScriptCallFrame frame;
    frame.args[0].setNumber(root != nullptr ? root->getId() : 0);
    u32 numArgs = 1;
    // The optional value takes slot 1 and raises the count to 2; without it only the root id is
    // passed.
    if (argumentReference != nullptr) frame.args[numArgs++].setReference(argumentReference);
    return host.callFunction(functionName.c_str(), tableReference, &frame, numArgs, 0);
}
