// The network manager: packets, admission, the handshake and its events, sending and
// dispatch, between managers on loopback.

#include "NetworkManagerTestSupport.h"

#include "base/network/PacketProtection.h"
#include "base/util/Md5.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

using namespace std::chrono_literals;

Bytes bytesOf(const BitStream& stream) {
    return Bytes(stream.getBuffer(), stream.getBuffer() + stream.getNumberOfBytesUsed());
}

TEST(NetworkPacketFactory, StartsPacketsWithTheirRoutingBytes) {
    std::unique_ptr<BitStream> script(NetworkManager::getInstance().createPacket(2, false));
    EXPECT_EQ(Bytes({93}), bytesOf(*script));
    EXPECT_EQ(8u, script->getWriteOffset());

    std::unique_ptr<BitStream> stamped(NetworkManager::createTimestampedPacket(0, 0x11223344));
    EXPECT_EQ(Bytes({25, 0x44, 0x33, 0x22, 0x11, 91}), bytesOf(*stamped));
    EXPECT_EQ(48u, stamped->getWriteOffset());

    NetworkManager& manager = NetworkManager::getInstance();
    const u32 before = manager.getTime();
    std::unique_ptr<BitStream> now(manager.createPacket(0, true));
    const u32 after = manager.getTime();
    const Bytes bytes = bytesOf(*now);
    ASSERT_EQ(6u, bytes.size());
    EXPECT_EQ(25, bytes[0]);
    EXPECT_EQ(91, bytes[5]);
    const u32 time = bytes[1] | bytes[2] << 8 | bytes[3] << 16 | u32(bytes[4]) << 24;
    EXPECT_LE(before, time);
    EXPECT_GE(after, time);
    // The kind is taken modulo 256.
    std::unique_ptr<BitStream> wrapped(manager.createPacket(200, false));
    EXPECT_EQ(Bytes({35}), bytesOf(*wrapped));
}

TEST(NetworkPacketFactory, OneProcessWideManager) {
    EXPECT_EQ(&NetworkManager::getInstance(), &NetworkManager::getInstance());
}

TEST(NetworkPasswordWord, TakesEveryFourthDigestByte) {
    EXPECT_EQ(0xECE98FD4u, ENetworkManager::computePasswordWord("", 0));
    EXPECT_EQ(0xECE98FD4u, ENetworkManager::computePasswordWord(nullptr, 0));
    EXPECT_EQ(0xD28EEC5Eu, ENetworkManager::computePasswordWord("secret", 6));
}

TEST(NetworkManagerStartup, LimitsAndRepeats) {
    LockedLogSink log;
    ENetworkManager manager;
    EXPECT_FALSE(manager.startup(8192, 0, 0, "127.0.0.1"));
    EXPECT_TRUE(log.contains("ENetworkManager::startup: maxConnections is too big. Maximal number "
                             "of connections allowed: 8191\n"));
    EXPECT_TRUE(manager.startup(8191, 0, 0, "127.0.0.1"));
    EXPECT_FALSE(manager.startup(8, 0, 0, "127.0.0.1"));
    EXPECT_TRUE(log.contains("ENetworkManager::startup: startup called multiple times without "
                             "calling shutdown\n"));
    manager.shutdown(0, 0);
    EXPECT_TRUE(manager.startup(8, 0, 0, "127.0.0.1"));
    manager.shutdown(0, 0);
    EXPECT_FALSE(manager.startup(8, 0, 0, "no.such.host.invalid"));
}

// The service thread's turns fall on whole milliseconds of the monotonic clock, at least
// half a millisecond after the turn before ended.
TEST(NetworkManagerServiceTurns, NextTurnOnTheMillisecondGrid) {
    struct Case {
        timespec now, next;
    };
    const Case cases[] = {
        {{5, 0}, {5, 1000000}},           {{5, 499999}, {5, 1000000}},
        {{5, 500000}, {5, 1000000}},      {{5, 500001}, {5, 2000000}},
        {{5, 998000000}, {5, 999000000}}, {{5, 999499999}, {6, 0}},
        {{5, 999500000}, {6, 0}},         {{5, 999500001}, {6, 1000000}},
        {{5, 999999999}, {6, 1000000}},
    };
    for (const Case& c : cases) {
        const timespec next = ENetworkManager::nextServiceTurn(c.now);
        EXPECT_EQ(c.next.tv_sec, next.tv_sec) << c.now.tv_sec << "." << c.now.tv_nsec;
        EXPECT_EQ(c.next.tv_nsec, next.tv_nsec) << c.now.tv_sec << "." << c.now.tv_nsec;
    }
    // Against the same rule on a plain count of nanoseconds.
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) {
        const timespec now{static_cast<time_t>(random() % 4000000000u),
                           static_cast<long>(random() % 1000000000u)};
        const u64 earliest = u64(now.tv_sec) * 1000000000u + u64(now.tv_nsec) + 500000u;
        const u64 expected = (earliest + 999999u) / 1000000u * 1000000u;
        const timespec next = ENetworkManager::nextServiceTurn(now);
        ASSERT_GE(next.tv_nsec, 0);
        ASSERT_LT(next.tv_nsec, 1000000000);
        ASSERT_EQ(expected, u64(next.tv_sec) * 1000000000u + u64(next.tv_nsec));
    }
}

