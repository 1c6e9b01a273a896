#pragma once

#include "base/network/NetworkAddress.h"
#include "base/network/NetworkManager.h"
#include "base/util/Md5.h"
#include "base/util/Types.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class LuaScriptSystem;
struct ScriptCallFrame;

// The client of the master servers. A front server hands out the list of back servers; the
// client then stays connected to one back server, through which it lists game servers,
// asks for their details, announces its own game server and has connections to other
// players brokered through their routers' address translation. Every message is a
// timestamped packet of kind 0; the scripts hear of the results through ten callbacks.
// Main thread only: script functions, the per-frame update and packet dispatch.
class MasterServerManager : public NetworkManager::PacketReceivedListener {
public:
    enum State : u32 {
        Idle = 0,
        ConnectingFront = 1,
        FrontConnected = 2,
        FrontListReceived = 3,
        ConnectingBack = 4,
        BackConnected = 5,
        Ready = 6,
        Reconnecting = 7,
        Reconnected = 8,
    };

    // Message ids; a request and its answer may share one.
    enum MessageId : u8 {
        MsgHello = 0,
        MsgHelloRefused = 1,
        MsgHelloAccepted = 2,
        MsgListRequest = 3,
        MsgServerList = 4,
        MsgDetailsRequest = 5,
        MsgServerDetails = 6,
        MsgServerDetailsUnknown = 7,
        MsgAnnounce = 8,
        MsgServerInfo = 9,
        MsgAnnounceRequest = 10,
        MsgPlayerCount = 11,
        MsgAnnounceRequestAgain = 12,
        MsgBackServerList = 13,
        MsgConnectRequest = 15, // client to master
        MsgBrokerStart = 15,    // master to both sides
        MsgBrokerFailed = 16,
        MsgBrokerDone = 17,
        MsgPortQuery = 18,  // master to a side
        MsgPortReport = 18, // the side's answer
    };

    // Sub-ids of the brokering datagrams between the two sides.
    enum ProbeId : u8 { ProbeRequest = 0, ProbeReply = 1 };

    // Brokering phases.
    enum Phase : u32 {
        PhaseLocal = 0,
        PhaseSwitch = 1,
        PhasePublic = 2,
        PhaseGiveUp = 3,
        PhaseReply = 4,
    };

    // Callback numbers (the scripts count them from 1 in masterServerSetCallbacks).
    enum Callback : u32 {
        OnBackServer = 0,
        OnBackServerListStart = 1,
        OnBackServerListEnd = 2,
        OnReady = 3,
        OnConnectionFailed = 4,
        OnServer = 5,
        OnServerListStart = 6,
        OnServerListEnd = 7,
        OnServerDetails = 8,
        OnServerDetailsUnknown = 9,
    };
    static constexpr u32 CallbackCount = 10;

    // Codes of callback 4 that the client makes itself.
    static constexpr i32 FailedToConnect = 1;
    static constexpr i32 ConnectionLost = 6;

    static constexpr u16 FrontServerPort = 10830;
    static constexpr u32 MaxReconnects = 3;
    static constexpr u32 ReplyPhaseMilliseconds = 7320;
    static constexpr u32 LocalProbeTries = 2;
    static constexpr u32 PublicProbeTries = 8;
    static constexpr u32 PublicPortCount = 17;
    static constexpr u32 LocalStepMilliseconds = 15;
    static constexpr u32 SwitchMilliseconds = 30;
    static constexpr u32 ProbeStepMilliseconds = 50;
    static constexpr u32 NextPortMilliseconds = 100;
    // Texts longer than this are cut (at a character boundary) to fit the 16-bit length.
    static constexpr std::size_t MaxTextBytes = 0xFFFF;
    // Hexadecimal digits of a mod digest.
    static constexpr std::size_t DigestDigits = 32;

    using ModDigest = Md5Digest;
    struct DlcRecord {
        u32 infoWord = 0;
        u32 kind = 0;
        u64 infoValue = 0;
    };
    struct ServerModRecord {
        std::string name;
        ModDigest digest{};
    };
    struct BackServerEntry {
        std::string hostName;
        u16 port = 0;
    };

    // The process-wide client over the process-wide network manager.
    static MasterServerManager& getInstance();

    explicit MasterServerManager(NetworkManager& network);
    ~MasterServerManager() override;
    MasterServerManager(const MasterServerManager&) = delete;
    MasterServerManager& operator=(const MasterServerManager&) = delete;

    // The host that callbacks run in and table references are released to.
    void setScriptSystem(LuaScriptSystem* host) { scriptSystem = host; }
    void init(u32 version, u32 categoryValue);
    // Takes over the table reference holder (may be null); the old one is released.
    void setCallbacks(const std::array<std::string, CallbackCount>& names, i32* table);
    // To one of the front servers of the settings: "frontServer" elements (at most two)
    // under "game.network", each a host name with an optional "port" attribute (10830).
    // Without any the connection fails as a failed connect does.
    void connectFront();
    void connectBack(u32 index);
    void resetSession();
    void disconnect();

