#pragma once

// A small master server for the tests of the master-server client: a front server that
// hands out back servers, or a back server that lists and details announced game servers
// and brokers connections between two clients. It speaks over the engine's own network
// manager (same transport, handshake and key pair) and records what it received. Its
// decoder follows the message tables of the protocol, not the client's code. Tests can
// make it misbehave: refuse, drop a link, answer with bytes of their own.

#include "base/network/ENetworkManager.h"
#include "base/network/NetworkManager.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Message bytes after the app-id byte, as the master sends them; the id comes first.
using MasterBytes = std::vector<u8>;

// Writer of master-server messages for tests (the fields in wire order).
class MasterMessageWriter {
public:
    explicit MasterMessageWriter(u8 id) { stream.writeUInt8(id); }
    MasterMessageWriter& byte(u8 value) { return step(stream.writeUInt8(value)); }
    MasterMessageWriter& uint16(u16 value) { return step(stream.writeUInt16(value)); }
    MasterMessageWriter& uint32(u32 value) { return step(stream.writeUInt32(value)); }
    MasterMessageWriter& bit(bool value) { return step(stream.writeBool(value)); }
    MasterMessageWriter& text(const std::string& value) {
        return step(stream.writeString(value.c_str()));
    }
    MasterMessageWriter& bytes(const MasterBytes& value) {
        return step(stream.writeAlignedBytes(value.data(), static_cast<u32>(value.size())));
    }
    // An IPv4 address (dotted) complemented, and its port.
    MasterMessageWriter& address(const std::string& dotted, u16 port);
    MasterBytes take() const;

private:
    MasterMessageWriter& step(bool) { return *this; }
    BitStream stream;
};

// The text form of a message that a client sent, decoded from its bytes (id first); toFront
// says whether it went to a front server (whose Hello ends with the category byte).
std::string decodeClientMessage(const MasterBytes& message, bool toFront);
// The text form of a brokering datagram (sub-id first).
std::string decodeProbe(const MasterBytes& datagram);

class TestMasterServer : public NetworkManager::PacketReceivedListener {
public:
    enum class Role { Front, Back };

    struct Received {
        NetworkAddress from;
        std::string text; // decoded, or "connected" / "disconnected" for events
        MasterBytes bytes;
    };
    struct BackServer {
        std::string host;
        u16 port;
        std::string label;
    };
    // A game server as a client announced it.
    struct Game {
        u32 id;
        NetworkAddress client; // the announcing connection, as seen here
        std::string address;
        u16 port = 0;
        std::string name;
        u8 category = 0;
        u16 word = 0;
        u16 players = 0;
        std::string text1;
        std::string text2;
        bool flag = false;
    };

    TestMasterServer(Role role, const char* bindHost = "127.0.0.1", u16 port = 0);
    ~TestMasterServer() override;

    bool isStarted() const { return started; }
    u16 getPort() const { return port; }
    NetworkAddress address() const;
    ENetworkManager& getNetwork() { return network; }
    // Hands the received packets to the server; call it from the test's loop.
    void pump();

    bool onPacketReceived(NetworkPacket& packet) override;

    // Sends message bytes (id first) to a client, with the master's time stamp unless told
    // otherwise.
    void send(const NetworkAddress& client, const MasterBytes& message, bool timestamped = true);
    void drop(const NetworkAddress& client);
    std::vector<NetworkAddress> clients() const;

    // The texts received, optionally only those that begin with a prefix.
    std::vector<std::string> texts(const std::string& prefix = "") const;
    std::size_t count(const std::string& prefix) const { return texts(prefix).size(); }

    std::vector<Received> received;
    std::vector<BackServer> backServers; // front role: the list it hands out
    std::map<u32, Game> games;           // back role: announced servers by id
    u8 refuseReason = 0;                 // non-zero: Hello is refused with it
    bool brokerWithoutTimestamp = false;
    u32 brokerDelayMilliseconds = 200;
    u16 brokerToken = 0x5A17;
    // Called first with each message; true when the test answered it itself.
    std::function<bool(const Received&)> intercept;

private:
    struct Client {
        NetworkAddress local[4];
    };

    void onMessage(const NetworkAddress& from, const MasterBytes& message);
    void answerHello(const NetworkAddress& from, const MasterBytes& message);
    void onAnnounce(const NetworkAddress& from, const MasterBytes& message);
    void answerList(const NetworkAddress& from);
    void answerDetails(const NetworkAddress& from, u32 id);
    void broker(const NetworkAddress& from, u32 id);
    MasterBytes brokerStart(const NetworkAddress& peer, const Client& peerInfo) const;
    Game* findGameOf(const NetworkAddress& client);

    ENetworkManager network;
    Role role;
    bool started = false;
    u16 port = 0;
    u32 nextGameId = 1;
    std::map<NetworkAddress, Client> clientInfo;
};