TEST(NetworkManagerStartup, MismatchedKeyPairStopsStartup) {
    LockedLogSink log;
    ENetworkManager manager;
    u8 otherPrivate[NetworkManager::PrivateKeyBytes] = {5};
    manager.setKeys(nullptr, otherPrivate);
    EXPECT_FALSE(manager.startup(8, 0, 0, "127.0.0.1"));
    EXPECT_TRUE(log.contains("Error: "));
    manager.setKeys(nullptr, nullptr);
    EXPECT_TRUE(manager.startup(8, 0, 0, "127.0.0.1"));
    manager.shutdown(0, 0);
}

TEST(NetworkManagerAddresses, LocalAndReverseLookups) {
    TestNode node;
    const NetworkAddress unassigned = node.manager.getLocalAddress(4);
    EXPECT_EQ(0xFFFFFFFFu, unassigned.address);
    EXPECT_EQ(65535, unassigned.port);
    const NetworkAddress first = node.manager.getLocalAddress(0);
    if (first != UnassignedNetworkAddress) {
        EXPECT_EQ(node.port, first.port);
        EXPECT_TRUE(node.manager.isLocalAddress(first));
    }
    EXPECT_FALSE(node.manager.isLocalAddress({loopbackAddress(), 1}));
    EXPECT_STREQ("Unknown hostname", node.manager.getHostByAddr("not an address"));
    EXPECT_STREQ("Unknown hostname", node.manager.getHostByAddr(nullptr));
    char ip[256] = {};
    if (node.manager.getDefaultLocalIp(ip, sizeof(ip))) {
        in_addr parsed{};
        EXPECT_EQ(1, inet_pton(AF_INET, ip, &parsed)) << ip;
    }
}

TEST(NetworkManagerSend, UnknownTargetsAndEmptyBroadcast) {
    LockedLogSink log;
    TestNode node;
    const auto packet = scriptPacket("x");
    EXPECT_TRUE(node.manager.send(*packet, 2, 2, 0, {}, true));
    EXPECT_FALSE(node.manager.send(*packet, 2, 2, 0, {loopbackAddress(), 9}, false));
    EXPECT_TRUE(log.contains("ENetworkManager::send called with unknown target address\n"));
    ENetworkManager stopped;
    EXPECT_FALSE(stopped.connect("127.0.0.1", node.port, nullptr, 0));
    EXPECT_FALSE(stopped.sendUnconnected(*packet, loopbackAddress(), node.port));
}

class ConnectedPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.started && client.started);
        server.manager.setMaximumIncomingConnections(4);
        server.manager.setIncomingPassword("secret", 6);
    }
    void connect() { ASSERT_TRUE(connectNodes(client, server, "secret")); }

    // Before the nodes, whose hosts send through them until they stop.
    RecordingFilter clientWire, serverWire;
    TestNode server;
    TestNode client;
};

TEST_F(ConnectedPair, HandshakeEventsCarryTheAddresses) {
    connect();
    ASSERT_EQ(1u, client.listener.packets.size());
    const Seen& accepted = client.listener.packets[0];
    EXPECT_EQ(loopbackAddress(), accepted.address);
    EXPECT_EQ(server.port, accepted.port);
    EXPECT_EQ(NetworkPacket::NoTimestamp, accepted.timestamp);
    ASSERT_EQ(1u, server.listener.packets.size());
    EXPECT_EQ(client.port, server.listener.packets[0].port);
    EXPECT_TRUE(server.manager.hasConnection(client.address()));
    EXPECT_FALSE(client.manager.connect("127.0.0.1", server.port, "secret", 6));
}

