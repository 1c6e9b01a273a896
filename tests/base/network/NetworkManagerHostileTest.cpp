// The network manager against peers that do not play by the rules: a CONNECT word without
// the password, a CONNECT forged from a live peer's address, a proof that comes late,
// floods of packets and datagrams from many strangers.

#include "NetworkManagerTestSupport.h"
#include "TransportTestSupport.h"

#include "base/network/ENetConnection.h"
#include "base/network/NetworkStream.h"
#include "base/network/PacketProtection.h"
#include "base/script/api/ScriptingNetworkManager.h"
#include "support/LoopbackCapture.h"
#include "support/ReservedPort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/ip.h>
#include <netinet/udp.h>

namespace {

using namespace std::chrono_literals;

bool hasApplicationData(const RecordingListener& listener) {
    return listener.has(NetworkPacket::TypeApplication);
}

TEST(NetworkManagerHostile, WordWithoutThePasswordFailsAtTheProof) {
    TestNode server, intruder;
    server.manager.setMaximumIncomingConnections(4);
    server.manager.setIncomingPassword("secret", 6);
    u8 guessedKey[PacketProtection::PasswordKeyBytes];
    PacketProtection::derivePasswordKey("guess", 5, guessedKey);
    // The word passes admission; the keys and the proof depend on the whole password.
    ASSERT_TRUE(intruder.manager.connectWithCredentials(
        "127.0.0.1", server.port, ENetworkManager::computePasswordWord("secret", 6), guessedKey));
    intruder.listener.onPacket = [&](NetworkPacket& packet) {
        if (packet.type != NetworkPacket::TypeConnectionRequestAccepted) return;
        const auto data = scriptPacket("sneaking in");
        intruder.manager.send(*data, 2, 0, 0, server.address(), false);
        intruder.manager.send(*data, 2, 2, 1, server.address(), false);
    };
    ASSERT_TRUE(pumpUntil({&server, &intruder}, [&] {
        return intruder.listener.has(NetworkPacket::TypeDisconnectionNotification);
    }));
    pumpFor({&server, &intruder}, 100ms);
    EXPECT_FALSE(server.listener.has(NetworkPacket::TypeNewIncomingConnection));
    EXPECT_FALSE(hasApplicationData(server.listener));
    EXPECT_FALSE(server.manager.hasConnection(intruder.address()));
}

// Sends UDP datagrams with a forged source on loopback, as an attacker on a shared network
// would; what goes by it watches with a LoopbackCapture.
class Forger {
public:
    Forger() : raw(socket(AF_INET, SOCK_RAW, IPPROTO_RAW)) {}
    ~Forger() { close(raw); }
    bool usable() const { return raw >= 0; }

    void send(u16 fromPort, u16 toPort, const Bytes& payload) const {
        Bytes packet(sizeof(iphdr) + sizeof(udphdr) + payload.size());
        auto* ip = reinterpret_cast<iphdr*>(packet.data());
        ip->ihl = 5;
        ip->version = 4;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(static_cast<u16>(packet.size()));
        ip->saddr = ip->daddr = loopbackAddress();
        auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
        udp->source = htons(fromPort);
        udp->dest = htons(toPort);
        udp->len = htons(static_cast<u16>(sizeof(udphdr) + payload.size()));
        std::copy(payload.begin(), payload.end(), packet.begin() + sizeof(iphdr) + sizeof(udphdr));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = loopbackAddress();
        sendto(raw, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }

private:
    int raw;
};

class LivePair : public ::testing::Test {
protected:
    void SetUp() override {
        server.manager.setMaximumIncomingConnections(4);
        ASSERT_TRUE(connectNodes(client, server));
        client.listener.packets.clear();
        server.listener.packets.clear();
    }
    // One message each way arrives.
    void expectExchange() {
        const auto up = scriptPacket("up");
        const auto down = scriptPacket("down");
        ASSERT_TRUE(client.manager.send(*up, 2, 2, 0, server.address(), false));
        ASSERT_TRUE(server.manager.send(*down, 2, 2, 0, client.address(), false));
        EXPECT_TRUE(pumpUntil({&client, &server}, [&] {
            return hasApplicationData(client.listener) && hasApplicationData(server.listener);
        }));
    }

