// Two of our hosts on loopback, and a hand-played peer where the order of arrival matters.
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Runs two hosts in one process against each other by servicing them in turn, and runs a host
// against a client whose commands are written out byte by byte. The timed tests advance a manual
// clock, service the hosts, gather the events and then compare payloads, peer states and counters.
// Pair owns both hosts and collects their events; its connect() has to succeed before a test uses
// serverPeer, which is null until then. Its payloads() also ends the life of received packets, and
// the fixture for hand-written commands borrows it for that.
struct Pair {
    HostPtr server = makeHost();
    HostPtr client = makeHost();
    ENetPeer* clientPeer = nullptr; // the client's peer for the server
    ENetPeer* serverPeer = nullptr; // the server's peer for the client
    std::vector<ENetEvent> serverEvents, clientEvents;

    // The client goes first, so what it sends over loopback can be read by the server in the same
    // step. The server's answer is read by the client in the next one. The clock is left to the
    // caller.
    void step() {
        enet_host_service(client.get());
        enet_host_service(server.get());
        for (const ENetEvent& e : drainEvents(server.get()))
            serverEvents.push_back(e);
        for (const ENetEvent& e : drainEvents(client.get()))
            clientEvents.push_back(e);
    }

    // Steps up to ten rounds until both sides have an event, then demands exactly one on each. The
    // server's event carries the data given here, the client's carries 0. Both lists are emptied
    // at the end, so a test sees just what happens after the connect.
    bool connect(u32 data = 0x1234) {
        clientPeer = enet_host_connect(client.get(), loopback(portOf(server.get())), data);
        for (int i = 0; i < 10 && (serverEvents.empty() || clientEvents.empty()); ++i)
            step();
        if (serverEvents.size() != 1 || clientEvents.size() != 1) return false;
        serverPeer = serverEvents[0].peer;
        const bool connected = serverEvents[0].type == ENET_EVENT_TYPE_CONNECT &&
                               clientEvents[0].type == ENET_EVENT_TYPE_CONNECT &&
                               serverEvents[0].data == data && clientEvents[0].data == 0;
        serverEvents.clear();
        clientEvents.clear();
        return connected;
    }

    // Received payloads, destroying the packets.
    static std::vector<Bytes> payloads(std::vector<ENetEvent>& events) {
        std::vector<Bytes> result;
        for (const ENetEvent& e : events) {
            if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            result.push_back(packetBytes(e.packet));
            enet_packet_destroy(e.packet);
        }
        // The packets are gone by now, so the events that point to them must go too. Other events,
        // such as a disconnect, stay in the list for the caller to check.
        events.erase(
            std::remove_if(events.begin(), events.end(),
                           [](const ENetEvent& e) { return e.type == ENET_EVENT_TYPE_RECEIVE; }),
            events.end());
        return result;
    }
};

// Writes n into the first four bytes, lowest byte first, and fills the rest with the low byte of n
// * 7. For numbered(9, 102400) that is 9, 0, 0, 0 and then 63 throughout. A size below 4 cuts the
// number short.
Bytes numbered(u32 n, std::size_t size = 4) {
    Bytes bytes(size, static_cast<u8>(n * 7));
    for (std::size_t i = 0; i < 4 && i < size; ++i)
        bytes[i] = static_cast<u8>(n >> (8 * i));
    return bytes;
}

// Peer ids have 13 bits on the wire and 8191 means no peer. With 8191 peers the ids 0 to 8190 are
// in use; one peer more would need the reserved id.
TEST(ENetTransportTest, HostCreationLimitsThePeerCount) {
    HostPtr largest = makeHost(8191);
    EXPECT_NE(largest, nullptr);
    EXPECT_EQ(makeHost(8192), nullptr);
}

