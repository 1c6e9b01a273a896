/*
 * Forwards a typed console command to a script function and turns its string result into the
 * command's output. The script host is looked up at each use and not stored, so a command may
 * outlive it: execute then returns an empty text.
 */
#include "base/app/ScriptingConsoleCommand.h"

#include "base/app/EngineManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

#include <algorithm>

namespace {

// A std::string must not be built from a null pointer.
std::string orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

ScriptingConsoleCommand::ScriptingConsoleCommand(const char* name, const char* description,
                                                 const char* functionName, i32* tableReference)
    : name(orEmpty(name)), description(orEmpty(description)), functionName(orEmpty(functionName)),
      tableReference(tableReference) {}

ScriptingConsoleCommand::~ScriptingConsoleCommand() {
    if (tableReference == nullptr) return;
    if (LuaScriptSystem* host = EngineManager::getInstance().getScriptSystem()) {
        // The host takes over the holder here, so it is not deleted as well.
        host->releaseReference(tableReference);
    } else {
        delete tableReference; // the state that held the reference is gone
    }
}

std::string ScriptingConsoleCommand::execute(const std::vector<std::string>& tokens) {
    LuaScriptSystem* host = EngineManager::getInstance().getScriptSystem();
    if (host == nullptr || tokens.empty()) return {};
    ScriptCallFrame frame;
    // The first token is the command's name: three tokens make two arguments. The empty test above
    // keeps the subtraction from wrapping.
    const u32 numArgs =
        std::min<u32>(static_cast<u32>(tokens.size() - 1), ScriptCallFrame::MaxArgs);
    for (u32 i = 0; i < numArgs; ++i)
        frame.args[i].setString(tokens[i + 1].c_str());
    std::string output;
    if (host->callFunction(functionName.c_str(), tableReference, &frame, numArgs, 1) &&
        frame.results[0].type == ScriptTypeString && frame.results[0].string != nullptr) {
        // Copied before the text is freed below.
        output = frame.results[0].string;
    }
    // Result texts are copies that the receiver frees, whatever became of the call.
    if (frame.results[0].type == ScriptTypeString) delete[] frame.results[0].string;
    return output;
}