    RecordingFilter clientWire;
    TestNode server;
    const ReservedPort clientPort; // bound again by a restarted client
    TestNode client{8, clientPort.number()};
};

TEST_F(LivePair, ForgedConnectFromALivePeerChangesNothing) {
    Forger forger;
    const LoopbackCapture capture(server.port);
    if (!forger.usable() || !capture.usable())
        GTEST_SKIP() << "raw and packet sockets need CAP_NET_RAW";
    // CONNECT and the acknowledgement of the server's VERIFY_CONNECT, both from the live
    // client's address and port: the transport connect completes.
    forger.send(client.port, server.port,
                Wire{}.w(0x9FFF).w(0).data(connectCommand(7, 2, 0xABCDEF01,
                                                          ENetworkManager::computePasswordWord("", 0)))
                    .bytes);
    const auto answer = capture.waitFor(
        [&](const LoopbackCapture::Datagram& d) {
            return d.from == server.port && d.to == client.port && d.payload.size() > 12 &&
                   d.payload[4] == 0x83;
        },
        120s);
    ASSERT_TRUE(answer.has_value());
    const Bytes* const verify = &answer->payload;
    const u16 hostPeerID = be16(*verify, 8);
    const u8 generation = (*verify)[11];
    const u16 peerField = 0x8000 | (generation & 3) << 13 | hostPeerID;
    forger.send(client.port, server.port,
                Wire{}.w(peerField).w(0).b(0x01).b(0xFF).w(1).w(1).w(be16(*verify, 2)).bytes);
    pumpFor({&client, &server}, 300ms);
    EXPECT_TRUE(server.listener.packets.empty());
    EXPECT_TRUE(client.listener.packets.empty());
    EXPECT_TRUE(server.manager.hasConnection(client.address()));
    expectExchange();
}

TEST_F(LivePair, RestartFromTheSamePortTakesOver) {
    const u16 port = client.port;
    client.manager.shutdown(0, 0);
    ENetworkManager restarted;
    RecordingListener restartedListener;
    restarted.setListener(NetworkManager::KindScript, &restartedListener);
    ASSERT_TRUE(restarted.startup(8, 0, port, "127.0.0.1"));
    ASSERT_TRUE(restarted.connect("127.0.0.1", server.port, "", 0));
    ASSERT_TRUE(pumpUntil({&server}, [&] {
        restarted.dispatchReceivedPackets();
        return server.listener.packets.size() >= 2 &&
               restartedListener.has(NetworkPacket::TypeConnectionRequestAccepted);
    }));
    EXPECT_EQ(std::vector<u32>({NetworkPacket::TypeConnectionLost,
                                NetworkPacket::TypeNewIncomingConnection}),
              server.listener.types());
    const auto down = scriptPacket("down");
    EXPECT_TRUE(server.manager.send(*down, 2, 2, 0, {loopbackAddress(), port}, false));
    EXPECT_TRUE(pumpUntil({&server}, [&] {
        restarted.dispatchReceivedPackets();
        return hasApplicationData(restartedListener);
    }));
    restarted.shutdown(0, 0);
}

// The client protects its packets from the moment it sends its proof; packets on other
// channels, or unsequenced, can overtake the proof. They wait for it at the server, and
// nothing that the transport delivered is dropped.
TEST(NetworkManagerHostile, PacketsThatOvertakeTheProofAreKept) {
    LockedLogSink log;
    RecordingFilter clientWire;
    TestNode server, client;
    server.manager.setMaximumIncomingConnections(4);
    // Holds back every datagram that carries the proof: a reliable packet that begins with a
    // pong, then the proof. Only the start of a packet is looked at: the random bytes of the
    // challenge, or of protected packets, can hold any pattern.
    clientWire.hold = [](const Bytes& datagram) {
        for (const SeenCommand& command : commandsOf(datagram)) {
            const std::size_t at = command.dataOffset;
            if ((command.command & ENET_PROTOCOL_COMMAND_MASK) ==
                    ENET_PROTOCOL_COMMAND_SEND_RELIABLE &&
                command.dataLength > 9 && at + 9 < datagram.size() &&
                datagram[at] == ENetConnection::PongId &&
                datagram[at + 9] == ENetConnection::ProofId)
                return true;
        }
        return false;
    };
    client.manager.setDatagramFilter(&clientWire);
    ASSERT_TRUE(client.manager.connect("127.0.0.1", server.port, "", 0));
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
        return client.listener.has(NetworkPacket::TypeConnectionRequestAccepted) &&
               clientWire.heldCount() > 0;
    }));
    const std::vector<std::pair<u32, u8>> sends = {{0, 1}, {2, 1}, {3, 2}, {2, 3}};
    for (const auto& [reliability, channel] : sends) {
        const auto early = scriptPacket("early " + std::to_string(channel));
        ASSERT_TRUE(client.manager.send(*early, 2, reliability, channel, server.address(), false));
    }
    pumpFor({&client, &server}, 100ms);
    EXPECT_FALSE(server.listener.has(NetworkPacket::TypeNewIncomingConnection));
    clientWire.release();
    // The reliable ones must come; the unsequenced one comes unless the transport's own
    // throttle dropped it at the client.
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return server.listener.packets.size() >= 4; }));
    pumpFor({&client, &server}, 50ms);
    EXPECT_EQ(NetworkPacket::TypeNewIncomingConnection, server.listener.packets[0].type);
    for (std::size_t i = 1; i < server.listener.packets.size(); ++i)
        EXPECT_EQ(NetworkPacket::TypeApplication, server.listener.packets[i].type);
    EXPECT_FALSE(log.contains("user data during handshake"));
    EXPECT_FALSE(log.contains("could not decrypt"));
    client.manager.setDatagramFilter(nullptr);
}

