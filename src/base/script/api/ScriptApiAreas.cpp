#include "base/script/api/ScriptApi.h"

#include "base/network/NetworkStream.h"

// The gathering place. An area's file defines its Method tables and bodies and a function
// returning them, e.g. `ScriptApiArea getTimerScriptApi()`, declared and listed below.
ScriptApiArea getTimerScriptApi();
ScriptApiArea getEntityScriptApi();
ScriptApiArea getXmlScriptApi();

ScriptApiArea getUtilityScriptApi();
ScriptApiArea getStreamScriptApi();

// The class table, in registration order.
static const ScriptClassDesc classTable[] = {
    {"Entity", 1, nullptr, nullptr, nullptr, nullptr, false},
    {"Stream", NetworkStream::ScriptClassId, "Entity", "createStream", NetworkStream::create,
     nullptr, false},
    {"Properties", 3, "Entity", nullptr, nullptr, nullptr, false},
    {"XMLConfigFile", 4, "Properties", nullptr, nullptr, nullptr, false},
};

std::span<const ScriptClassDesc> getScriptClassTable() {
    return classTable;
}

const std::vector<ScriptApiArea>& getScriptApiAreas() {
    static const std::vector<ScriptApiArea> areas = {
        getUtilityScriptApi(),
        getStreamScriptApi(),
        getTimerScriptApi(),
        getEntityScriptApi(),
        getXmlScriptApi(),
    };
    return areas;
}