TEST(ENetTransportTest, PacketsOfEveryKindArriveOnTheirChannels) {
    ManualClock clock;
    Pair pair;
    ASSERT_TRUE(pair.connect());
    EXPECT_EQ(pair.clientPeer->channelCount, 32u);
    // At 1372 bytes a fragment, 100 KiB makes 75 fragments. They need several rounds, which is why
    // the loop below steps 40 times instead of once.
    const Bytes big = numbered(9, 100 * 1024);
    enet_peer_send(pair.clientPeer, 3, enet_packet_create("r", 1, ENET_PACKET_FLAG_RELIABLE));
    enet_peer_send(pair.clientPeer, 3, enet_packet_create("u", 1, 0));
    enet_peer_send(pair.clientPeer, 3, enet_packet_create("s", 1, ENET_PACKET_FLAG_UNSEQUENCED));
    enet_peer_send(pair.clientPeer, 3,
                   enet_packet_create(big.data(), u32(big.size()), ENET_PACKET_FLAG_RELIABLE));
    for (int i = 0; i < 40; ++i) {
        clock.advance(1);
        pair.step();
    }
    std::vector<u8> channels;
    for (const ENetEvent& e : pair.serverEvents)
        channels.push_back(e.channelID);
    EXPECT_EQ(channels, (std::vector<u8>{3, 3, 3, 3}));
    EXPECT_EQ(Pair::payloads(pair.serverEvents), (std::vector<Bytes>{{'r'}, {'u'}, {'s'}, big}));

    // The channels are 0 to 31, so 32 is the first one refused. A refused send leaves the packet
    // with the caller, who has to destroy it.
    ENetPacket* refused = enet_packet_create("x", 1, 0);
    EXPECT_EQ(enet_peer_send(pair.clientPeer, 32, refused), -1) << "channel beyond the count";
    enet_packet_destroy(refused);
}

TEST(ENetTransportTest, SequenceWrapsFrom65535ToZeroInOrder) {
    ManualClock clock;
    Pair pair;
    ASSERT_TRUE(pair.connect());
    // Start both sides of channel 0 just below the wrap.
    pair.clientPeer->channels[0].outgoingReliableSequenceNumber = 65530;
    // The receiver's last number has to match the sender's, or the packets would not be the next
    // in order for it. The sender counts up before it numbers a packet, so the twelve get 65531 to
    // 65535 and then 0 to 6, and 6 is the number checked at the end.
    pair.serverPeer->channels[0].incomingReliableSequenceNumber = 65530;
    std::vector<Bytes> sent;
    for (u32 i = 0; i < 12; ++i) {
        sent.push_back(numbered(i));
        enet_peer_send(pair.clientPeer, 0,
                       enet_packet_create(sent.back().data(), 4, ENET_PACKET_FLAG_RELIABLE));
    }
    for (int i = 0; i < 10; ++i) {
        clock.advance(1);
        pair.step();
    }
    EXPECT_EQ(Pair::payloads(pair.serverEvents), sent);
    EXPECT_EQ(pair.serverPeer->channels[0].incomingReliableSequenceNumber, 6);
}

// Runs the three ways to disconnect against the same situation, a reliable packet queued but not
// yet sent. They differ in whether that packet still arrives and in whether the calling side gets
// an event of its own.
TEST(ENetTransportTest, DisconnectFormsAndTheirEvents) {
    struct Case {
        const char* what;
        void (*disconnect)(ENetPeer*, u32);
        bool localEvent;
    };
    const Case cases[] = {{"disconnect", enet_peer_disconnect, true},
                          {"disconnect now", enet_peer_disconnect_now, false},
                          {"disconnect later", enet_peer_disconnect_later, true}};
    for (const Case& c : cases) {
        ManualClock clock;
        Pair pair;
        ASSERT_TRUE(pair.connect()) << c.what;
        // No service call comes between this send and the disconnect, so the packet is still in
        // the queue when the disconnect is called.
        enet_peer_send(pair.clientPeer, 0,
                       enet_packet_create("last", 4, ENET_PACKET_FLAG_RELIABLE));
        c.disconnect(pair.clientPeer, 0xDEAD);
        for (int i = 0; i < 10; ++i) {
            clock.advance(1);
            pair.step();
        }
        const std::vector<Bytes> received = Pair::payloads(pair.serverEvents);
        if (c.disconnect == enet_peer_disconnect_later)
            EXPECT_EQ(received, (std::vector<Bytes>{{'l', 'a', 's', 't'}})) << c.what;
        else
            EXPECT_TRUE(received.empty()) << c.what << ": the queue is dropped";
        ASSERT_EQ(pair.serverEvents.size(), 1u) << c.what;
        EXPECT_EQ(pair.serverEvents[0].type, ENET_EVENT_TYPE_DISCONNECT) << c.what;
        EXPECT_EQ(pair.serverEvents[0].data, 0xDEADu) << c.what;
        ASSERT_EQ(pair.clientEvents.size(), c.localEvent ? 1u : 0u) << c.what;
        // The side that asked for the disconnect gets 0, not its own 0xDEAD; the reason given
        // travels to the other side alone.
        if (c.localEvent) {
            EXPECT_EQ(pair.clientEvents[0].type, ENET_EVENT_TYPE_DISCONNECT) << c.what;
            EXPECT_EQ(pair.clientEvents[0].data, 0u) << c.what;
        }
        EXPECT_EQ(pair.clientPeer->state, ENET_PEER_STATE_DISCONNECTED) << c.what;
        EXPECT_EQ(pair.serverPeer->state, ENET_PEER_STATE_DISCONNECTED) << c.what;
    }
}

