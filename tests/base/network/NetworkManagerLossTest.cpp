// Managers on loopback through a path that loses, repeats and reorders datagrams: the
// handshake completes and protected data arrives intact and in order. The managers service
// their hosts in real time, so the loss is a fixed share of the datagrams (see LossyPath).

#include "NetworkManagerTestSupport.h"
#include "TransportTestSupport.h"
#include "support/ExternalTool.h"
#include "support/NetworkNamespace.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Every 500th packet is 20 KiB and travels as fragments.
std::string payloadFor(u32 index) {
    const std::size_t size = index % 500 == 250 ? 20 * 1024 : 16 + index % 200;
    std::string bytes(size, '\0');
    std::mt19937 random(index);
    for (char& b : bytes)
        b = static_cast<char>(random());
    return bytes;
}

struct LossyPair {
    explicit LossyPair(unsigned seed)
        : clientPath(seed, 0.1, 0.05, 0.05, &count), serverPath(seed + 1, 0.1, 0.05, 0.05, &count) {
        server.manager.setMaximumIncomingConnections(4);
        server.manager.setIncomingPassword("lossy", 5);
        client.manager.setDatagramFilter(&clientPath);
        server.manager.setDatagramFilter(&serverPath);
    }
    ~LossyPair() {
        client.manager.shutdown(0, 0);
        server.manager.shutdown(0, 0);
    }
    std::atomic<u32> count{0};
    LossyPath clientPath, serverPath;
    TestNode server, client;
};

TEST(NetworkManagerLoss, HandshakesCompleteUnderLoss) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        LossyPair pair(seed);
        EXPECT_TRUE(connectNodes(pair.client, pair.server, "lossy")) << seed;
    }
}

// Streams count packets from client to server; whether all arrived intact and in order.
// The deadline is generous: under loss the transport's throttle keeps the rate low, and a
// loaded machine stretches every retransmission timeout.
bool streamPackets(TestNode& client, TestNode& server, u32 count,
                   std::chrono::milliseconds deadline = 200000ms) {
    u32 sent = 0, received = 0;
    bool intact = true, serverLost = false;
    server.listener.onPacket = [&](NetworkPacket& packet) {
        serverLost = serverLost || packet.type == NetworkPacket::TypeConnectionLost;
        if (packet.type != NetworkPacket::TypeApplication) return;
        const BitStream& stream = *packet.stream;
        const std::string expected = payloadFor(received++);
        intact = intact && stream.getNumberOfBytesUsed() == expected.size() &&
                 std::equal(expected.begin(), expected.end(),
                            reinterpret_cast<const char*>(stream.getBuffer()));
    };
    const bool done = pumpUntil({&client, &server}, [&] {
        server.listener.packets.clear();
        // A few hundred in flight, as a game streaming data would have.
        while (sent < count && sent - received < 300) {
            const auto packet = scriptPacket(payloadFor(sent++));
            if (!client.manager.send(*packet, 2, 3, 0, server.address(), false)) return true;
        }
        // A lost connection ends the wait at once.
        return received == count || !intact || serverLost ||
               client.listener.has(NetworkPacket::TypeConnectionLost);
    }, deadline);
    server.listener.onPacket = nullptr;
    return done && intact && received == count;
}

// Enough packets (with their fragments) to carry the channel's sequence numbers past the
// first reliable window of 4096 into the second.
TEST(NetworkManagerLoss, PacketsAcrossAReliableWindowArriveIntactAndInOrder) {
    LossyPair pair(7);
    ASSERT_TRUE(connectNodes(pair.client, pair.server, "lossy"));
    EXPECT_TRUE(streamPackets(pair.client, pair.server, 5000));
}

// The same through the kernel: a namespace of the test's own whose loopback drops every tenth
// UDP datagram (an nftables counter rule; this kernel has no netem).
TEST(NetworkManagerLoss, HandshakeAndPacketsThroughADroppingLoopback) {
    const std::string name = "brnloss" + std::to_string(getpid());
    if (getuid() != 0 || runCommand("ip netns add " + name + " 2>&1").exitCode != 0)
        GTEST_SKIP() << "needs root and ip netns";
    const CommandResult rule = runCommand(
        "ip netns exec " + name + " ip link set lo up && ip netns exec " + name +
        " nft 'add table inet loss; add chain inet loss input { type filter hook input priority "
        "0; policy accept; }; add rule inet loss input meta l4proto udp numgen inc mod 10 0 "
        "drop' 2>&1");
    const std::string result = rule.exitCode != 0 ? "no rule: " + rule.text() : inNamespace(name, [] {
        TestNode server, client;
        server.manager.setMaximumIncomingConnections(4);
        if (!connectNodes(client, server, "")) return std::string("no handshake");
        return std::string(streamPackets(client, server, 2000, 100000ms) ? "delivered" : "lost");
    }, std::chrono::seconds(110));
    runCommand("ip netns del " + name);
    EXPECT_EQ("delivered", result);
}

} // namespace
