// The application's script functions: ending and restarting the program.

#include "base/app/EngineManager.h"
#include "base/script/api/ScriptApi.h"

#include <string>

namespace {

void requestExit(void*, ScriptCallFrame*) {
    EngineManager::getInstance().requestExit(false, std::string());
}

// The arguments are added to the command line of the restarted program; anything but a
// string adds nothing.
void restartApplication(void*, ScriptCallFrame* frame) {
    const ScriptValue& arguments = frame->args[0];
    EngineManager::getInstance().requestExit(
        true, arguments.type == ScriptTypeString ? arguments.string : std::string());
}

const Method functions[] = {
    Method("requestExit", requestExit, {}),
    Method("restartApplication", restartApplication, {ScriptTypeNone}),
};

} // namespace

ScriptApiArea getApplicationScriptApi() {
    return {functions, {}, nullptr};
}