TEST(ENetTransportTest, SilentPeerTimesOutWithReasonZero) {
    struct Case {
        const char* what;
        u32 rtt;
        u32 timeoutLimit;
        u32 expectedAfter;
    };
    // With rto r the resends fall due at r, 3r, 7r, ...; the peer goes at the first of them
    // where 8000 ms passed and the rto reached its limit of 32 r, or once 35000 ms passed,
    // though no resend falls due then (the next would come at 63 s).
    const Case cases[] = {{"rto limit then minimum", 500, 32, 31500},
                          {"maximum at a resend", 5000, 1000, 35000},
                          {"maximum between resends", 500, 1000, 35000},
                          {"maximum before the limit's resend", 1000, 32, 35000}};
    // Traced for r = 500, the resends fall due at 500, 1500, 3500, 7500, 15500 and 31500. At the
    // last one the timeout reaches 32 * 500, and the 8000 ms are long over. For r = 5000 they come
    // at 5000, 15000 and 35000, so the maximum meets a resend. For r = 1000 the limit would be
    // reached at 63000, after the maximum has already ended the peer.
    for (const Case& c : cases) {
        ManualClock clock;
        Pair pair;
        ASSERT_TRUE(pair.connect()) << c.what;
        for (int i = 0; i < 3; ++i)
            pair.step(); // settle the bandwidth limits
        pair.serverEvents.clear();
        pair.clientPeer->rtt = c.rtt;
        // Without variance the first timeout equals the round trip time set above, which makes the
        // expected times exact.
        pair.clientPeer->rttVariance = 0;
        pair.clientPeer->timeoutLimit = c.timeoutLimit;
        enet_peer_send(pair.clientPeer, 0, enet_packet_create("?", 1, ENET_PACKET_FLAG_RELIABLE));
        const u32 start = clock.now;
        enet_host_service(pair.client.get()); // sent; the server never answers again
        u32 disconnectedAfter = 0;
        while (disconnectedAfter == 0 && clock.now - start < 100000) {
            // The expected times are multiples of 100, so steps of 100 ms hit them exactly. If no
            // event comes within 100 simulated seconds, disconnectedAfter stays 0 and the
            // comparison fails.
            clock.advance(100);
            enet_host_service(pair.client.get());
            for (const ENetEvent& e : drainEvents(pair.client.get())) {
                EXPECT_EQ(e.type, ENET_EVENT_TYPE_DISCONNECT) << c.what;
                EXPECT_EQ(e.data, 0u) << c.what;
                disconnectedAfter = clock.now - start;
            }
        }
        EXPECT_EQ(disconnectedAfter, c.expectedAfter) << c.what;
    }
}

TEST(ENetTransportTest, ConnectWithoutAnswerEndsInADisconnectEvent) {
    ManualClock clock;
    HostPtr client = makeHost();
    // This socket exists but the test never answers from it, so the connect can end just by timing
    // out. The loop allows it 100 simulated seconds.
    RawPeer nobody;
    ENetPeer* peer = enet_host_connect(client.get(), nobody.address, 0);
    std::vector<ENetEvent> events;
    for (int i = 0; i < 1000 && events.empty(); ++i) {
        clock.advance(100);
        enet_host_service(client.get());
        events = drainEvents(client.get());
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_DISCONNECT);
    EXPECT_EQ(events[0].peer, peer);
    EXPECT_EQ(events[0].data, 0u);
}