TEST(NetworkManagerHostile, FloodsAreBounded) {
    LockedLogSink log;
    TestNode server, client;
    server.manager.setMaximumIncomingConnections(4);
    ASSERT_TRUE(connectNodes(client, server));
    // The game stops reading; a peer that keeps sending is cut off once its data waiting
    // for the main thread passes the bound.
    server.manager.setEventProcessingEnabled(false);
    const std::string kilobyte(1024, 'f');
    const auto packet = scriptPacket(kilobyte);
    const std::size_t count = ENetworkManager::MaxQueuedBytesPerPeer / 1024 + 512;
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_TRUE(client.manager.send(*packet, 2, 3, 0, server.address(), false));
    ASSERT_TRUE(pumpUntil({&client}, [&] {
        return client.listener.has(NetworkPacket::TypeDisconnectionNotification);
    }));
    EXPECT_TRUE(log.contains(" sends faster than the game reads; disconnecting\n"));
    EXPECT_LE(server.manager.getQueuedCount(), ENetworkManager::MaxQueuedBytesPerPeer / 1024 + 4);
    // Unconnected datagrams beyond their share are dropped. They go a few each millisecond
    // until the share is full (sent at once, they would overflow a busy host's socket before
    // that), then as many again.
    const std::size_t full =
        server.manager.getQueuedCount() + ENetworkManager::MaxQueuedUnconnected;
    BitStream datagram;
    datagram.writeUInt8(93);
    constexpr std::size_t Few = 32;
    const auto sendFew = [&] {
        for (std::size_t i = 0; i < Few; ++i)
            client.manager.sendUnconnected(datagram, loopbackAddress(), server.port);
        return false;
    };
    ASSERT_TRUE(pumpUntil({&client}, [&] {
        return server.manager.getQueuedCount() >= full || sendFew();
    })) << "the share was never full";
    for (std::size_t sent = 0; sent < ENetworkManager::MaxQueuedUnconnected; sent += Few) {
        sendFew();
        std::this_thread::sleep_for(1ms);
    }
    pumpFor({&client}, 500ms); // the host reads the last of them
    EXPECT_LE(server.manager.getQueuedCount(), full + 2);
    // Reading again empties it in bounded frames.
    server.manager.setEventProcessingEnabled(true);
    ASSERT_TRUE(pumpUntil({&server}, [&] { return server.manager.getQueuedCount() == 0; }));
}

// Sends datagrams that the transport ignores (no peer, a command of size 0) to a port from
// a socket of its own, as fast as it can, until it is stopped or its deadline passes.
class DatagramFlood {
public:
    DatagramFlood(u16 port, std::chrono::steady_clock::time_point deadline)
        : deadline(deadline), thread([this, port] { run(port); }) {}
    ~DatagramFlood() { stop(); }
    void stop() {
        stopping = true;
        if (thread.joinable()) thread.join();
    }
    bool running() const { return !stopping && std::chrono::steady_clock::now() < deadline; }

private:
    void run(u16 port) {
        const RawPeer socket;
        const Bytes junk = Wire{}.w(0x1FFF).zeros(6).bytes;
        while (running())
            for (int i = 0; i < 64; ++i)
                socket.send(port, junk);
    }

