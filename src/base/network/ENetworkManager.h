#pragma once

#include "base/network/ENetConnection.h"
#include "base/network/NetworkManager.h"
#include "base/network/PacketProtection.h"
#include "base/network/SentPacketPool.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class IDatagramFilter;
class Thread;
struct ENetHost;
struct ENetPacket;
struct ENetPeer;
struct ENetAddress;

// The network manager over the reliable-UDP transport: one ENetConnection per remote
// address, a service thread that drives the transport and runs the handshakes, and a
// queue through which everything received reaches the main thread once per frame.
//
// One mutex guards the host, the connections, the banned addresses, the password, the
// limits and the queue. It is never taken twice by one thread: the connections call back
// into the manager (queueReceivedPacket, onConnectionEstablished) with it already held.
class ENetworkManager : public NetworkManager {
public:
    static constexpr u16 MaxConnections = 8191;
    static constexpr u32 ServiceStackBytes = 524288;
    // Unconnected datagrams waiting for the main thread beyond this many are dropped.
    static constexpr std::size_t MaxQueuedUnconnected = 1024;
    // A connected peer whose payload waiting for the main thread passes this many bytes
    // is disconnected: it sends faster than the game reads.
    static constexpr u64 MaxQueuedBytesPerPeer = 8u * 1024 * 1024;
    // Streams of delivered payloads kept for the packets still to come, at most, and the
    // largest buffer kept; the queue keeps its room for this many entries at most.
    static constexpr std::size_t MaxSpareStreams = 256;
    static constexpr u32 MaxSpareStreamBytes = 4096;
    static constexpr std::size_t MaxRetainedQueueEntries = 4096;
    // Banned addresses read from the settings at each start, at most.
    static constexpr u32 MaxConfiguredBans = 4096;

    // Disconnect reasons carried in the transport's DISCONNECT.
    enum DisconnectReason : u32 {
        ReasonTimeout = 0,
        ReasonClosed = 1,
        ReasonHandshakeFailed = 2,
        ReasonFull = 3,
        ReasonBanned = 4,
        ReasonPassword = 5,
        ReasonReplaced = 6,
    };

    ENetworkManager();
    ~ENetworkManager() override;

    bool startup(u16 maximumConnections, u32 unused, u16 port, const char* bindHost) override;
    void setMaximumIncomingConnections(u16 maximum) override;
    void setIncomingPassword(const void* password, std::size_t length) override;
    void addBannedAddress(const char* address) override;
    void removeBannedAddress(const char* address) override;
    bool connect(const char* host, u16 port, const void* password, std::size_t length) override;
    void closeConnection(const NetworkAddress& peer, bool sendNotification, u32 unused) override;
    void shutdown(u32 waitMilliseconds, u32 unused) override;
    bool send(const BitStream& stream, u32 priority, u32 reliability, u8 channel,
              const NetworkAddress& peer, bool broadcast) override;
    bool sendUnconnected(const BitStream& stream, u32 address, u16 port) override;
    void dispatchReceivedPackets() override;
    u32 getTime() const override;
    NetworkAddress getLocalAddress(u32 index) const override;
    bool isLocalAddress(const NetworkAddress& address) const override;
    bool getDefaultLocalIp(char* out, std::size_t size) const override;
    const char* getHostByAddr(const char* address) const override;
    bool hasConnection(const NetworkAddress& peer) const override;

    // connect with the password's admission word and handshake key given apart (a test
    // plays a peer that has the word only).
    bool connectWithCredentials(const char* host, u16 port, u32 word, const u8* passwordKey);

    // The word an incoming CONNECT carries: MD5 digest bytes 0, 4, 8 and 12, little-endian.
    static u32 computePasswordWord(const void* password, std::size_t length);

    // For the connections, with the lock held.
    void queueReceivedPacket(u8 kind, NetworkPacket packet);
    // A stream holding a copy of a received payload; the lock is held.
    std::unique_ptr<BitStream> makeReceivedStream(const u8* bytes, u32 byteCount);
    // An incoming connection proved itself: a live connection it came to replace goes now.
    void onConnectionEstablished(ENetConnection& connection);

    // When the service thread takes its next turn, after one that ended at now (monotonic).
    static timespec nextServiceTurn(const timespec& now);

    // For tests: the bound port, the entries waiting, and a filter between host and socket.
    u16 getBoundPort() const;
    std::size_t getQueuedCount() const;
    void setDatagramFilter(IDatagramFilter* filter);

private:
    using ConnectionMap = std::map<NetworkAddress, std::unique_ptr<ENetConnection>>;
    struct QueuedPacket {
        u8 kind;
        NetworkPacket packet;
    };
    using PacketQueue = std::vector<QueuedPacket>;
    using StreamList = std::vector<std::unique_ptr<BitStream>>;

    static void serviceThreadMain(void* manager, const std::atomic<bool>* stopRequested);
    void serviceTurn();
    void onTransportConnect(ENetPeer* peer, u32 data);
    void onTransportDisconnect(ENetPeer* peer, u32 reason);
    void onTransportReceive(ENetPeer* peer, ENetPacket* packet);
    void onUnconnectedReceive(const ENetAddress& sender, ENetPacket* packet);
    void admit(ENetConnection& connection, u32 data, bool replacing);
    bool makeRoom();
    static void onPeerEvicted(void* manager, ENetPeer* peer);
    void dropProvisional(ENetPeer* peer);
    void replace(ConnectionMap::iterator entry);
    ENetConnection* findConnection(ENetPeer* peer, ConnectionMap** map);
    bool accountQueued(const NetworkPacket& packet);
    void fillLocalAddresses();
    void loadConfiguredBans();
    void stopServiceThread();
    void deliver(u8 kind, NetworkPacket& packet);
    void destroyHost();

    ENetHost* host = nullptr;
    ConnectionMap connections;
    // Incoming connections from the address of an established one, which keeps working
    // until the newcomer completes its handshake.
    ConnectionMap newcomers;
    std::set<std::string> bannedAddresses;
    u32 passwordWord;
    u8 passwordKey[PacketProtection::PasswordKeyBytes] = {};
    u16 maximumIncomingConnections = 0;
    std::unique_ptr<Thread> serviceThread;
    mutable std::mutex lock;
    PacketQueue receivedQueue;
    // What the service thread and the main thread would otherwise allocate and free per
    // packet, each on the other's heap: the room of the last frame's queue, and the
    // streams of its payloads.
    PacketQueue spareQueue;
    StreamList spareStreams;
    // The packets of what the game sends, reused once the transport has released them.
    SentPacketPool sentPackets;
    std::map<NetworkAddress, u64> queuedBytes;
    std::size_t queuedUnconnected = 0;
    NetworkAddress localAddresses[4];
};
