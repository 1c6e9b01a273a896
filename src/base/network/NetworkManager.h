#pragma once

#include "base/network/BitStream.h"
#include "base/network/NetworkAddress.h"
#include "base/network/NetworkPacket.h"
#include "base/util/Types.h"

#include <cstddef>

// The one interface through which the engine uses the network: start and stop the
// transport, connect and disconnect, send bit streams to connected peers or as unconnected
// datagrams, and hand received packets and connection events to their listeners once per
// frame on the main thread. ENetworkManager is the implementation.
class NetworkManager {
public:
    static constexpr std::size_t PublicKeyBytes = 64;
    static constexpr std::size_t PrivateKeyBytes = 32;
    // Routing kinds: the app-id byte of a user packet is FirstAppId + kind.
    enum PacketKind : u8 { KindMasterServer = 0, KindUnused = 1, KindScript = 2, KindEvent = 3 };
    static constexpr u8 FirstAppId = 91;
    static constexpr u32 KindCount = 4;
    static constexpr u8 TimestampId = 25;
    // Reliability values of send.
    enum Reliability : u32 {
        Unreliable = 0,
        UnreliableSequenced = 1,
        Reliable = 2,
        ReliableOrdered = 3,
        ReliableSequenced = 4,
    };

    // A consumer of received packets; called on the main thread. The packet and its stream
    // are freed after the call: a listener that keeps data copies it.
    class PacketReceivedListener {
    public:
        virtual ~PacketReceivedListener() = default;
        // True when the listener consumed the packet.
        virtual bool onPacketReceived(NetworkPacket& packet) = 0;
    };

    // The process-wide manager, made on the first call.
    static NetworkManager& getInstance();

    // The key pair comes from the settings (game.xml, "game.network.publicKey" and
    // "game.network.privateKey" in hexadecimal), else the built-in default pair.
    NetworkManager();
    virtual ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    virtual bool startup(u16 maximumConnections, u32 unused, u16 port, const char* bindHost) = 0;
    virtual void setMaximumIncomingConnections(u16 maximum) = 0;
    virtual void setIncomingPassword(const void* password, std::size_t length) = 0;
    virtual void addBannedAddress(const char* address) = 0;
    virtual void removeBannedAddress(const char* address) = 0;
    // Null takes the configured key of that half. The pair is checked; a mismatched pair
    // is logged and makes startup fail until a good pair is installed.
    virtual void setKeys(const u8* publicKey, const u8* privateKey);
    virtual bool connect(const char* host, u16 port, const void* password, std::size_t length) = 0;
    virtual void closeConnection(const NetworkAddress& peer, bool sendNotification,
                                 u32 unused) = 0;
    virtual void shutdown(u32 waitMilliseconds, u32 unused) = 0;
    virtual bool send(const BitStream& stream, u32 priority, u32 reliability, u8 channel,
                      const NetworkAddress& peer, bool broadcast) = 0;
    virtual bool sendUnconnected(const BitStream& stream, u32 address, u16 port) = 0;
    virtual void dispatchReceivedPackets() = 0;
    // Network time: milliseconds of the monotonic clock since the process's first manager,
    // wrapping at 32 bits.
    virtual u32 getTime() const = 0;
    virtual NetworkAddress getLocalAddress(u32 index) const = 0;
    virtual bool isLocalAddress(const NetworkAddress& address) const = 0;
    virtual bool getDefaultLocalIp(char* out, std::size_t size) const = 0;
    virtual const char* getHostByAddr(const char* address) const = 0;
    // Whether a connection (in any state) to the peer exists.
    virtual bool hasConnection(const NetworkAddress& peer) const = 0;

    // A new outgoing stream starting with the app-id byte of kind, after the timestamp
    // prefix (the current network time) when timestamped.
    BitStream* createPacket(u8 kind, bool timestamped) const;
    static BitStream* createTimestampedPacket(u8 kind, u32 time);

    void setEventProcessingEnabled(bool enabled) { eventProcessingEnabled = enabled; }
    bool isEventProcessingEnabled() const { return eventProcessingEnabled; }
    void setListener(u8 kind, PacketReceivedListener* listener);
    PacketReceivedListener* getListener(u8 kind) const;
    const u8* getServerPublicKey() const { return serverPublicKey; }

protected:
    // Whether the installed key pair belongs together.
    bool isKeyPairValid() const { return keyPairValid; }

    u8 serverPublicKey[PublicKeyBytes] = {};
    u8 serverPrivateKey[PrivateKeyBytes] = {};

private:
    bool eventProcessingEnabled = true;
    bool keyPairValid = false;
    PacketReceivedListener* listeners[3] = {};
};
