// One connection's receive path, clock and disconnect events, driven byte by byte. The
// transport peer is a stand-in that never connected, so replies are not sent (and say so
// in the log); events reach a started manager's listener.

#include "NetworkManagerTestSupport.h"

#include "base/network/ENetConnection.h"
#include "base/network/ENetPeer.h"

#include <gtest/gtest.h>

namespace {

class ENetConnectionTest : public ::testing::Test {
protected:
    // The connections built by make share this one peer, so 4000 is the port their events must
    // carry. passwordKey has to be derived before make passes it on.
    ENetConnectionTest() {
        peer.address = ENetAddress{loopbackAddress(), 4000};
        PacketProtection::derivePasswordKey(nullptr, 0, passwordKey);
    }

    // Sets the state directly instead of running a handshake, so a test can begin at any step. The
    // connection is given a pointer to the fixture's peer and must not outlive it.
    std::unique_ptr<ENetConnection> make(ENetConnection::State state, bool server = true) {
        auto connection =
            std::make_unique<ENetConnection>(&peer, server, node.manager.getServerPublicKey(),
                                             passwordKey);
        connection->setState(state);
        return connection;
    }
    // Takes the bytes by value, so the connection gets a writable buffer and the tests can pass
    // braced lists.
    void receive(ENetConnection& connection, Bytes bytes) {
        connection.receive(bytes.data(), static_cast<u32>(bytes.size()), node.manager);
    }
    std::vector<Seen> dispatched() {
        node.manager.dispatchReceivedPackets();
        std::vector<Seen> seen;
        // Swapping with an empty vector clears the listener, so the next call returns just the
        // packets that came since this one.
        seen.swap(node.listener.packets);
        return seen;
    }