TEST_F(ConnectedPair, HandshakePacketSizesAndProtection) {
    client.manager.setDatagramFilter(&clientWire);
    server.manager.setDatagramFilter(&serverWire);
    connect();
    const auto marker = scriptPacket("marker-text");
    ASSERT_TRUE(client.manager.send(*marker, 2, 2, 0, server.address(), false));
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return server.listener.packets.size() == 2; }));
    const std::vector<Bytes> sent = clientWire.sentPayloads();
    const std::vector<Bytes> answered = serverWire.sentPayloads();
    ASSERT_GE(sent.size(), 3u);
    ASSERT_GE(answered.size(), 1u);
    EXPECT_EQ(70u, sent[0].size());
    EXPECT_EQ(27, sent[0][0]);
    EXPECT_EQ(29, sent[0][5]);
    EXPECT_EQ(143u, answered[0].size());
    EXPECT_EQ(28, answered[0][0]);
    EXPECT_EQ(42u, sent[1].size());
    EXPECT_EQ(28, sent[1][0]);
    EXPECT_EQ(31, sent[1][9]);
    EXPECT_EQ(1u + 11u + 11u, sent[2].size());
    EXPECT_EQ(Bytes({'m', 'a', 'r', 'k', 'e', 'r', '-', 't', 'e', 'x', 't'}),
              server.listener.packets[1].payload);
    const std::string needle = "marker-text";
    for (const Bytes& datagram : clientWire.sentDatagrams())
        EXPECT_EQ(datagram.end(),
                  std::search(datagram.begin(), datagram.end(), needle.begin(), needle.end()));
}

TEST_F(ConnectedPair, EveryReliabilityDeliversBothWays) {
    connect();
    for (u32 reliability = 0; reliability <= 5; ++reliability) {
        const std::string text = "message " + std::to_string(reliability);
        const auto packet = scriptPacket(text);
        ASSERT_TRUE(client.manager.send(*packet, 2, reliability, 1, server.address(), false));
        ASSERT_TRUE(server.manager.send(*packet, 2, reliability, 2, client.address(), false));
        ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
            return server.listener.packets.size() == reliability + 2 &&
                   client.listener.packets.size() == reliability + 2;
        })) << reliability;
        for (TestNode* node : {&client, &server}) {
            const Seen& seen = node->listener.packets.back();
            EXPECT_EQ(NetworkPacket::TypeApplication, seen.type);
            EXPECT_EQ(Bytes(text.begin(), text.end()), seen.payload);
            EXPECT_EQ(NetworkPacket::NoTimestamp, seen.timestamp);
        }
    }
}

TEST_F(ConnectedPair, TimestampsArriveInLocalTime) {
    connect();
    std::unique_ptr<BitStream> stamped(client.manager.createPacket(2, true));
    stamped->writeUInt8(7);
    ASSERT_TRUE(client.manager.send(*stamped, 2, 2, 0, server.address(), false));
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return server.listener.packets.size() == 2; }));
    const Seen& seen = server.listener.packets[1];
    EXPECT_EQ(Bytes({7}), seen.payload);
    // Both managers share this process's clock, so the offset is within the ping time, either
    // way: the sender's clock offset is an estimate and may put the stamp a little ahead.
    const i32 offset = static_cast<i32>(server.manager.getTime() - seen.timestamp);
    EXPECT_LE(std::abs(offset), 1000);
}

TEST_F(ConnectedPair, ClosingWithAndWithoutNotification) {
    connect();
    client.manager.closeConnection(server.address(), true, 0);
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
        return client.listener.has(NetworkPacket::TypeDisconnectionNotification) &&
               server.listener.has(NetworkPacket::TypeDisconnectionNotification);
    }));
    EXPECT_FALSE(client.manager.hasConnection(server.address()));

    client.listener.packets.clear();
    server.listener.packets.clear();
    connect();
    client.listener.packets.clear();
    client.manager.closeConnection(server.address(), false, 0);
    EXPECT_FALSE(client.manager.hasConnection(server.address()));
    ASSERT_TRUE(pumpUntil({&client, &server},
                          [&] { return server.listener.has(NetworkPacket::TypeConnectionLost); }));
    pumpFor({&client, &server}, 50ms);
    EXPECT_TRUE(client.listener.packets.empty());
}

