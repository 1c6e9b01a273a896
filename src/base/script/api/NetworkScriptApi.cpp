// The network script functions (net...) and the router port mapping functions (upnp...).

#include "base/core/Log.h"
#include "base/network/ENetSocket.h"
#include "base/network/NetworkManager.h"
#include "base/network/NetworkStream.h"
#include "base/network/SocketUtil.h"
#include "base/network/UpnpHelper.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/script/api/ScriptingNetworkManager.h"

#include <arpa/inet.h>
#include <cstring>

namespace {

using Frame = ScriptCallFrame;

// Exposes NetworkManager and the port mapping helper to scripts. ScriptingNetworkManager holds the
// streams that scripts know by id, along with the network callback set by netStartup. netConnect
// adds a stream for the server and returns its id, netSendStream looks streams up by id and sends
// what was written to them, and netCloseConnection and netShutdown remove them again. Priority and
// reliability arrive as words, which wordValue looks up in the Word tables.
struct Word {
    const char* text;
    u32 value;
};

constexpr Word priorities[] = {{"high", 1}, {"medium", 2}, {"low", 3}};
constexpr Word reliabilities[] = {
    {"unreliable", NetworkManager::Unreliable},
    {"unreliable_sequenced", NetworkManager::UnreliableSequenced},
    {"reliable", NetworkManager::Reliable},
    {"reliable_ordered", NetworkManager::ReliableOrdered},
    {"reliable_sequenced", NetworkManager::ReliableSequenced},
};
// Has to stay the value of "medium" in priorities, because the warning in netSendStream tells the
// user that medium is used.
constexpr u32 DefaultPriority = 2;

NetworkManager& network() {
    return NetworkManager::getInstance();
}

ScriptingNetworkManager& scripting() {
    return ScriptingNetworkManager::getInstance();
}

u16 low16(const ScriptValue& value) {
    return static_cast<u16>(intArgument(value));
}

NetworkAddress peerOf(const NetworkStream& stream) {
    return {htonl(stream.getPeerAddress()), stream.getPeerPort()};
}

// The value of a word compared exactly; else the warning and the fallback.
template <std::size_t N>
u32 wordValue(const Word (&words)[N], const char* text, const char* what, const char* fallbackName,
              u32 fallback) {
    // A null text matches no word and so takes the warning path. fallbackName serves the message
    // alone, so the caller must keep it in step with fallback.
    for (const Word& word : words)
        if (text != nullptr && std::strcmp(text, word.text) == 0) return word.value;
    Log::getInstance()
        .writeText("Warning: invalid stream ")
        .writeText(what)
        .writeText(" '")
        .writeText(text != nullptr ? text : "")
        .writeText("' defaulting to ")
        .writeText(fallbackName)
        .writeText("\n");
    return fallback;
}

i32 protocolArgument(const ScriptValue& value) {
    return UpnpHelper::protocolOfWord(stringArgument(value));
}

void netStartup(void*, Frame* frame) {
    ScriptingNetworkManager& manager = scripting();
    // The native parameter order differs from the script's: argument 3 goes in before argument 2.
    const bool started = network().startup(low16(frame->args[0]),
                                           static_cast<u32>(intArgument(frame->args[1])),
                                           low16(frame->args[3]), stringArgument(frame->args[2]));
    // The callback is installed after the start attempt and whether or not it succeeded.
    manager.setCallback(stringArgument(frame->args[4]), frame->args[5].takeReference());
    frame->results[0].setBool(started);
}

void netSetMaximumIncomingConnections(void*, Frame* frame) {
    network().setMaximumIncomingConnections(low16(frame->args[0]));
}

void netSetIncomingPassword(void*, Frame* frame) {
    const char* const password = stringArgument(frame->args[0]);
    // strlen must not be given null, so a missing password is passed with length 0.
    network().setIncomingPassword(password, password != nullptr ? std::strlen(password) : 0);
}

void netConnect(void*, Frame* frame) {
    ScriptingNetworkManager& manager = scripting();
    // Streams of an earlier session are dropped before the attempt, so they are gone even if
    // connecting fails.
    manager.clearStreams();
    const char* const host = stringArgument(frame->args[0]);
    const u16 port = low16(frame->args[1]);
    const char* const password = stringArgument(frame->args[2]);
    if (!network().connect(host, port, password, password != nullptr ? std::strlen(password) : 0)) {
        // 0 tells the script that there is no stream.
        frame->results[0].setInt(0);
        return;
    }
    // The name is resolved here so that the new stream is filed under a numeric address and port,
    // the form in which peers are identified elsewhere.
    ENetAddress address{0, port};
    resolveHostAddress(address, host, port);
    frame->results[0].setNumber(manager.addStream({address.host, address.port})->getId());
}

void netCloseConnection(void*, Frame* frame) {
    const NetworkStream* const stream = streamArgument(frame->args[0]);
    if (stream == nullptr) return;
    // Copied out as a value before closing, since removeStream needs the address after
    // closeConnection has run.
    const NetworkAddress peer = peerOf(*stream);
    network().closeConnection(peer, boolArgument(frame->args[1]),
                              static_cast<u8>(intArgument(frame->args[2])));
    scripting().removeStream(peer);
}

void netShutdown(void*, Frame* frame) {
    network().shutdown(static_cast<u32>(intArgument(frame->args[0])),
                       static_cast<u8>(intArgument(frame->args[1])));
    // Runs last, so the streams still exist while the network shuts down.
    scripting().clearStreams();
}

void netSendStream(void*, Frame* frame) {
    NetworkStream* const stream = streamArgument(frame->args[0]);
    const ScriptValue& targetArgument = frame->args[5];
    // The sixth argument may name another stream whose peer receives the data; if it is not a
    // number, the data goes to the stream's own peer. A number that names no stream gives a null
    // target, and the send is dropped instead of falling back.
    const bool targetGiven =
        targetArgument.type == ScriptTypeFloat || targetArgument.type == ScriptTypeInteger;
    const NetworkStream* const target =
        targetGiven ? streamArgument(targetArgument) : stream;
    if (stream == nullptr || target == nullptr) return;
    const u32 priority = wordValue(priorities, stringArgument(frame->args[1]), "priority",
                                   "medium priority", DefaultPriority);
    const u32 reliability = wordValue(reliabilities, stringArgument(frame->args[2]), "reliability",
                                      "unreliable reliability", NetworkManager::Unreliable);
    // The content comes from stream, but the destination from target.
    network().send(stream->getWriteStream(), priority, reliability,
                   static_cast<u8>(intArgument(frame->args[3])), peerOf(*target), false);
    // If asked, the sent data is replaced by a fresh script packet. Otherwise it stays in the
    // stream, so a script can send the same content to several targets and clear it with the last
    // call.
    if (boolArgument(frame->args[4]))
        stream->replaceWriteStream(network().createPacket(NetworkManager::KindScript, false));
}

void netGetTime(void*, Frame* frame) {
    frame->results[0].setNumber(network().getTime());
}

void netGetDefaultLocalIp(void*, Frame* frame) {
    // Static storage keeps the pointer given to the result valid after the return; the next call
    // overwrites the text.
    static char address[256];
    std::memset(address, 0, sizeof(address));
    // One byte less than the buffer is offered, so the last of the 256 bytes keeps its zero from
    // memset and ends the text.
    network().getDefaultLocalIp(address, sizeof(address) - 1);
    frame->results[0].setString(address);
}

void netGetHostByAddr(void*, Frame* frame) {
    frame->results[0].setString(network().getHostByAddr(stringArgument(frame->args[0])));
}

void netSetIsEventProcessingEnabled(void*, Frame* frame) {
    network().setEventProcessingEnabled(boolArgument(frame->args[0]));
}

void upnpDiscover(void*, Frame* frame) {
    frame->results[0].setBool(UpnpHelper::getInstance().discover(intArgument(frame->args[0])));
}

void upnpAddPortMapping(void*, Frame* frame) {
    frame->results[0].setInt(UpnpHelper::getInstance().addPortMapping(
        low16(frame->args[0]), low16(frame->args[1]), stringArgument(frame->args[2]),
        protocolArgument(frame->args[3])));
}

void upnpRemovePortMapping(void*, Frame* frame) {
    frame->results[0].setBool(UpnpHelper::getInstance().removePortMapping(
        low16(frame->args[0]), protocolArgument(frame->args[1])));
}

void rememberHost(LuaScriptSystem& host) {
    // Stored through a static setter, so no manager instance has to be passed around for it.
    ScriptingNetworkManager::setScriptSystem(&host);
}

constexpr u32 Any = ScriptTypeNone;
constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 String = ScriptTypeString;

// The Any entries are the callback table of netStartup and the optional target of netSendStream.
const Method functions[] = {
    {"netStartup", netStartup, {Int, Int, String, Int, String, Any}, {Bool}},
    {"netSetMaximumIncomingConnections", netSetMaximumIncomingConnections, {Int}, {}},
    {"netSetIncomingPassword", netSetIncomingPassword, {String}, {}},
    {"netConnect", netConnect, {String, Int, String}, {Int}},
    {"netCloseConnection", netCloseConnection, {Int, Bool, Int}, {}},
    {"netShutdown", netShutdown, {Int, Int}, {}},
    {"netSendStream", netSendStream, {Int, String, String, Int, Bool, Any}, {}},
    {"netGetTime", netGetTime, {}, {Int}},
    {"netGetDefaultLocalIp", netGetDefaultLocalIp, {}, {String}},
    {"netGetHostByAddr", netGetHostByAddr, {String}, {String}},
    {"netSetIsEventProcessingEnabled", netSetIsEventProcessingEnabled, {Bool}, {String}},
    {"upnpDiscover", upnpDiscover, {Int, String}, {Bool}},
    {"upnpAddPortMapping", upnpAddPortMapping, {Int, Int, String, String}, {Int}},
    {"upnpRemovePortMapping", upnpRemovePortMapping, {Int, String}, {Bool}},
};

} // namespace

ScriptApiArea getNetworkScriptApi() {
    return {functions, {}, rememberHost};
}
