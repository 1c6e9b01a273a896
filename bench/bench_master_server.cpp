// A server list of 10,000 entries decoded into script callbacks by the master-server
// client, against 10,000 lua_pcall calls of the same Lua callback with its nine arguments
// pushed directly through the Lua C API. "items_per_second" counts entries.

#include "base/network/NetworkManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/MasterServerManager.h"

#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

namespace {

constexpr u32 EntryCount = 10000;

constexpr char Callback[] = R"(
entries = 0
function onServer(id, name, category, word, players, text, a, b, c)
    entries = entries + 1
end
)";

LuaScriptSystem& scriptHost() {
    static LuaScriptSystem* host = [] {
        LuaScriptSystem* made = nullptr;
        startScriptSystem(&made);
        made->runBuffer(Callback, sizeof(Callback) - 1, "bench", nullptr);
        return made;
    }();
    return *host;
}

// The message bytes after the app-id byte: id 4, count, total, the entries.
std::vector<u8> serverList() {
    BitStream stream;
    stream.writeUInt8(MasterServerManager::MsgServerList);
    stream.writeUInt32(EntryCount);
    stream.writeUInt32(EntryCount);
    for (u32 id = 1; id <= EntryCount; ++id) {
        stream.writeUInt32(id);
        stream.writeString(("Farm " + std::to_string(id)).c_str());
        stream.writeUInt8(3);
        stream.writeUInt16(9);
        stream.writeUInt16(static_cast<u16>(id % 16));
        stream.writeString("harrowgame");
        stream.writeBool(1);
        stream.writeBool(0);
        stream.writeBool(1);
    }
    return {stream.getBuffer(), stream.getBuffer() + stream.getNumberOfBytesUsed()};
}

void BM_ServerListIntoCallbacks(benchmark::State& state) {
    LuaScriptSystem& host = scriptHost();
    MasterServerManager client(NetworkManager::getInstance());
    client.setScriptSystem(&host);
    std::array<std::string, MasterServerManager::CallbackCount> names;
    names[MasterServerManager::OnServer] = "onServer";
    client.setCallbacks(names, nullptr);
    const std::vector<u8> bytes = serverList();
    for (auto _ : state) {
        NetworkPacket packet; // from the client's master address, which is still unset
        packet.stream = std::make_unique<BitStream>(bytes.data(), static_cast<u32>(bytes.size()),
                                                    BitStream::Ownership::View);
        client.onPacketReceived(packet);
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_ServerListIntoCallbacks)->Unit(benchmark::kMillisecond);

void BM_PlainLuaPcall(benchmark::State& state) {
    lua_State* const L = scriptHost().getState();
    std::vector<std::string> names; // the same texts as the list carries
    for (u32 id = 1; id <= EntryCount; ++id)
        names.push_back("Farm " + std::to_string(id));
    for (auto _ : state) {
        for (u32 id = 1; id <= EntryCount; ++id) {
            lua_getglobal(L, "onServer");
            lua_pushnumber(L, id);
            lua_pushstring(L, names[id - 1].c_str());
            lua_pushnumber(L, 3);
            lua_pushnumber(L, 9);
            lua_pushnumber(L, id % 16);
            lua_pushstring(L, "harrowgame");
            lua_pushboolean(L, 1);
            lua_pushboolean(L, 0);
            lua_pushboolean(L, 1);
            lua_pcall(L, 9, 0, 0);
        }
    }
    state.SetItemsProcessed(state.iterations() * EntryCount);
}
BENCHMARK(BM_PlainLuaPcall)->Unit(benchmark::kMillisecond);

} // namespace
