// Feeds arbitrary master-server messages, brokering datagrams, connection events and
// frames to the master-server client, starting from each of its states (the input format
// is in MasterServerFuzzFeed.h). The callbacks run in a script host.
#include "base/network/MasterServerFuzzFeed.h"
#include "base/script/LuaScriptSystem.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Callbacks that touch every argument, tables included.
constexpr char Callbacks[] = R"(
local function touch(...)
    for i = 1, select('#', ...) do
        local v = select(i, ...)
        if type(v) == 'table' then for _, e in ipairs(v) do tostring(e) end end
    end
end
for i = 0, 9 do _G['cb' .. i] = touch end
onSuccess = touch
onFailure = touch
)";

LuaScriptSystem* scriptHost() {
    static LuaScriptSystem* host = [] {
        LuaScriptSystem* made = nullptr;
        startScriptSystem(&made);
        made->runBuffer(Callbacks, sizeof(Callbacks) - 1, "callbacks", nullptr);
        return made;
    }();
    return host;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    masterfuzz::feed(data, size, scriptHost());
    return 0;
}
