// The application's master-server script functions: each hands its arguments to the
// master-server client, which answers through the script callbacks.

#include "base/io/FileSystem.h"
#include "base/script/MasterServerManager.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"

namespace {

using Frame = ScriptCallFrame;

// Bridges script calls to the single MasterServerManager. Wrappers unpack their frame by position
// and call the client; none of them writes a result, so a script learns outcomes through the
// functions it named in masterServerSetCallbacks. Lists of mods, DLCs and server mods are sent as
// a sequence of calls: a Start call clears the list, one Add call follows per entry, and the End
// call does nothing. Skipping Start would therefore append to the entries of the previous list.
MasterServerManager& client() {
    return MasterServerManager::getInstance();
}

u16 low16(const ScriptValue& value) {
    // Keeps the low 16 bits, so values out of range wrap and are not refused: 65536 becomes 0 and
    // -1 becomes 65535.
    return static_cast<u16>(intArgument(value));
}

void masterServerInit(void*, Frame* frame) {
    client().init(frame->args[0].getUInt(), frame->args[1].getUInt());
}

void masterServerSetCallbacks(void*, Frame* frame) {
    // The callback names fill the first CallbackCount arguments and the target table follows
    // directly after them, at names.size(). CallbackCount must agree with the ten Str entries in
    // this function's table row, or the table would be read from the wrong argument.
    std::array<std::string, MasterServerManager::CallbackCount> names;
    for (u32 i = 0; i < names.size(); ++i) {
        const char* const name = stringArgument(frame->args[i]);
        // A std::string cannot be assigned from a null pointer, so a missing name is stored as
        // empty text.
        names[i] = name != nullptr ? name : "";
    }
    client().setCallbacks(names, frame->args[names.size()].takeReference());
}

// A server id that is not a number names no server: refused as the master server would.
void masterServerRequestConnectionToServer(void*, Frame* frame) {
    const std::optional<u32> server = frame->args[0].getId();
    const char* const failure = stringArgument(frame->args[2]);
    // Taken before the id is checked because both outcomes pass it on: the refusal needs the table
    // just as the real request does.
    i32* const table = frame->args[3].takeReference();
    if (!server) {
        client().refuseConnectionRequest(failure, table);
        return;
    }
    client().requestConnectionToServer(*server, stringArgument(frame->args[1]), failure, table);
}

void masterServerConnectFront(void*, Frame*) {
    client().connectFront();
}

void masterServerConnectBack(void*, Frame* frame) {
    // An argument that yields no id is dropped here without a message or callback.
    if (const std::optional<u32> index = frame->args[0].getId()) client().connectBack(*index);
}

void masterServerDisconnect(void*, Frame*) {
    client().resetSession();
}

void masterServerAddAvailableModStart(void*, Frame*) {
    client().clearAvailableMods();
}

void masterServerAddAvailableMod(void*, Frame* frame) {
    client().addAvailableMod(stringArgument(frame->args[0]));
}

// The three list ends: the lists take effect with the next request that sends them.
void masterServerListEnd(void*, Frame*) {}

void masterServerAddDlcStart(void*, Frame*) {
    client().clearDlcs();
}

void masterServerAddDlc(void*, Frame* frame) {
    const char* const path = stringArgument(frame->args[0]);
    MasterServerManager::DlcRecord record;
    // The null test comes first, so the file system is not asked about a missing path.
    // getArchiveInfo fills the three fields of the record in place, and the record is added only
    // if it succeeds; on failure the list stays as it was and nothing is reported here.
    if (path != nullptr &&
        FileSystem::getInstance().getArchiveInfo(path, record.infoWord, record.kind,
                                                 record.infoValue))
        client().addDlc(record);
}

void masterServerRequestFilteredServers(void*, Frame* frame) {
    // Negative filters become 255 and the rest are cut to 8 bits: -1 gives 255, 3 gives 3, and 256
    // would wrap to 0.
    const i32 categoryFilter = intArgument(frame->args[6]);
    client().requestFilteredServers(
        stringArgument(frame->args[0]), boolArgument(frame->args[1]),
        static_cast<u8>(intArgument(frame->args[2])), boolArgument(frame->args[3]),
        stringArgument(frame->args[4]), boolArgument(frame->args[5]),
        categoryFilter < 0 ? 255 : static_cast<u8>(categoryFilter));
}

void masterServerRequestServerDetails(void*, Frame* frame) {
    // Without a usable id no request is sent, so the script gets no answer from this call.
    if (const std::optional<u32> server = frame->args[0].getId())
        client().requestServerDetails(*server);
}

void masterServerAddServerModStart(void*, Frame*) {
    client().clearServerMods();
}

void masterServerAddServerMod(void*, Frame* frame) {
    client().addServerMod(stringArgument(frame->args[0]), stringArgument(frame->args[1]));
}

void masterServerAddServer(void*, Frame* frame) {
    // The three numeric arguments pass through low16, so they wrap at 65536 like the values in
    // masterServerSetServerInfo.
    client().addServer(low16(frame->args[0]), stringArgument(frame->args[1]),
                       boolArgument(frame->args[2]), low16(frame->args[3]),
                       low16(frame->args[4]), stringArgument(frame->args[5]),
                       stringArgument(frame->args[6]));
}

void masterServerSetNumPlayers(void*, Frame* frame) {
    client().setNumPlayers(low16(frame->args[0]));
}

void masterServerSetServerInfo(void*, Frame* frame) {
    client().setServerInfo(stringArgument(frame->args[0]), boolArgument(frame->args[1]),
                           low16(frame->args[2]), low16(frame->args[3]));
}

void rememberHost(LuaScriptSystem& host) {
    // A pointer to the host is stored, not a copy, so the host has to outlive the client's use of
    // it.
    client().setScriptSystem(&host);
}

// Used for the callback tables: their rows set no fixed type, and the wrappers take the argument
// as a reference themselves.
constexpr u32 Any = ScriptTypeNone;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Str = ScriptTypeString;

// The three End names share masterServerListEnd. The order of types in a row must match the
// argument indices its wrapper reads.
const Method functions[] = {
    {"masterServerInit", masterServerInit, {Int, Int}},
    {"masterServerSetCallbacks", masterServerSetCallbacks,
     {Str, Str, Str, Str, Str, Str, Str, Str, Str, Str, Any}},
    {"masterServerRequestConnectionToServer", masterServerRequestConnectionToServer,
     {Int, Str, Str, Any}},
    {"masterServerConnectFront", masterServerConnectFront, {}},
    {"masterServerConnectBack", masterServerConnectBack, {Int}},
    {"masterServerDisconnect", masterServerDisconnect, {}},
    {"masterServerAddAvailableModStart", masterServerAddAvailableModStart, {}},
    {"masterServerAddAvailableMod", masterServerAddAvailableMod, {Str}},
    {"masterServerAddAvailableModEnd", masterServerListEnd, {}},
    {"masterServerAddDlcStart", masterServerAddDlcStart, {}},
    {"masterServerAddDlc", masterServerAddDlc, {Str}},
    {"masterServerAddDlcEnd", masterServerListEnd, {}},
    {"masterServerRequestFilteredServers", masterServerRequestFilteredServers,
     {Str, Bool, Int, Bool, Str, Bool, Int}},
    {"masterServerRequestServerDetails", masterServerRequestServerDetails, {Int}},
    {"masterServerAddServerModStart", masterServerAddServerModStart, {}},
    {"masterServerAddServerMod", masterServerAddServerMod, {Str, Str}},
    {"masterServerAddServerModEnd", masterServerListEnd, {}},
    {"masterServerAddServer", masterServerAddServer, {Int, Str, Bool, Int, Int, Str, Str}},
    {"masterServerSetNumPlayers", masterServerSetNumPlayers, {Int}},
    {"masterServerSetServerInfo", masterServerSetServerInfo, {Str, Bool, Int, Int}},
};

} // namespace

ScriptApiArea getMasterServerScriptApi() {
    return {functions, {}, rememberHost};
}