TEST(ENetTransportTest, EventsAlternateBetweenPeersOnePacketEach) {
    ManualClock clock;
    HostPtr server = makeHost();
    Pair first, second;
    // Only the client hosts of the two pairs are used here, both connecting to the one server
    // above. With their own servers gone, step() and connect() must not be called on these pairs.
    first.server.reset();
    second.server.reset();
    ENetPeer* a = enet_host_connect(first.client.get(), loopback(portOf(server.get())), 0);
    ENetPeer* b = enet_host_connect(second.client.get(), loopback(portOf(server.get())), 0);
    std::vector<ENetPeer*> order;
    for (int i = 0; i < 20; ++i) {
        clock.advance(1);
        enet_host_service(first.client.get());
        enet_host_service(second.client.get());
        drainEvents(first.client.get());
        drainEvents(second.client.get());
        // Five rounds leave time for both connects. All six packets are then sent before the
        // server is serviced again, so they wait together and the order of the events is the
        // server's choice, not that of arrival.
        if (i == 5) {
            for (int n = 0; n < 3; ++n) {
                enet_peer_send(a, 0, enet_packet_create("a", 1, ENET_PACKET_FLAG_RELIABLE));
                enet_peer_send(b, 0, enet_packet_create("b", 1, ENET_PACKET_FLAG_RELIABLE));
            }
            enet_host_service(first.client.get());
            enet_host_service(second.client.get());
        }
        enet_host_service(server.get());
        for (const ENetEvent& e : drainEvents(server.get())) {
            if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            order.push_back(e.peer);
            enet_packet_destroy(e.packet);
        }
    }
    ASSERT_EQ(order.size(), 6u);
    for (std::size_t i = 2; i < order.size(); ++i)
        EXPECT_NE(order[i], order[i - 1]) << "event " << i;
}

// A hand-played client where the order of arrival is the point of the test.
class ENetDeliveryTest : public ::testing::Test {
protected:
    ManualClock clock;
    HostPtr host = makeHost();
    RawClient client;

    void SetUp() override {
        ASSERT_TRUE(client.connect(host.get()));
        ASSERT_EQ(drainEvents(host.get()).size(), 1u);
    }

    // Sends the commands, lets the host read them and returns the payloads that became
    // deliverable. An empty result means that the packet was held back or dropped; a later call
    // may return it along with others.
    std::vector<Bytes> deliver(const Bytes& commands) {
        client.sendCommands(host.get(), commands);
        std::vector<ENetEvent> events = drainEvents(host.get());
        return Pair::payloads(events);
    }

    // The command byte is 6 with 0x80 added to ask for an acknowledgement. After it come the
    // channel, the sequence number, the payload length and the payload.
    static Bytes reliable(u16 number, u8 payload) {
        return Wire{}.b(0x86).b(0).w(number).w(1).b(payload).bytes;
    }
    // The first number names the reliable packet that has to be delivered before this one, the
    // second orders the unreliable packets that follow it. The byte 0x07 lacks the 0x80, so
    // nothing is acknowledged.
    static Bytes unreliable(u16 reliableNumber, u16 number, u8 payload) {
        return Wire{}.b(0x07).b(0).w(reliableNumber).w(number).w(1).b(payload).bytes;
    }
    // The byte is 9 with the flag 0x40. The usual number is 0, and the group takes over the task
    // of recognising duplicates.
    static Bytes unsequenced(u16 group, u8 payload) {
        return Wire{}.b(0x49).b(0).w(0).w(group).w(1).b(payload).bytes;
    }
};

TEST_F(ENetDeliveryTest, ReliablePacketsWaitForTheGapAndDuplicatesAreDropped) {
    EXPECT_TRUE(deliver(reliable(2, 'b')).empty());
    EXPECT_TRUE(deliver(reliable(3, 'c')).empty());
    // Number 1 closes the gap, and the two packets held behind it come out in the same call.
    // Number 2 sent again afterwards is behind the last delivered number and yields nothing.
    EXPECT_EQ(deliver(reliable(1, 'a')), (std::vector<Bytes>{{'a'}, {'b'}, {'c'}}));
    EXPECT_TRUE(deliver(reliable(2, 'b')).empty());
    EXPECT_EQ(deliver(reliable(4, 'd')), (std::vector<Bytes>{{'d'}}));
}

TEST_F(ENetDeliveryTest, UnsequencedDuplicatesAndFarAheadGroupsAreDropped) {
    EXPECT_EQ(deliver(unsequenced(5, 'a')), (std::vector<Bytes>{{'a'}}));
    EXPECT_TRUE(deliver(unsequenced(5, 'a')).empty()) << "duplicate";
    EXPECT_EQ(deliver(unsequenced(3, 'b')), (std::vector<Bytes>{{'b'}})) << "older, not seen";
    // The distance is counted from 0 here and not from group 5, the highest seen so far: 32768 is
    // refused while 32767, one less, is still accepted.
    EXPECT_TRUE(deliver(unsequenced(32768, 'c')).empty()) << "32768 ahead";
    EXPECT_EQ(deliver(unsequenced(32767, 'd')), (std::vector<Bytes>{{'d'}}));
}

