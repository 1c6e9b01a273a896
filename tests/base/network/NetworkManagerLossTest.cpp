// Managers on loopback through a path that loses, repeats and reorders datagrams: the
// handshake completes and protected data arrives intact and in order.

#include "NetworkManagerTestSupport.h"
#include "TransportTestSupport.h"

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
        : clientPath(seed, 0.2, 0.05, 0.05), serverPath(seed + 1, 0.2, 0.05, 0.05) {
        server.manager.setMaximumIncomingConnections(4);
        server.manager.setIncomingPassword("lossy", 5);
        client.manager.setDatagramFilter(&clientPath);
        server.manager.setDatagramFilter(&serverPath);
    }
    ~LossyPair() {
        client.manager.shutdown(0, 0);
        server.manager.shutdown(0, 0);
    }
    LossyPath clientPath, serverPath;
    TestNode server, client;
};

TEST(NetworkManagerLoss, HandshakesCompleteUnderLoss) {
    for (unsigned seed = 1; seed <= 5; ++seed) {
        LossyPair pair(seed);
        EXPECT_TRUE(connectNodes(pair.client, pair.server, "lossy")) << seed;
    }
}

TEST(NetworkManagerLoss, TenThousandProtectedPacketsArriveIntactAndInOrder) {
    constexpr u32 PacketCount = 10000;
    LossyPair pair(7);
    ASSERT_TRUE(connectNodes(pair.client, pair.server, "lossy"));
    u32 sent = 0, received = 0;
    bool intact = true;
    pair.server.listener.onPacket = [&](NetworkPacket& packet) {
        if (packet.type != NetworkPacket::TypeApplication) return;
        const BitStream& stream = *packet.stream;
        const std::string expected = payloadFor(received++);
        intact = intact && stream.getNumberOfBytesUsed() == expected.size() &&
                 std::equal(expected.begin(), expected.end(),
                            reinterpret_cast<const char*>(stream.getBuffer()));
    };
    const bool done = pumpUntil({&pair.client, &pair.server}, [&] {
        pair.server.listener.packets.clear();
        // A few hundred in flight, as a game streaming data would have.
        while (sent < PacketCount && sent - received < 300) {
            const auto packet = scriptPacket(payloadFor(sent++));
            if (!pair.client.manager.send(*packet, 2, 3, 0, pair.server.address(), false))
                return true;
        }
        return received == PacketCount || !intact;
    }, 100000ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(intact);
    EXPECT_EQ(PacketCount, received);
}

} // namespace