    const std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// How long calls waited, in milliseconds.
struct Waits {
    std::vector<double> milliseconds;

    template <typename Call> void time(Call call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        milliseconds.push_back(std::chrono::duration<double, std::milli>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
    }
    // "n=..., median ... ms, 99th percentile ... ms, max ... ms".
    std::string figures() const {
        std::vector<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty()) return "n=0";
        const auto at = [&](double share) {
            return sorted[static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1))];
        };
        char text[128];
        std::snprintf(text, sizeof(text), "n=%zu, median %.3f ms, 99th percentile %.3f ms, max %.3f ms",
                      sorted.size(), at(0.5), at(0.99), sorted.back());
        return text;
    }
};

// The receive pass runs under the manager's lock. While strangers keep the server's socket
// full, the main thread's dispatch and send still get the lock: the server's messages reach
// the client while the flood goes on. The waits are written out (the figures are measured,
// not bounded here; the bound is the flood's generous deadline).
TEST(NetworkManagerHostile, ADatagramFloodLeavesTheLockToTheMainThread) {
    TestNode server, client;
    server.manager.setMaximumIncomingConnections(4);
    ASSERT_TRUE(connectNodes(client, server));
    client.listener.packets.clear();
    const auto floodDeadline = std::chrono::steady_clock::now() + 30s;
    std::vector<std::unique_ptr<DatagramFlood>> floods;
    for (int i = 0; i < 6; ++i)
        floods.push_back(std::make_unique<DatagramFlood>(server.port, floodDeadline));
    std::this_thread::sleep_for(100ms); // the socket fills up

    constexpr std::size_t Messages = 20;
    const auto message = scriptPacket("through the flood");
    const auto delivered = [&] {
        std::size_t count = 0;
        for (const Seen& seen : client.listener.packets)
            count += seen.type == NetworkPacket::TypeApplication ? 1 : 0;
        return count;
    };
    Waits sends, dispatches;
    std::size_t sent = 0;
    while (delivered() < Messages && floods[0]->running()) {
        if (sent < Messages) {
            sends.time([&] { server.manager.send(*message, 2, 2, 0, client.address(), false); });
            ++sent;
        }
        dispatches.time([&] { server.manager.dispatchReceivedPackets(); });
        client.manager.dispatchReceivedPackets();
        std::this_thread::sleep_for(1ms);
    }
    const bool duringTheFlood = floods[0]->running();
    floods.clear();
    std::printf("send waits: %s\ndispatch waits: %s\n", sends.figures().c_str(),
                dispatches.figures().c_str());
    ::testing::Test::RecordProperty("sendWaits", sends.figures());
    ::testing::Test::RecordProperty("dispatchWaits", dispatches.figures());
    EXPECT_EQ(delivered(), Messages);
    EXPECT_TRUE(duringTheFlood) << "the main thread got through only when the flood ended; "
                                << "send waits: " << sends.figures()
                                << "; dispatch waits: " << dispatches.figures();
}

TEST(NetworkManagerHostile, DatagramsFromStrangersLeaveNoStreams) {
    NetworkManager& manager = NetworkManager::getInstance();
    ENetworkManager& transport = static_cast<ENetworkManager&>(manager);
    ScriptingNetworkManager& scripting = ScriptingNetworkManager::getInstance();
    ASSERT_TRUE(manager.startup(4, 0, 0, "127.0.0.1"));
    const u16 port = transport.getBoundPort();
    std::vector<std::unique_ptr<TestNode>> strangers;
    for (int i = 0; i < 10; ++i) {
        strangers.push_back(std::make_unique<TestNode>());
        BitStream datagram;
        datagram.writeUInt8(93);
        datagram.writeUInt8(static_cast<u8>(i));
        strangers.back()->manager.sendUnconnected(datagram, loopbackAddress(), port);
    }
    // Every datagram waits before the one dispatch that delivers them all.
    ASSERT_TRUE(pumpUntil({}, [&] { return transport.getQueuedCount() == strangers.size(); }));
    manager.dispatchReceivedPackets();
    EXPECT_EQ(0u, transport.getQueuedCount());
    EXPECT_EQ(0u, scripting.getStreamCount());
    manager.shutdown(0, 0);
}

} // namespace