    void clearAvailableMods() { availableMods.clear(); }
    // The digest as 32 hexadecimal digits; anything else is refused with a warning.
    void addAvailableMod(const char* digestText);
    void clearDlcs() { dlcs.clear(); }
    void addDlc(const DlcRecord& record);
    void clearServerMods() { serverMods.clear(); }
    void addServerMod(const char* name, const char* digestText);

    void requestFilteredServers(const char* text1, bool flag1, u8 byteFilter, bool flag2,
                                const char* text2, bool flag3, u8 categoryFilter);
    void requestServerDetails(u32 serverId);
    void addServer(u16 port, const char* name, bool flag, u16 word, u16 playerCount,
                   const char* text1, const char* text2);
    void setNumPlayers(u16 playerCount);
    void setServerInfo(const char* name, bool flag, u16 word, u16 playerCount);
    // Takes over the table reference holder (may be null).
    void requestConnectionToServer(u32 serverId, const char* successName, const char* failureName,
                                   i32* table);
    // A request that cannot be made: calls the failure callback with no arguments, as a
    // refused request does, and releases the table reference holder (may be null).
    void refuseConnectionRequest(const char* failureName, i32* table);
    void update();
    void sendAnnouncement();

    bool onPacketReceived(NetworkPacket& packet) override;
    bool failPendingRequests();
    void reconnect();

    State getState() const { return state; }
    bool isAnnounced() const { return announced; }
    bool isRequestPending() const { return requestPending; }
    bool isBrokering() const { return attemptTime != 0; }
    u32 getAttemptPhase() const { return attemptPhase; }
    u16 getNumPlayers() const { return numPlayers; }
    u16 getObservedPort() const { return observedPort; }
    NetworkAddress getMasterAddress() const { return masterAddress; }
    const std::vector<ModDigest>& getAvailableMods() const { return availableMods; }
    const std::vector<DlcRecord>& getDlcs() const { return dlcs; }
    const std::vector<BackServerEntry>& getBackServers() const { return backServers; }

private:
    static std::vector<BackServerEntry> configuredFrontServers();
    void releaseTable(i32*& table);
    bool isIdleToConnect(const char* serverKind) const;
    void connectTo(const BackServerEntry& server, State connecting);
    std::unique_ptr<BitStream> newMessage(u8 id) const;
    void sendMessage(const BitStream& stream);
    void sendHello();
    void callback(Callback index, ScriptCallFrame* frame, u32 numArgs);
    void callback(Callback index, i32 value);
    void callConnectCallback(bool success, ScriptCallFrame* frame, u32 numArgs);
    void failEmptyList();
    void endSession(i32 code);
    void onConnectionAccepted();
    void onConnectionFailed();
    void onConnectionLost();
    void onMessage(BitStream& stream, u32 timestamp);
    void onHelloRefused(BitStream& stream);
    void onHelloAccepted();
    void onServerList(BitStream& stream);
    void onServerDetails(BitStream& stream);
    void onServerDetailsUnknown(BitStream& stream);
    void onBackServerList(BitStream& stream);
    void onBrokerStart(BitStream& stream, u32 timestamp);
    void onBrokerFailed();
    void onPortQuery(BitStream& stream);
    void onDatagram(BitStream& stream, const NetworkAddress& sender);
    bool isPeerAddress(u32 address) const;
    void stepBrokering(u32 t);
    void sendProbe(bool flag, const NetworkAddress& target, bool reply);
    void stopBrokering();
    void failConnectionRequest();

    NetworkManager& network;
    LuaScriptSystem* scriptSystem = nullptr;

    std::vector<ModDigest> availableMods;
    std::vector<DlcRecord> dlcs;
    bool announced = false;
    u16 serverPort = 0;
    std::string serverName;
    u8 serverFlag = 0;
    u16 serverWord = 0;
    u16 numPlayers = 0;
    std::vector<ServerModRecord> serverMods;
    std::string serverText1;
    std::string serverText2;
    State state = Idle;
    bool connected = false;
    NetworkAddress masterAddress;
    bool requestPending = false;

    u32 attemptTime = 0;
    u16 connectionToken = 0;
    NetworkAddress peerAddress;
    // The peer's public address as the master named it: peerAddress moves to the sender
    // of the first probe, this does not.
    u32 peerPublicIp = 0;
    NetworkAddress peerLocalAddresses[4];
    bool replyFlag = false;
    u32 attemptIndex = 0;
    u32 attemptTries = 0;
    u32 attemptDeadline = 0;
    u32 attemptPhase = PhaseLocal;
    u16 observedPort = 0;

    u32 reconnectCount = 0;
    bool listPending = false;
    bool detailsPending = false;
    u32 requestedServerId = 0;
    std::array<std::string, CallbackCount> callbackNames;
    i32* callbackTable = nullptr;
    std::string connectSuccessName;
    std::string connectFailureName;
    i32* connectCallbackTable = nullptr;
    u64 startupValue = 0;
    u32 protocolVersion = 0;
    u32 category = 0;
    std::vector<BackServerEntry> backServers;
};
