#include "base/script/api/ScriptApi.h"

// The class table, in registration order.
static const ScriptClassDesc classTable[] = {
    {"Entity", 1, nullptr, nullptr, nullptr, nullptr, false},
};

std::span<const ScriptClassDesc> getScriptClassTable() {
    return classTable;
}

const std::vector<ScriptApiArea>& getScriptApiAreas() {
    static const std::vector<ScriptApiArea> areas = {};
    return areas;
}
