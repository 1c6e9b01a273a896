#pragma once

#include "base/network/NetworkAddress.h"
#include "base/network/NetworkManager.h"

#include <map>
#include <string>

class LuaScriptSystem;
class NetworkStream;

// The script side of the network: the listener of script packets (kind 2) and of the
// connection events that no other listener took. Each packet or event becomes one call
// of the script callback with the packet's type, its timestamp and the id of its peer's
// stream. The manager owns one stream per peer that the scripts talk to; scripts cannot
// delete them. Main thread only.
class ScriptingNetworkManager : public NetworkManager::PacketReceivedListener {
public:
    // Made on first use; enters itself as the network manager's script listener.
    static ScriptingNetworkManager& getInstance();
    ScriptingNetworkManager();
    ~ScriptingNetworkManager() override;
    ScriptingNetworkManager(const ScriptingNetworkManager&) = delete;
    ScriptingNetworkManager& operator=(const ScriptingNetworkManager&) = delete;

    bool onPacketReceived(NetworkPacket& packet) override;

    // A new stream for the peer, replacing any stream held for it.
    NetworkStream* addStream(const NetworkAddress& peer);
    void removeStream(const NetworkAddress& peer);
    void clearStreams();
    NetworkStream* findStream(const NetworkAddress& peer) const;
    std::size_t getStreamCount() const { return streamMap.size(); }

    // Takes over the table reference holder (may be null); the old one is released first.
    void setCallback(const char* name, i32* tableReference);

    // The host that callbacks run in and references are released to.
    static void setScriptSystem(LuaScriptSystem* host) { scriptSystem = host; }

private:
    void releaseCallbackTable();

    static LuaScriptSystem* scriptSystem;
    std::map<NetworkAddress, NetworkStream*> streamMap;
    i32* callbackTable = nullptr;
    std::string callbackName;
};