TEST_F(ENetDeliveryTest, UnreliableDataWaitsForAMissingReliablePacket) {
    EXPECT_TRUE(deliver(unreliable(1, 1, 'u')).empty());
    EXPECT_EQ(deliver(reliable(1, 'r')), (std::vector<Bytes>{{'r'}, {'u'}}));
    EXPECT_TRUE(deliver(unreliable(1, 1, 'u')).empty()) << "an old unreliable number";
    // Number 3 is delivered though 2 is missing, as gaps among unreliable packets are not waited
    // for. The late number 2 is then dropped.
    EXPECT_EQ(deliver(unreliable(1, 3, 'v')), (std::vector<Bytes>{{'v'}}));
    EXPECT_TRUE(deliver(unreliable(1, 2, 'w')).empty()) << "behind the last delivered";
}

TEST_F(ENetDeliveryTest, FragmentsArriveInAnyOrderAndRepeat) {
    // Builds fragment number of a three-byte packet, one byte each. The fields after the channel
    // are its own sequence number, the start number 1, the data length, the fragment count 3, the
    // fragment's index, the total length 3 and the offset. Each fragment uses up a sequence
    // number, so the next packet on the channel is number 4.
    const auto fragment = [](u32 number, u8 payload) {
        return Wire{}
            .b(0x88)
            .b(0)
            .w(u16(1 + number))
            .w(1)
            .w(1)
            .l(3)
            .l(number)
            .l(3)
            .l(number)
            .b(payload)
            .bytes;
    };
    EXPECT_TRUE(deliver(fragment(2, 'c')).empty());
    EXPECT_TRUE(deliver(fragment(0, 'a')).empty());
    EXPECT_TRUE(deliver(fragment(0, 'a')).empty());
    EXPECT_EQ(deliver(fragment(1, 'b')), (std::vector<Bytes>{{'a', 'b', 'c'}}));
    EXPECT_EQ(deliver(reliable(4, 'd')), (std::vector<Bytes>{{'d'}})) << "numbers 1 to 3 used";
}

// The commands of every datagram the client got, counted by command number.
std::map<u8, int> countCommands(const std::vector<Bytes>& datagrams) {
    std::map<u8, int> counts;
    for (const Bytes& datagram : datagrams)
        for (const SeenCommand& seen : commandsOf(datagram))
            ++counts[seen.command & ENET_PROTOCOL_COMMAND_MASK];
    return counts;
}

// A client that acknowledges nothing: the send window fills with data, and a ping queued
// behind the data still waiting goes out anyway, each time one is queued.
TEST(ENetSendWindowTest, CommandsWithoutPacketPassDataHeldByTheWindow) {
    ManualClock clock;
    HostPtr host = makeHost();
    RawClient client;
    ASSERT_TRUE(client.connect(host.get()));
    const std::vector<ENetEvent> connected = drainEvents(host.get());
    ASSERT_EQ(connected.size(), 1u);
    ENetPeer* const peer = connected[0].peer;

    constexpr u32 PacketBytes = 1000;
    const Bytes payload(PacketBytes, 0x5A);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(enet_peer_send(peer, 0, enet_packet_create(payload.data(), PacketBytes,
                                                             ENET_PACKET_FLAG_RELIABLE)),
                  0);
    enet_host_service(host.get());
    // With a window of 32768 bytes, 32 packets of 1000 bytes fit and the other eight stay queued.
    // Those eight are the data that the pings below have to pass.
    const u32 inWindow = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE / PacketBytes;
    EXPECT_EQ(countCommands(client.receiveAll())[ENET_PROTOCOL_COMMAND_SEND_RELIABLE],
              int(inWindow));

    for (int round = 0; round < 2; ++round) {
        enet_peer_ping(peer);
        enet_host_service(host.get());
        std::map<u8, int> sent = countCommands(client.receiveAll());
        EXPECT_EQ(sent[ENET_PROTOCOL_COMMAND_PING], 1) << "round " << round;
        EXPECT_EQ(sent[ENET_PROTOCOL_COMMAND_SEND_RELIABLE], 0) << "round " << round;
    }
    // Two unacknowledged pings have gone out since, yet the count is still 32 * 1000: commands
    // without a packet take no room in the window.
    EXPECT_EQ(peer->reliableDataInTransit, inWindow * PacketBytes);
}

} // namespace
