#include "base/script/api/ScriptingNetworkManager.h"

#include "base/core/EntityManager.h"
#include "base/network/NetworkStream.h"
#include "base/script/LuaScriptSystem.h"

#include <arpa/inet.h>

LuaScriptSystem* ScriptingNetworkManager::scriptSystem = nullptr;

namespace {

// Events after which the peer's stream ends.
bool endsStream(u32 type) {
    switch (type) {
    case NetworkPacket::TypeConnectionAttemptFailed:
    case NetworkPacket::TypeDisconnectionNotification:
    case NetworkPacket::TypeConnectionLost:
    case NetworkPacket::TypeConnectionBanned:
    case NetworkPacket::TypeInvalidPassword:
        return true;
    default:
        return false;
    }
}

} // namespace

ScriptingNetworkManager& ScriptingNetworkManager::getInstance() {
    // The registry outlives the streams that leave it when this manager goes.
    EntityManager::getInstance();
    static ScriptingNetworkManager instance;
    return instance;
}

ScriptingNetworkManager::ScriptingNetworkManager() {
    NetworkManager::getInstance().setListener(NetworkManager::KindScript, this);
}

ScriptingNetworkManager::~ScriptingNetworkManager() {
    clearStreams();
    // At exit the script host may be gone: the registry goes with its state.
    delete callbackTable;
}

void ScriptingNetworkManager::releaseCallbackTable() {
    if (scriptSystem != nullptr)
        scriptSystem->releaseReference(callbackTable);
    else
        delete callbackTable;
    callbackTable = nullptr;
}

void ScriptingNetworkManager::setCallback(const char* name, i32* tableReference) {
    releaseCallbackTable();
    callbackTable = tableReference;
    callbackName = name != nullptr ? name : "";
}

NetworkStream* ScriptingNetworkManager::addStream(const NetworkAddress& peer) {
    removeStream(peer);
    auto* const stream =
        new NetworkStream(ntohl(peer.address), peer.port,
                          NetworkManager::getInstance().createPacket(NetworkManager::KindScript,
                                                                     false));
    streamMap[peer] = stream;
    return stream;
}

void ScriptingNetworkManager::removeStream(const NetworkAddress& peer) {
    const auto entry = streamMap.find(peer);
    if (entry == streamMap.end()) return;
    NetworkStream* const stream = entry->second;
    streamMap.erase(entry);
    stream->setReadStream(nullptr);
    delete stream;
}

void ScriptingNetworkManager::clearStreams() {
    std::map<NetworkAddress, NetworkStream*> streams;
    streams.swap(streamMap);
    for (auto& [peer, stream] : streams) {
        stream->setReadStream(nullptr);
        delete stream;
    }
}

NetworkStream* ScriptingNetworkManager::findStream(const NetworkAddress& peer) const {
    const auto entry = streamMap.find(peer);
    return entry != streamMap.end() ? entry->second : nullptr;
}

bool ScriptingNetworkManager::onPacketReceived(NetworkPacket& packet) {
    const NetworkAddress sender{packet.address, packet.port};
    NetworkStream* stream = findStream(sender);
    const bool madeForPacket = stream == nullptr;
    if (madeForPacket) stream = addStream(sender);
    stream->setReadStream(packet.stream.get());
    if (scriptSystem != nullptr && !callbackName.empty()) {
        ScriptCallFrame frame;
        frame.args[0].setNumber(packet.type);
        frame.args[1].setInt(static_cast<i32>(packet.timestamp));
        frame.args[2].setNumber(stream->getId());
        // A copy: the callback may set another callback while it runs.
        const std::string name = callbackName;
        scriptSystem->callFunction(name.c_str(), callbackTable, &frame, 3, 0);
    }
    // The callback may have closed, shut down or connected anew: the stream is looked up
    // again rather than trusted.
    if (NetworkStream* const after = findStream(sender)) after->setReadStream(nullptr);
    // A datagram from a stranger leaves no stream behind, or a long-running server would
    // collect one per sender.
    const bool stranger = madeForPacket &&
                          packet.type == NetworkPacket::TypeApplicationUnconnected &&
                          !NetworkManager::getInstance().hasConnection(sender);
    if (endsStream(packet.type) || stranger) removeStream(sender);
    return false;
}
