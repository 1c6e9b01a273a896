#pragma once

// The text the test script's "takeEvents" function returns: the events it recorded since
// the last call.

#include "base/app/EngineManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/ScriptCallFrame.h"

#include <string>

inline std::string takeEvents() {
    ScriptCallFrame frame;
    EngineManager::getInstance().getScriptSystem()->callFunction("takeEvents", nullptr, &frame, 0,
                                                                 1);
    std::string text;
    if (frame.results[0].type == ScriptTypeString) {
        text = frame.results[0].string;
        delete[] frame.results[0].string;
    }
    return text;
}
