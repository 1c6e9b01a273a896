// Feeds arbitrary master-server messages, brokering datagrams, connection events and
// frames to the master-server client, starting from each of its states (the input format
// is in MasterServerFuzzFeed.h). The callbacks run in a script host.
#include "RecordMutator.h"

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

// The state and switch bytes, then records of a kind and a length byte; kinds 0 and 1 (by
// the kind modulo 4) carry that many bytes, a message in little-endian fields.
constexpr RecordLayout Records{.prefixBytes = 2,
                               .headBytes = 2,
                               .lengthOffset = 1,
                               .lengthBytes = 1,
                               .lengthMask = 0xFF,
                               .bigEndian = false,
                               .fieldBytes = 2,
                               .hasBody = [](const uint8_t* head) { return head[0] % 4 < 2; }};

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordMutator(Records))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    masterfuzz::feed(data, size, scriptHost());
    return 0;
}