TEST_F(ConnectedPair, EventProcessingSwitchedOffKeepsEverything) {
    connect();
    server.manager.setEventProcessingEnabled(false);
    for (int i = 0; i < 20; ++i) {
        const auto packet = scriptPacket(std::to_string(i));
        ASSERT_TRUE(client.manager.send(*packet, 2, 3, 0, server.address(), false));
    }
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return server.manager.getQueuedCount() == 20; }));
    EXPECT_EQ(1u, server.listener.packets.size());
    server.manager.setEventProcessingEnabled(true);
    server.manager.dispatchReceivedPackets();
    ASSERT_EQ(21u, server.listener.packets.size());
    for (int i = 0; i < 20; ++i) {
        const std::string text = std::to_string(i);
        EXPECT_EQ(Bytes(text.begin(), text.end()), server.listener.packets[i + 1].payload);
    }
}

TEST_F(ConnectedPair, EventsGoToTheFirstListenerThatTakesThem) {
    RecordingListener masterServer(true);
    client.manager.setListener(NetworkManager::KindMasterServer, &masterServer);
    ASSERT_TRUE(client.manager.connect("127.0.0.1", server.port, "secret", 6));
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
        return masterServer.has(NetworkPacket::TypeConnectionRequestAccepted) &&
               server.listener.has(NetworkPacket::TypeNewIncomingConnection);
    }));
    EXPECT_TRUE(client.listener.packets.empty());
    // Kind 1 has no listener; kind 0 reaches only its own.
    for (u8 kind : {1, 0}) {
        std::unique_ptr<BitStream> packet(server.manager.createPacket(kind, false));
        packet->writeUInt8(kind);
        ASSERT_TRUE(server.manager.send(*packet, 2, 3, 0, client.address(), false));
    }
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return masterServer.packets.size() == 2; }));
    EXPECT_EQ(Bytes({0}), masterServer.packets[1].payload);
    EXPECT_TRUE(client.listener.packets.empty());
}

TEST_F(ConnectedPair, DispatchTakesOnlyWhatWasQueuedWhenItBegan) {
    connect();
    // A listener that sends to itself through the peer on every packet would keep a frame
    // going for ever if dispatch took what arrives meanwhile.
    int delivered = 0;
    server.listener.onPacket = [&](NetworkPacket&) {
        ++delivered;
        const auto echo = scriptPacket("again");
        server.manager.send(*echo, 2, 2, 0, client.address(), false);
    };
    client.listener.onPacket = [&](NetworkPacket& packet) {
        if (packet.type == NetworkPacket::TypeApplication) {
            const auto back = scriptPacket("back");
            client.manager.send(*back, 2, 2, 0, server.address(), false);
        }
    };
    const auto first = scriptPacket("first");
    ASSERT_TRUE(client.manager.send(*first, 2, 2, 0, server.address(), false));
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return delivered >= 5; }));
    server.listener.onPacket = nullptr;
    client.listener.onPacket = nullptr;
    const int before = delivered;
    std::this_thread::sleep_for(20ms);
    server.manager.dispatchReceivedPackets();
    EXPECT_LE(delivered - before, 2);
}

// Received payloads go into streams kept from earlier frames: each must carry exactly its
// own bytes, whether the stream it lands in held a larger or smaller payload before, and a
// stream that a listener takes away stays its own.
TEST_F(ConnectedPair, PayloadsArriveIntactInReusedStreams) {
    connect();
    const std::vector<u32> sizes = {1000, 3, 5000, 1, 4096, 700, 9000, 2, 1000, 64};
    std::vector<std::unique_ptr<BitStream>> taken;
    server.listener.onPacket = [&](NetworkPacket& packet) {
        if (packet.stream != nullptr && taken.size() < 3) taken.push_back(std::move(packet.stream));
    };
    std::vector<Bytes> expected;
    for (int round = 0; round < 3; ++round) {
        for (u32 size : sizes) {
            std::unique_ptr<BitStream> packet(client.manager.createPacket(2, false));
            Bytes payload(size);
            for (u32 i = 0; i < size; ++i)
                payload[i] = u8(expected.size() * 31 + i);
            packet->writeAlignedBytes(payload.data(), size);
            ASSERT_TRUE(client.manager.send(*packet, 2, 3, 1, server.address(), false));
            expected.push_back(std::move(payload));
        }
        ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
            return server.listener.packets.size() == expected.size() + 1;
        })) << round;
    }
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(expected[i], server.listener.packets[i + 1].payload) << i;
    ASSERT_EQ(3u, taken.size());
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(expected[i], bytesOf(*taken[i])) << i;
}