    // Declared before node, so it is built first and destroyed after it.
    LockedLogSink log;
    TestNode node;
    ENetPeer peer{};
    u8 passwordKey[PacketProtection::PasswordKeyBytes];
};

// The head counts too: {29} with 64 zeros is a packet of 65 bytes.
Bytes withZeros(Bytes head, std::size_t count) {
    head.insert(head.end(), count, 0);
    return head;
}

TEST_F(ENetConnectionTest, InvalidAndUnexpectedHandshakeMessages) {
    struct Case {
        ENetConnection::State state;
        Bytes packet;
        const char* message;
        bool restIsUserData = false;
    };
    // The length is checked before the state: in AwaitingProof the id 29 with 63 bytes after it is
    // invalid, with 64 it is unexpected. Ids 30 and 31 show the same edge at 128 and 32 bytes.
    const std::vector<Case> cases = {
        {ENetConnection::AwaitingProof, withZeros({29}, 63), " ENetworkManager: Invalid challenge received\n"},
        {ENetConnection::AwaitingChallenge, withZeros({29}, 63), " ENetworkManager: Invalid challenge received\n"},
        {ENetConnection::AwaitingProof, withZeros({29}, 64), " ENetworkManager: Unexpected challenge received\n", true},
        // A server's connection has no key agreement until it is admitted.
        {ENetConnection::AwaitingChallenge, withZeros({29}, 64), " ENetworkManager: Unexpected challenge received\n", true},
        {ENetConnection::Established, withZeros({30}, 127), " ENetworkManager: Invalid answer received\n"},
        {ENetConnection::Established, withZeros({30}, 128), " ENetworkManager: Unexpected answer received\n"},
        {ENetConnection::AwaitingAnswer, withZeros({31}, 31), " ENetworkManager: Invalid proof received\n"},
        {ENetConnection::Established, withZeros({31}, 32), " ENetworkManager: Unexpected proof received\n"},
    };
    for (const Case& c : cases) {
        log.clear();
        auto connection = make(c.state);
        receive(*connection, c.packet);
        EXPECT_TRUE(log.contains(c.message)) << c.message << log.text();
        EXPECT_EQ(c.state, connection->getState());
        // What follows an unexpected challenge counts as user data, dropped before the end
        // of the handshake.
        const bool userData =
            log.contains("Warning: ENetConnection received user data during handshake\n");
        // An implication: a flagged case must log the warning, while an unflagged one may log it
        // or not.
        EXPECT_TRUE(userData || !c.restIsUserData);
    }
}

TEST_F(ENetConnectionTest, UserPacketsByAppId) {
    struct Case {
        Bytes packet;
        bool accepted;
        u32 timestamp;
    };
    // Ids 93 and 94 are accepted, 90 and 95 are not. A leading 25 puts four timestamp bytes, low
    // byte first, before the id, so 10 00 00 00 is read as 0x10.
    const std::vector<Case> cases = {
        {{90, 1}, false, NetworkPacket::NoTimestamp},
        {{95, 1}, false, NetworkPacket::NoTimestamp},
        {{94, 1}, true, NetworkPacket::NoTimestamp},
        {{93, 1}, true, NetworkPacket::NoTimestamp},
        {{25, 0x10, 0, 0, 0, 93, 1}, true, 0x10},
        {{25, 0x10, 0}, false, NetworkPacket::NoTimestamp}, // a cut prefix has no app id
    };
    for (const Case& c : cases) {
        // A connection turns secure after its first packet once established: one each.
        auto connection = make(ENetConnection::Established);
        log.clear();
        receive(*connection, c.packet);
        const std::vector<Seen> seen = dispatched();
        // Has to stop the test on a mismatch, because seen[0] is used below.
        ASSERT_EQ(c.accepted ? 1u : 0u, seen.size()) << int(c.packet[0]);
        EXPECT_EQ(!c.accepted,
                  log.contains("Warning: ENetworkManager received packet with invalid app id\n"));
        if (!c.accepted) continue;
        EXPECT_EQ(NetworkPacket::TypeApplication, seen[0].type);
        // The id and any timestamp prefix are removed, which leaves the one byte after them.
        EXPECT_EQ(Bytes({1}), seen[0].payload);
        EXPECT_EQ(c.timestamp, seen[0].timestamp);
        EXPECT_EQ(4000, seen[0].port);
    }
}

TEST_F(ENetConnectionTest, TwoPingsAtTheFrontAreAnswered) {
    auto connection = make(ENetConnection::Established);
    receive(*connection, {27, 1, 0, 0, 0, 27, 0, 0, 0, 0, 27, 2, 0, 0, 0});
    EXPECT_TRUE(connection->isSecure());
    // One reply packet for the two pings; the third ping is taken for user data.
    const std::string text = log.text();
    // The peer never connected, so a reply shows up as a failed send. First and last match at the
    // same place mean one reply; the next line rules out that both searches found nothing.
    EXPECT_EQ(text.find("enet_peer_send failed"), text.rfind("enet_peer_send failed"));
    EXPECT_NE(std::string::npos, text.find("enet_peer_send failed"));
    EXPECT_TRUE(log.contains("Warning: ENetworkManager received packet with invalid app id\n"));
}

TEST_F(ENetConnectionTest, ClockOffsetFollowsTheFastestNewestSample) {
    auto connection = make(ENetConnection::Established);
    // Ping times 40, 20, 20, oldest first: the newest 20 wins.
    connection->addClockSample(960, 5000, 1000);
    connection->addClockSample(980, 6000, 1000);
    connection->addClockSample(980, 7000, 1000);
    // The winning ping time is 1000 - 980 = 20, and half of it is taken from the local 1000 before
    // 7000 is subtracted. The result, -6010, wraps in u32.
    EXPECT_EQ(1000u - 10 - 7000, connection->getClockOffset());
    // Eight slower samples of ping 100 bring the count to eleven, of which ten are kept. Although
    // newer, they do not displace the fastest one.
    for (u32 i = 0; i < 8; ++i)
        connection->addClockSample(900, 100 + i, 1000);
    ASSERT_EQ(10u, connection->getClockSamples().size());
    EXPECT_EQ(1000u - 10 - 7000, connection->getClockOffset());
    // The eleventh pushes out the oldest: ping 40 is gone, 20 stays.
    EXPECT_EQ(20u, connection->getClockSamples().back().pingTime);
    // Now the older of the two 20s leaves, and back() is the sample that was added third.
    connection->addClockSample(900, 1, 1000);
    EXPECT_EQ(20u, connection->getClockSamples().back().pingTime);
    // A pong on the wire adds a sample.
    auto fresh = make(ENetConnection::Established);
    receive(*fresh, {28, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    EXPECT_EQ(1u, fresh->getClockSamples().size());
}

TEST_F(ENetConnectionTest, DisconnectReasonsToEvents) {
    using C = ENetConnection;
    using P = NetworkPacket;
    struct Case {
        C::State state;
        u32 reason;
        std::vector<u32> events;
    };
    // The reason alone does not decide the event. Reason 1 is a disconnection when Established but
    // a failed attempt in AwaitingAnswer; reason 0 is a lost connection when Established but a
    // plain disconnection in AwaitingChallenge. Reason 5 yields two events, in this order.
    const std::vector<Case> cases = {
        {C::Established, 3, {P::TypeNoFreeIncomingConnections}},
        {C::AwaitingAnswer, 4, {P::TypeConnectionBanned}},
        {C::Established, 6, {P::TypeConnectionLost}},
        {C::AwaitingAnswer, 5, {P::TypeInvalidPassword, P::TypeConnectionAttemptFailed}},
        {C::Established, 0, {P::TypeConnectionLost}},
        {C::Established, 1, {P::TypeDisconnectionNotification}},
        {C::Established, 2, {P::TypeDisconnectionNotification}},
        {C::AwaitingChallenge, 0, {P::TypeDisconnectionNotification}},
        {C::AwaitingProof, 1, {P::TypeDisconnectionNotification}},
        {C::Disconnecting, 0, {P::TypeDisconnectionNotification}},
        {C::Connecting, 0, {P::TypeConnectionAttemptFailed}},
        {C::AwaitingAnswer, 1, {P::TypeConnectionAttemptFailed}},
        {C::HandshakeFailed, 2, {P::TypeConnectionAttemptFailed}},
    };
    for (const Case& c : cases) {
        auto connection = make(c.state);
        connection->handleDisconnected(node.manager, c.reason);
        std::vector<u32> types;
        for (const Seen& seen : dispatched())
            types.push_back(seen.type);
        EXPECT_EQ(c.events, types) << c.state << " " << c.reason;
        EXPECT_EQ(C::Disconnected, connection->getState());
        // Cleared so that the message checked below must come from the second call.
        log.clear();
        connection->handleDisconnected(node.manager, c.reason);
        EXPECT_TRUE(dispatched().empty());
        EXPECT_TRUE(log.contains("ENetConnection::handleDisconnected called on disconnected peer\n"));
    }
    // A connection that must stay silent reports nothing, whatever its peer says.
    auto quiet = make(C::Established);
    quiet->setReportDisconnect(false);
    // Reason 6 gives a lost-connection event in the table above, so the silence comes from the
    // flag.
    quiet->handleDisconnected(node.manager, 6);
    EXPECT_TRUE(dispatched().empty());
}

} // namespace
