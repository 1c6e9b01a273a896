#include "base/app/ScriptingConsoleCommand.h"

#include "base/app/EngineManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

#include <algorithm>

ScriptingConsoleCommand::ScriptingConsoleCommand(const char* name, const char* description,
                                                 const char* functionName, i32* tableReference)
    : name(name), description(description), functionName(functionName),
      tableReference(tableReference) {}

ScriptingConsoleCommand::~ScriptingConsoleCommand() {
    LuaScriptSystem* const host = EngineManager::getInstance().getScriptSystem();
    if (host != nullptr)
        host->releaseReference(tableReference);
    else
        delete tableReference; // the script state is gone, and its registry with it
}

std::string ScriptingConsoleCommand::execute(const std::vector<std::string>& tokens) {
    LuaScriptSystem* const host = EngineManager::getInstance().getScriptSystem();
    if (host == nullptr) return {};
    ScriptCallFrame frame;
    const u32 count = static_cast<u32>(
        std::min<std::size_t>(tokens.empty() ? 0 : tokens.size() - 1, ScriptCallFrame::MaxArgs));
    for (u32 i = 0; i < count; ++i)
        frame.args[i].setString(tokens[i + 1].c_str());
    std::string output;
    if (host->callFunction(functionName.c_str(), tableReference, &frame, count, 1) &&
        frame.results[0].type == ScriptTypeString && frame.results[0].string != nullptr)
        output = frame.results[0].string;
    // Result texts are the receiver's.
    if (frame.results[0].type == ScriptTypeString) delete[] frame.results[0].string;
    return output;
}