TEST_F(ConnectedPair, UnconnectedDatagramsByAppId) {
    LockedLogSink log;
    RecordingListener master;
    server.manager.setListener(NetworkManager::KindMasterServer, &master);
    for (u8 appId : {95, 94, 93}) {
        BitStream datagram;
        datagram.writeUInt8(appId);
        datagram.writeUInt8(42);
        ASSERT_TRUE(client.manager.sendUnconnected(datagram, loopbackAddress(), server.port));
    }
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] { return server.listener.packets.size() == 2; }));
    EXPECT_TRUE(log.contains("Warning: ENetworkManager received unconnected packet with invalid "
                             "app id\n"));
    ASSERT_EQ(1u, master.packets.size());
    for (const Seen& seen : server.listener.packets) {
        EXPECT_EQ(NetworkPacket::TypeApplicationUnconnected, seen.type);
        EXPECT_EQ(Bytes({42}), seen.payload);
        EXPECT_EQ(client.port, seen.port);
        EXPECT_EQ(NetworkPacket::NoTimestamp, seen.timestamp);
    }
    BitStream tooLong;
    tooLong.writeUInt8(93);
    const Bytes filler(1400, 1);
    tooLong.writeAlignedBytes(filler.data(), static_cast<u32>(filler.size()));
    EXPECT_FALSE(client.manager.sendUnconnected(tooLong, loopbackAddress(), server.port));
    EXPECT_TRUE(log.contains("ENetworkManager::send(): enet_host_send_unconnected failed\n"));
}

// Admission: banned before wrong password before full, with the events of both sides.
TEST(NetworkManagerAdmission, RefusalsAndTheirEvents) {
    struct Case {
        const char* name;
        bool banned;
        bool wrongPassword;
        u16 maximum;
        std::vector<u32> clientEvents;
        std::vector<u32> serverEvents;
    };
    const std::vector<Case> cases = {
        {"banned, wrong password, full", true, true, 0, {NetworkPacket::TypeConnectionBanned}, {}},
        {"wrong password, full",
         false,
         true,
         0,
         {NetworkPacket::TypeInvalidPassword, NetworkPacket::TypeConnectionAttemptFailed},
         {NetworkPacket::TypeDisconnectionNotification}},
        {"full", false, false, 0, {NetworkPacket::TypeNoFreeIncomingConnections}, {}},
        {"full at one", false, false, 1, {NetworkPacket::TypeNoFreeIncomingConnections}, {}},
        {"admitted",
         false,
         false,
         4,
         {NetworkPacket::TypeConnectionRequestAccepted},
         {NetworkPacket::TypeNewIncomingConnection}},
    };
    for (const Case& c : cases) {
        TestNode server, client, other;
        server.manager.setIncomingPassword("pw", 2);
        if (c.banned) server.manager.addBannedAddress("127.0.0.1");
        if (c.maximum == 1) {
            // The one slot is taken by another client.
            server.manager.setMaximumIncomingConnections(4);
            ASSERT_TRUE(connectNodes(other, server, "pw"));
        }
        server.manager.setMaximumIncomingConnections(c.maximum);
        server.listener.packets.clear();
        const std::string password = c.wrongPassword ? "wrong" : "pw";
        ASSERT_TRUE(
            client.manager.connect("127.0.0.1", server.port, password.data(), password.size()));
        // Each side's events come when its end of the transport disconnect completes.
        ASSERT_TRUE(pumpUntil({&client, &server, &other}, [&] {
            return client.listener.packets.size() >= c.clientEvents.size() &&
                   server.listener.packets.size() >= c.serverEvents.size();
        })) << c.name;
        pumpFor({&client, &server, &other}, 100ms);
        EXPECT_EQ(c.clientEvents, client.listener.types()) << c.name;
        EXPECT_EQ(c.serverEvents, server.listener.types()) << c.name;
    }
}

TEST(NetworkManagerAdmission, RemovedBanAdmitsAgain) {
    TestNode server, client;
    server.manager.setMaximumIncomingConnections(2);
    server.manager.addBannedAddress("127.0.0.1");
    server.manager.removeBannedAddress("127.0.0.1");
    EXPECT_TRUE(connectNodes(client, server));
}

} // namespace
