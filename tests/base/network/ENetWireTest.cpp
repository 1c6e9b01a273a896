// The transport's datagrams checked byte by byte against a plain UDP socket playing the peer.
#include "TransportTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Plays the remote side with a plain UDP socket, so that the bytes a host sends can be compared
// with datagrams spelled out here and unusual input can be fed to it. The fixture joins one host
// to one hand-driven client under a manual clock: connectClient() brings both to an idle
// connection, sentCommands() splits what the host sent into commands and acknowledgeAll() answers
// them. A test sends, services the host, reads the socket and drains the events, in that order.
// The later tests check who gives up a slot on a full host and how much memory a peer may claim,
// recounting the host's own lists against its counters.
class ENetWireTest : public ::testing::Test {
protected:
    ManualClock clock;
    HostPtr host = makeHost();
    RawClient client;

    // A connected peer with nothing left in flight: the bandwidth limit that follows every
    // connect has been sent and acknowledged.
    ENetPeer* connectClient() {
        EXPECT_TRUE(client.connect(host.get()));
        const std::vector<ENetEvent> events = drainEvents(host.get());
        EXPECT_EQ(events.size(), 1u);
        // This round sends the bandwidth limit. Left unacknowledged, it would be resent later and
        // appear among the commands that a test counts.
        enet_host_service(host.get());
        for (const Bytes& datagram : client.receiveAll())
            acknowledgeAll(datagram);
        // Null when the connect gave no event, so callers check the result before they use it.
        return events.empty() ? nullptr : events[0].peer;
    }

    // Sends one acknowledgement for each command that asks for one. It repeats the command's
    // channel and number, and the sent time from bytes 2 and 3 of the datagram's header. The
    // datagram must therefore be one with a sent time, as those carrying such commands are.
    void acknowledgeAll(const Bytes& datagram) {
        for (const SeenCommand& command : commandsOf(datagram)) {
            // The top bit of the command byte asks for an acknowledgement; pure acknowledgements
            // and unsequenced commands come without it.
            if (!(command.command & 0x80)) continue;
            const u16 number = be16(datagram, command.offset + 2);
            client.sendCommands(host.get(), Wire{}
                                                .b(0x01)
                                                .b(datagram[command.offset + 1])
                                                .w(number)
                                                .w(number)
                                                .w(be16(datagram, 2))
                                                .bytes);
        }
    }

    // The commands of every datagram the host sent since the last call.
    std::vector<std::pair<Bytes, SeenCommand>> sentCommands() {
        // Each command is stored with a copy of its whole datagram, because its offset counts from
        // the datagram's start. A datagram with two commands therefore appears twice in the
        // result. Reading also empties the socket, so a second call starts afresh.
        std::vector<std::pair<Bytes, SeenCommand>> seen;
        for (const Bytes& datagram : client.receiveAll())
            for (const SeenCommand& command : commandsOf(datagram))
                seen.push_back({datagram, command});
        return seen;
    }
};

TEST_F(ENetWireTest, ConnectCommandCarriesEveryFieldInNetworkOrder) {
    RawPeer server;
    ENetPeer* peer = enet_host_connect(host.get(), server.address, 0xCAFEF00D);
    ASSERT_NE(peer, nullptr);
    enet_host_service(host.get());
    const std::vector<Bytes> datagrams = server.receiveAll();
    ASSERT_EQ(datagrams.size(), 1u);
    const Bytes& d = datagrams[0];
    // Four bytes of header, peer id and sent time, come before the 48 bytes of the CONNECT.
    ASSERT_EQ(d.size(), 4u + 48u);
    // 0x9FFF is 0x8000 for the sent time plus 0x1FFF, which is 8191. The generation in bits 13 and
    // 14 is 0.
    EXPECT_EQ(be16(d, 0), 0x9FFF) << "no peer 8191 with the sent-time bit";
    EXPECT_EQ(be16(d, 2), clock.now & 0xFFFF);
    const Bytes expected = Wire{}
                               .b(0x82)
                               .b(0xFF)
                               .w(1)
                               .w(peer->incomingPeerID)
                               .b(0xFF)
                               .b(0xFF)
                               .l(1400)
                               .l(32768)
                               .l(32)
                               .l(0)
                               .l(0)
                               .l(5000)
                               .l(2)
                               .l(2)
                               .bytes;
    // The comparison stops after 40 bytes because the connect id at offset 44 is not in a fixed
    // byte order. It is copied out raw and compared with the peer's own value; the user's data at
    // offset 48 is in network order again.
    EXPECT_EQ(Bytes(d.begin() + 4, d.begin() + 4 + 40), expected);
    u32 connectID;
    std::memcpy(&connectID, &d[44], 4);
    EXPECT_EQ(connectID, peer->connectID) << "the connect id is opaque";
    EXPECT_EQ(be32(d, 48), 0xCAFEF00Du);
}

TEST_F(ENetWireTest, AcceptAnswersWithVerifyConnectAndTheSixteenBitMtu) {
    ASSERT_TRUE(client.connect(host.get(), 0xA1B2C3D4, 0x99, 3));
    const Bytes& v = client.verify;
    ASSERT_EQ(v.size(), 4u + 44u);
    // The client called itself peer 5 in its CONNECT, and the answer is addressed to that id. The
    // host's own slot, 0, is a field of the command itself.
    EXPECT_EQ(be16(v, 0), 0x8000 | 5) << "peer id from the CONNECT, generation 0";
    const Bytes expected = Wire{}
                               .b(0x83)
                               .b(0xFF)
                               .w(1)
                               .w(0)
                               .b(0)
                               .b(0)
                               .b(0x05)
                               .b(0x78)
                               .b(0x00)
                               .b(0x00)
                               .l(32768)
                               .l(3)
                               .l(0)
                               .l(0)
                               .l(5000)
                               .l(2)
                               .l(2)
                               .l(0xA1B2C3D4)
                               .bytes;
    // The MTU of 1400 is 0x0578, and it stands in the first two bytes of a four-byte field with
    // zeros after it. Written as a 32-bit number it would be 00 00 05 78, which is why the bytes
    // are listed singly above.
    EXPECT_EQ(Bytes(v.begin() + 4, v.end()), expected);

    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_CONNECT);
    EXPECT_EQ(events[0].data, 0x99u);
    EXPECT_EQ(events[0].peer->state, ENET_PEER_STATE_CONNECTED);
    EXPECT_EQ(events[0].peer->channelCount, 3u);
}

// The accepted channel counts run from 1 to 255. Channel ids are single bytes and 0xFF is used by
// commands that belong to no data channel, so 255 channels take the ids 0 to 254.
TEST_F(ENetWireTest, ConnectsThatMustNotBeAnswered) {
    struct Case {
        const char* what;
        u32 channelCount;
        bool answered;
    };
    const Case cases[] = {{"0 channels", 0, false},
                          {"256 channels", 256, false},
                          {"300 channels", 300, false},
                          {"1 channel", 1, true},
                          {"255 channels", 255, true}};
    for (const Case& c : cases) {
        // A new host for each case keeps an earlier accepted CONNECT from affecting the next one.
        HostPtr server = makeHost();
        RawPeer peer;
        peer.send(portOf(server.get()),
                  Wire{}.w(0x9FFF).w(0).data(connectCommand(1, c.channelCount, 7, 0)).bytes);
        enet_host_service(server.get());
        EXPECT_EQ(peer.receiveAll().size(), c.answered ? 1u : 0u) << c.what;
    }
}

// Records the peers a host's user is told to let go of, with the standing each had then.
struct Evictions {
    // A static function, as the host takes a plain function pointer and hands the context back as
    // self. The standing is copied at once, since the slot may soon belong to another peer.
    static void record(void* self, ENetPeer* peer) {
        static_cast<Evictions*>(self)->seen.push_back({peer, peer->standing});
    }
    // The host stores the address of this object, so it must stay where it is while the host can
    // still call the handler.
    void watch(ENetHost* host) {
        host->evictionHandler = &Evictions::record;
        host->evictionContext = this;
    }
    std::vector<std::pair<ENetPeer*, ENetPeerStanding>> seen;
};

// Sends a CONNECT from peer and services the host; whether it was answered.
bool answered(ENetHost* host, const RawPeer& peer, u32 connectID) {
    peer.send(portOf(host), connectDatagram(connectID));
    enet_host_service(host);
    // Exactly one datagram counts as an answer, so anything left in the peer's socket from before
    // would turn the result to false. The call empties the socket for the next attempt.
    return peer.receiveAll().size() == 1;
}

TEST_F(ENetWireTest, RepeatedConnectAndSlotsOfConnectedPeersMakeNoPeer) {
    HostPtr server = makeHost(2);
    RawPeer first;
    ASSERT_TRUE(answered(server.get(), first, 42));
    EXPECT_FALSE(answered(server.get(), first, 42)) << "a repetition is not answered";
    // The repetition has the same address and connect id as the first. Had it been taken for a new
    // peer, it would sit in the second slot.
    EXPECT_EQ(server->peers[1].state, ENET_PEER_STATE_DISCONNECTED);

    // Peers that finished the connect keep their slots: a newcomer gets no answer.
    RawClient a, b;
    // Frees the slot of the half-open first peer, so that both slots can go to clients that
    // complete the connect.
    enet_peer_reset(&server->peers[0]);
    ASSERT_TRUE(a.connect(server.get(), 1));
    ASSERT_TRUE(b.connect(server.get(), 2));
    // Taking the events matters: without a handshake to run, a peer becomes trusted at this point
    // and no longer has to give way to newcomers.
    EXPECT_EQ(drainEvents(server.get()).size(), 2u);
    RawPeer third;
    EXPECT_FALSE(answered(server.get(), third, 43)) << "no slot to give, no answer";
}

TEST_F(ENetWireTest, AnAddressHoldsALimitedNumberOfProvisionalPeers) {
    RawPeer elsewhere("127.0.0.2");
    // This peer is the oldest on the host. That it survives shows that an address over its limit
    // loses one of its own peers and not the oldest of all.
    ASSERT_TRUE(answered(host.get(), elsewhere, 500));
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (u32 i = 0; i < ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS; ++i) {
        clock.advance(1);
        peers.push_back(std::make_unique<RawPeer>());
        ASSERT_TRUE(answered(host.get(), *peers.back(), 100 + i)) << "connect " << i;
    }
    // One more from the address gets no answer while its peers have their grace; then it
    // takes the slot of the oldest, and the other address keeps its own.
    RawPeer newcomer;
    EXPECT_FALSE(answered(host.get(), newcomer, 200));
    // The oldest of the address was made after the first step of 1 ms and the newest after the
    // fourth. Moving on by the grace less 4 makes the oldest one millisecond too young; the single
    // step below brings it to exactly the grace, which is enough.
    clock.advance(ENET_HOST_PROVISIONAL_GRACE - ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS);
    EXPECT_FALSE(answered(host.get(), newcomer, 200));
    clock.advance(1);
    EXPECT_TRUE(answered(host.get(), newcomer, 200));
    EXPECT_FALSE(holdsConnect(host.get(), 100));
    for (u32 id : {101u, 102u, 103u, 200u, 500u})
        EXPECT_TRUE(holdsConnect(host.get(), id)) << id;
}

TEST_F(ENetWireTest, AFullHostGivesTheSlotOfItsOldestHalfOpenPeer) {
    // Twelve CONNECTs from three addresses, never acknowledged, fill the host.
    HostPtr server = makeHost(12);
    std::vector<std::unique_ptr<RawPeer>> attackers;
    for (u32 address = 2; address <= 4; ++address) {
        const std::string ip = "127.0.0." + std::to_string(address);
        for (u32 i = 0; i < ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS; ++i) {
            clock.advance(1);
            attackers.push_back(std::make_unique<RawPeer>(ip.c_str()));
            ASSERT_TRUE(answered(server.get(), *attackers.back(), address * 100 + i));
        }
    }
    // A joiner takes the slot of the oldest, once the oldest has had its grace, and connects.
    RawClient joiner("127.0.0.5");
    // The oldest peer is 11 ms old at this point, still within its grace, so the joiner gets no
    // answer yet.
    EXPECT_FALSE(answered(server.get(), joiner, 7));
    clock.advance(ENET_HOST_PROVISIONAL_GRACE);
    ASSERT_TRUE(joiner.connect(server.get(), 7));
    const std::vector<ENetEvent> events = drainEvents(server.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_CONNECT);
    // Only connect 200, the oldest, has made room. The next in age, 201, and the newest, 403,
    // still hold theirs.
    EXPECT_FALSE(holdsConnect(server.get(), 200));
    EXPECT_TRUE(holdsConnect(server.get(), 201));
    EXPECT_TRUE(holdsConnect(server.get(), 403));
}

TEST_F(ENetWireTest, RefusedThenHalfOpenThenUnprovenThenProvingPeersGiveWay) {
    // Three slots: a refused peer, a peer whose handshake is under way and, newest, one that
    // has not begun it. Each newcomer takes the slot of the first to give way, and the host's
    // user is told of every connected peer that loses its slot.
    HostPtr server = makeHost(3);
    Evictions evictions;
    evictions.watch(server.get());
    RawClient refused("127.0.0.2"), proving("127.0.0.3"), unproven("127.0.0.4");
    u32 connectID = 1;
    // The clients get the connect ids 1, 2 and 3, and a millisecond between them gives each a
    // different age. The newcomers below continue from 4.
    for (RawClient* client : {&refused, &proving, &unproven}) {
        clock.advance(1);
        ASSERT_TRUE(client->connect(server.get(), connectID++));
    }
    const std::vector<ENetEvent> events = drainEvents(server.get());
    ASSERT_EQ(events.size(), 3u);
    events[0].peer->standing = ENET_PEER_STANDING_REFUSED;
    // The refused client never acknowledges this disconnect, so its peer goes on occupying a slot.
    // That makes it a candidate for eviction.
    enet_peer_disconnect(events[0].peer, 5);
    events[1].peer->standing = ENET_PEER_STANDING_PROVING;
    events[2].peer->standing = ENET_PEER_STANDING_UNPROVEN;
    // Brings in one peer from a new address after a full grace has passed, so that the earlier
    // occupants may be replaced. Without the acknowledgement the peer stays half-open; with it,
    // the drained event makes it trusted. The client's socket closes on return, but the host's
    // slot stays taken.
    const auto newcomer = [&](const char* ip, bool acknowledges) {
        clock.advance(ENET_HOST_PROVISIONAL_GRACE);
        RawClient client(ip);
        if (!acknowledges) return answered(server.get(), client, connectID++);
        // The user takes its connect event and, running no handshake here, trusts it.
        const bool connected = client.connect(server.get(), connectID++);
        drainEvents(server.get());
        return connected;
    };
    const std::vector<std::pair<ENetPeer*, ENetPeerStanding>> refusedGone = {
        {events[0].peer, ENET_PEER_STANDING_REFUSED}};

    ASSERT_TRUE(newcomer("127.0.0.5", false));
    EXPECT_EQ(evictions.seen, refusedGone);
    EXPECT_FALSE(holdsConnect(server.get(), 1));
    // The half-open newcomer goes next; the host's user never knew it.
    ASSERT_TRUE(newcomer("127.0.0.6", true));
    EXPECT_EQ(evictions.seen, refusedGone);
    EXPECT_FALSE(holdsConnect(server.get(), 4));
    // Then the unproven peer, though newer than the proving one; then the proving one.
    ASSERT_TRUE(newcomer("127.0.0.7", true));
    ASSERT_EQ(evictions.seen.size(), 2u);
    // The unproven peer is the newest of the first three and still goes before the proving one:
    // the standing decides first, and age only among equals.
    EXPECT_EQ(evictions.seen[1], std::make_pair(events[2].peer, ENET_PEER_STANDING_UNPROVEN));
    ASSERT_TRUE(newcomer("127.0.0.8", false));
    ASSERT_EQ(evictions.seen.size(), 3u);
    EXPECT_EQ(evictions.seen[2], std::make_pair(events[1].peer, ENET_PEER_STANDING_PROVING));
    EXPECT_TRUE(holdsConnect(server.get(), 5));
    EXPECT_TRUE(holdsConnect(server.get(), 6));
    // Connects 5 and 6 acknowledged and became trusted, while 7 stayed half-open. So the last
    // newcomer, connect 8, takes the slot of 7. The count of evictions stays at 3, as the user
    // never saw that peer.
    EXPECT_TRUE(holdsConnect(server.get(), 7));
    // Only trusted and half-open peers are left: the half-open one gives way.
    ASSERT_TRUE(newcomer("127.0.0.9", false));
    EXPECT_EQ(evictions.seen.size(), 3u);
    EXPECT_FALSE(holdsConnect(server.get(), 7));
}

// Peers that acknowledged their VERIFY_CONNECT in the datagrams of one service step, before
// the host's user took their connect events, still count for their address: a CONNECT from
// it in the same step finds no slot until they have had their grace, and the user is not
// told of the one that then gives way, as it never saw it.
TEST_F(ENetWireTest, ConnectsTheUserHasNotSeenYetCountForTheirAddress) {
    Evictions evictions;
    evictions.watch(host.get());
    std::vector<std::unique_ptr<RawClient>> clients;
    for (u32 i = 0; i < ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS; ++i) {
        clock.advance(1);
        clients.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(clients.back()->connect(host.get(), 100 + i));
        // The acknowledgement has arrived, but the state stays at pending until the user takes the
        // event. The test depends on not draining before the newcomer is tried.
        ASSERT_EQ(host->peers[i].state, ENET_PEER_STATE_CONNECTION_PENDING);
    }
    RawPeer newcomer;
    EXPECT_FALSE(answered(host.get(), newcomer, 200));
    clock.advance(ENET_HOST_PROVISIONAL_GRACE);
    EXPECT_TRUE(answered(host.get(), newcomer, 200));
    EXPECT_TRUE(evictions.seen.empty());
    // Connect 100 is the oldest from this address and gives way. Its connect event disappears with
    // it, so one event fewer than the limit is left to drain.
    EXPECT_FALSE(holdsConnect(host.get(), 100));
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS - 1);
    // The peer keeps the connect id as the bytes that came from the wire, in network order, hence
    // htonl for the comparison.
    for (const ENetEvent& event : events)
        EXPECT_NE(event.peer->connectID, htonl(100));
}

TEST_F(ENetWireTest, ProvisionalPeersEndWhenTheHandshakeTimeRunsOut) {
    Evictions evictions;
    evictions.watch(host.get());
    RawPeer halfOpen;
    ASSERT_TRUE(answered(host.get(), halfOpen, 1));
    RawClient unproven("127.0.0.2"), trusted("127.0.0.3");
    ASSERT_TRUE(unproven.connect(host.get(), 2));
    ASSERT_TRUE(trusted.connect(host.get(), 3));
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 2u);
    // The other client's peer keeps the trusted standing it got when its event was taken.
    events[0].peer->standing = ENET_PEER_STANDING_UNPROVEN;

    // The clock has not moved since the three connects, so they share one age. One millisecond
    // before the limit all three are still there; at the limit itself the half-open and the
    // unproven peer go.
    clock.advance(ENET_HOST_HANDSHAKE_TIME_LIMIT - 1);
    enet_host_service(host.get());
    EXPECT_TRUE(holdsConnect(host.get(), 1));
    EXPECT_TRUE(holdsConnect(host.get(), 2));
    EXPECT_TRUE(evictions.seen.empty());
    clock.advance(1);
    enet_host_service(host.get());
    EXPECT_FALSE(holdsConnect(host.get(), 1));
    EXPECT_FALSE(holdsConnect(host.get(), 2));
    EXPECT_TRUE(holdsConnect(host.get(), 3)) << "a trusted peer has no such limit";
    const std::vector<std::pair<ENetPeer*, ENetPeerStanding>> told = {
        {events[0].peer, ENET_PEER_STANDING_UNPROVEN}};
    EXPECT_EQ(evictions.seen, told);
    // The eviction handler takes the place of the disconnect event, so the user does not hear of
    // the same peer twice.
    EXPECT_TRUE(drainEvents(host.get()).empty()) << "the user was told already";
}

TEST_F(ENetWireTest, CommandBytesOfDataAndControl) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    client.receiveAll();

    struct Case {
        const char* what;
        u32 flags;
        u32 length;
        std::vector<u8> commandBytes; // first byte of each command sent
    };
    const Case cases[] = {
        {"reliable", ENET_PACKET_FLAG_RELIABLE, 10, {0x86}},
        {"unreliable", 0, 10, {0x07}},
        {"unsequenced", ENET_PACKET_FLAG_UNSEQUENCED, 10, {0x49}},
        {"reliable 1372 bytes", ENET_PACKET_FLAG_RELIABLE, 1372, {0x86}},
        {"reliable 1373 bytes", ENET_PACKET_FLAG_RELIABLE, 1373, {0x88, 0x88}},
        {"unreliable 5000 bytes", 0, 5000, {0x88, 0x88, 0x88, 0x88}},
    };
    // A datagram of 1400 bytes less 4 for the header and 24 for a fragment's command leaves 1372
    // for data, the border between the first and second large case. The last case splits 5000 into
    // three times 1372 and 884, four fragments. It was sent without the reliable flag, but its
    // fragments go out as 0x88, the reliable kind.
    for (const Case& c : cases) {
        const Bytes payload(c.length, 0x5A);
        ENetPacket* packet = enet_packet_create(payload.data(), c.length, c.flags);
        ASSERT_EQ(enet_peer_send(peer, 1, packet), 0) << c.what;
        enet_host_service(host.get());
        std::vector<u8> seen;
        Bytes delivered;
        u16 start = 0;
        const auto sent = sentCommands();
        for (const auto& [datagram, command] : sent) {
            seen.push_back(command.command);
            EXPECT_EQ(datagram[command.offset + 1], 1) << c.what << ": channel";
            // In a fragment command the start number is at offset 4, the data length at 6, the
            // total length at 16, this piece's place in the packet at 20 and the data at 24.
            if ((command.command & 0x0F) == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT) {
                const u16 thisStart = be16(datagram, command.offset + 4);
                if (delivered.empty()) start = thisStart;
                EXPECT_EQ(thisStart, start) << c.what << ": every fragment names the first number";
                EXPECT_EQ(be32(datagram, command.offset + 16), c.length);
                const std::size_t length = be16(datagram, command.offset + 6);
                // The pieces are joined in the order they were sent, so each offset must equal the
                // number of bytes gathered so far. A gap, an overlap or a swap would show here.
                EXPECT_EQ(be32(datagram, command.offset + 20), delivered.size());
                delivered.insert(delivered.end(), datagram.begin() + command.offset + 24,
                                 datagram.begin() + command.offset + 24 + length);
            }
        }
        EXPECT_EQ(seen, c.commandBytes) << c.what;
        // Payloads are gathered from fragments only, so delivered stays empty when a single
        // command was sent.
        if (c.commandBytes.size() > 1) {
            EXPECT_EQ(delivered, payload) << c.what;
        }
        // Acknowledge what was sent so the next case starts from an empty window.
        std::vector<Bytes> datagrams;
        // Commands of one datagram stand next to each other in the list, so comparing with the
        // last entry is enough to acknowledge each datagram once.
        for (const auto& entry : sent)
            if (datagrams.empty() || datagrams.back() != entry.first)
                datagrams.push_back(entry.first);
        for (const Bytes& datagram : datagrams)
            acknowledgeAll(datagram);
        // An unacknowledged command would stay in this list, use up window in the next case and
        // perhaps be sent again.
        EXPECT_TRUE(enet_list_empty(&peer->sentReliableCommands)) << c.what;
    }
}

TEST_F(ENetWireTest, FragmentsOf1373BytesCarry1372AndOneByte) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    client.receiveAll();
    // Only the lengths are checked, so the packet is made without data to copy.
    enet_peer_send(peer, 0, enet_packet_create(nullptr, 1373, ENET_PACKET_FLAG_RELIABLE));
    enet_host_service(host.get());
    std::vector<u16> lengths;
    for (const auto& [datagram, command] : sentCommands()) {
        EXPECT_EQ(command.command, 0x88);
        lengths.push_back(be16(datagram, command.offset + 6));
    }
    EXPECT_EQ(lengths, (std::vector<u16>{1372, 1}));
}

TEST_F(ENetWireTest, AcknowledgementEchoesNumberChannelAndSentTime) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    client.receiveAll();
    // Sends three bytes on channel 1 as number 1, with 0x1234 as the datagram's sent time. The
    // host must return that time unchanged, as the sender measures its round trip with it.
    client.sendCommands(host.get(), Wire{}.b(0x86).b(1).w(1).w(3).b('a').b('b').b('c').bytes,
                        0x1234);
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(packetBytes(events[0].packet), (Bytes{'a', 'b', 'c'}));
    enet_packet_destroy(events[0].packet);
    const auto seen = sentCommands();
    ASSERT_EQ(seen.size(), 1u);
    const Bytes& d = seen[0].first;
    // The generation sits above the 13 bits of the peer id. With 0x8000 unset the header is just
    // these two bytes, so the acknowledgement starts at byte 2 and not at 4.
    EXPECT_EQ(be16(d, 0), peer->outgoingPeerID | peer->outgoingGeneration << 13)
        << "an acknowledgement alone has no sent time";
    // The bytes are the command 1, channel 1, the number 1 twice and the sent time 0x1234.
    EXPECT_EQ(Bytes(d.begin() + 2, d.end()),
              (Bytes{0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x12, 0x34}));
}

// A client sends data as soon as it has acknowledged the VERIFY_CONNECT; a busy host may read
// both in one service step, before the connect's event. The data follows the event and is
// acknowledged at once, where a refusal would hold the client back for a retransmission.
TEST_F(ENetWireTest, DataReadWithTheConnectsAcknowledgementFollowsItsEvent) {
    // The handshake is played by hand because the host must not be serviced between the
    // acknowledgement and the data.
    const u16 port = portOf(host.get());
    client.send(port, connectDatagram(0x11223344, 0x99));
    enet_host_service(host.get());
    const std::vector<Bytes> answers = client.receiveAll();
    ASSERT_EQ(answers.size(), 1u);
    acknowledgeVerify(client, port, answers[0]);
    // This is where the host is serviced again, and it finds the acknowledgement and the packet
    // waiting in its socket together.
    client.sendCommands(host.get(), Wire{}.b(0x86).b(1).w(1).w(3).b('a').b('b').b('c').bytes,
                        0x1234);
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_CONNECT);
    EXPECT_EQ(events[0].data, 0x99u);
    ASSERT_EQ(events[1].type, ENET_EVENT_TYPE_RECEIVE);
    EXPECT_EQ(packetBytes(events[1].packet), (Bytes{'a', 'b', 'c'}));
    enet_packet_destroy(events[1].packet);
    // Other commands, such as the bandwidth limit, may leave in the same round, so the
    // acknowledgement is searched for among all that were sent.
    bool acknowledged = false;
    for (const auto& [datagram, command] : sentCommands())
        acknowledged |= Bytes(datagram.begin() + command.offset,
                              datagram.begin() + command.offset + 8) ==
                        Bytes{0x01, 0x01, 0x00, 0x01, 0x00, 0x01, 0x12, 0x34};
    EXPECT_TRUE(acknowledged);
}

TEST_F(ENetWireTest, IdlePeerPingsEverySecond) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    client.receiveAll();
    std::vector<u32> pingTimes;
    const u32 start = clock.now;
    // Steps of 10 ms for 3.5 seconds leave room for the pings at 1000, 2000 and 3000 ms and end
    // before a fourth. Each ping is acknowledged as it arrives; a resend of an unanswered one
    // would add a time that the list at the end does not have.
    for (u32 step = 0; step < 3500; step += 10) {
        clock.advance(10);
        enet_host_service(host.get());
        for (const Bytes& datagram : client.receiveAll()) {
            for (const SeenCommand& command : commandsOf(datagram)) {
                // No other command may appear, which holds only because connectClient() has
                // already dealt with the bandwidth limit.
                ASSERT_EQ(command.command, 0x85);
                EXPECT_EQ(datagram[command.offset + 1], 0xFF);
                pingTimes.push_back(clock.now - start);
            }
            acknowledgeAll(datagram); // as a live peer does
        }
    }
    EXPECT_EQ(pingTimes, (std::vector<u32>{1000, 2000, 3000}));
}

TEST_F(ENetWireTest, BandwidthLimitOfZerosFollowsAConnectWithinASecond) {
    // Connects without connectClient(), which would take and acknowledge the very command this
    // test looks for.
    ASSERT_TRUE(client.connect(host.get()));
    ASSERT_EQ(drainEvents(host.get()).size(), 1u);
    client.receiveAll();
    bool seen = false;
    for (u32 step = 0; step < 1000 && !seen; step += 50) {
        clock.advance(50);
        enet_host_service(host.get());
        for (const auto& [datagram, command] : sentCommands()) {
            if (command.command != 0x8A) continue;
            seen = true;
            EXPECT_EQ(datagram[command.offset + 1], 0xFF);
            // The two fields are the incoming and the outgoing bandwidth, and zero means no limit.
            EXPECT_EQ(be32(datagram, command.offset + 4), 0u);
            EXPECT_EQ(be32(datagram, command.offset + 8), 0u);
        }
    }
    EXPECT_TRUE(seen);
}

TEST_F(ENetWireTest, UnconnectedDatagramsLeaveWholeAndInOrder) {
    RawPeer receiver;
    const Bytes largest(1372, 0x33);
    ENetPacket* big = enet_packet_create(largest.data(), 1372, 0);
    ENetPacket* small = enet_packet_create("hi", 2, 0);
    ENetPacket* tooBig = enet_packet_create(nullptr, 1373, 0);
    ASSERT_EQ(enet_host_send_unconnected(host.get(), receiver.address, big), 0);
    ASSERT_EQ(enet_host_send_unconnected(host.get(), receiver.address, small), 0);
    // Unconnected packets are not split into fragments, so 1373 bytes are refused where a peer
    // would send two commands. As with a refused peer send, the packet stays with the caller; the
    // two accepted ones are the host's to free.
    EXPECT_EQ(enet_host_send_unconnected(host.get(), receiver.address, tooBig), -1);
    enet_packet_destroy(tooBig);
    enet_host_service(host.get());
    const std::vector<Bytes> datagrams = receiver.receiveAll();
    ASSERT_EQ(datagrams.size(), 2u);
    // Eight bytes of header and 1372 of data. The header holds 0x1FFF for no peer, the command
    // 0x0D, three zero bytes and the length, where 0x055C is 1372.
    ASSERT_EQ(datagrams[0].size(), 1380u);
    EXPECT_EQ(Bytes(datagrams[0].begin(), datagrams[0].begin() + 8),
              (Bytes{0x1F, 0xFF, 0x0D, 0x00, 0x00, 0x00, 0x05, 0x5C}));
    EXPECT_EQ(Bytes(datagrams[0].begin() + 8, datagrams[0].end()), largest);
    EXPECT_EQ(datagrams[1], (Bytes{0x1F, 0xFF, 0x0D, 0x00, 0x00, 0x00, 0x00, 0x02, 'h', 'i'}));
}

TEST_F(ENetWireTest, UnconnectedDatagramsLeaveAfterThoseOfThePeers) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    // These go to the connected client's own address, so that one socket receives all three
    // datagrams and shows their order. They are queued before the peer's packet and still leave
    // after it.
    enet_host_send_unconnected(host.get(), client.address, enet_packet_create("1", 1, 0));
    enet_host_send_unconnected(host.get(), client.address, enet_packet_create("2", 1, 0));
    enet_peer_send(peer, 0, enet_packet_create("p", 1, ENET_PACKET_FLAG_RELIABLE));
    enet_host_service(host.get());
    const std::vector<Bytes> datagrams = client.receiveAll();
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(commandsOf(datagrams[0]).at(0).command, 0x86);
    EXPECT_EQ(datagrams[1].back(), '1');
    EXPECT_EQ(datagrams[2].back(), '2');
}

TEST_F(ENetWireTest, UnconnectedEventsComeAfterPeerEvents) {
    RawPeer stranger;
    // The stranger's datagram is in the socket before the client even begins to connect. Its event
    // comes second all the same, so the order of the events is not that of arrival.
    stranger.send(portOf(host.get()), Wire{}.w(0x1FFF).b(0x0D).b(0).w(0).w(1).b('u').bytes);
    ASSERT_TRUE(client.connect(host.get()));
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_CONNECT);
    EXPECT_EQ(events[1].type, ENET_EVENT_TYPE_UNCONNECTED);
    EXPECT_EQ(events[1].address.port, stranger.address.port);
    EXPECT_EQ(packetBytes(events[1].packet), Bytes{'u'});
    enet_packet_destroy(events[1].packet);
}

// A sender that keeps the socket full must not hold the service step: one step reads a
// bounded number of datagrams and leaves the rest, in their order, to the next.
TEST_F(ENetWireTest, OneServiceStepReadsABoundedNumberOfDatagrams) {
    RawPeer stranger;
    // All datagrams are sent before the first service call and so have to fit into the socket's
    // receive buffer together. Each carries its index as two bytes, high byte first, by which the
    // order is checked at the end.
    const u32 count = ENET_HOST_MAXIMUM_RECEIVES_PER_SERVICE + 40;
    for (u32 i = 0; i < count; ++i)
        stranger.send(portOf(host.get()), Wire{}.w(0x1FFF).b(0x0D).b(0).w(0).w(2).w(i).bytes);
    std::vector<u32> steps;
    std::vector<ENetEvent> events;
    for (int step = 0; step < 3; ++step) {
        enet_host_service(host.get());
        const std::vector<ENetEvent> more = drainEvents(host.get());
        steps.push_back(static_cast<u32>(more.size()));
        events.insert(events.end(), more.begin(), more.end());
    }
    // The first step stops at its bound, the second reads the 40 left over and the third finds
    // nothing.
    EXPECT_EQ(steps, (std::vector<u32>{ENET_HOST_MAXIMUM_RECEIVES_PER_SERVICE, 40, 0}));
    ASSERT_EQ(events.size(), count);
    for (u32 i = 0; i < count; ++i) {
        EXPECT_EQ(packetBytes(events[i].packet), (Bytes{u8(i >> 8), u8(i)})) << i;
        enet_packet_destroy(events[i].packet);
    }
}

TEST_F(ENetWireTest, MalformedAndForeignDatagramsAreIgnored) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    client.receiveAll();
    // A command that would be accepted if it came from the right address with the right header. In
    // the cases that use it, only the header or the sender is wrong.
    const Bytes reliable = Wire{}.b(0x86).b(0).w(1).w(1).b('x').bytes;
    RawPeer otherPort;
    const Bytes oversized(5000, 0);
    struct Case {
        const char* what;
        const RawPeer* from;
        Bytes datagram;
    };
    const Case cases[] = {
        {"one byte", &client, Bytes{0x80}},
        {"peer id equal to the peer count", &client,
         Wire{}.w(0x8000 | host->peerCount).w(0).data(reliable).bytes},
        {"another port", &otherPort, client.datagram(reliable, 0, client.generation)},
        {"old generation", &client, client.datagram(reliable, 0, client.generation + 1)},
        {"data runs past the end", &client,
         client.datagram(Wire{}.b(0x86).b(0).w(1).w(9).b('x').bytes, 0, client.generation)},
        {"command 0", &client,
         client.datagram(Wire{}.b(0x80).b(0).w(1).bytes, 0, client.generation)},
        {"command 14", &client,
         client.datagram(Wire{}.b(0x8E).b(0).w(1).bytes, 0, client.generation)},
        {"larger than the receive buffer", &client, oversized},
    };
    for (const Case& c : cases) {
        c.from->send(client.hostPort, c.datagram);
        enet_host_service(host.get());
        EXPECT_TRUE(drainEvents(host.get()).empty()) << c.what;
        // The host must not reply either, and an acknowledgement would count as a reply.
        EXPECT_TRUE(client.receiveAll().empty()) << c.what;
    }
    // An oversized datagram must not hold up the ones behind it.
    client.send(client.hostPort, oversized);
    // Number 1 is still the next one expected, so its delivery also shows that none of the cases
    // above used it up. Both datagrams are read in the same service step.
    client.send(client.hostPort, client.datagram(reliable, 0, client.generation));
    enet_host_service(host.get());
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_RECEIVE);
    enet_packet_destroy(events[0].packet);
}

TEST_F(ENetWireTest, OldGenerationIsDroppedAfterTheSlotIsReused) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    const u8 oldGeneration = client.generation;
    // Frees the slot at once, without waiting for the client, so the next connect can get it
    // again.
    enet_peer_disconnect_now(peer, 0);
    client.receiveAll();
    ASSERT_TRUE(client.connect(host.get(), 0x55555555));
    ASSERT_EQ(drainEvents(host.get()).size(), 1u);
    // The same slot, client address and port leave the generation as the one thing that tells old
    // datagrams from new ones.
    EXPECT_EQ(client.hostPeerID, peer->incomingPeerID) << "the same slot again";
    EXPECT_NE(client.generation, oldGeneration);
    client.receiveAll();

    const Bytes reliable = Wire{}.b(0x86).b(0).w(1).w(1).b('x').bytes;
    client.send(client.hostPort, client.datagram(reliable, 0, oldGeneration));
    enet_host_service(host.get());
    EXPECT_TRUE(drainEvents(host.get()).empty());
    // The same command with the current generation is accepted. The numbering of the channel began
    // anew with the connection, so number 1 is right again.
    client.sendCommands(host.get(), reliable);
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 1u);
    enet_packet_destroy(events[0].packet);
}

TEST_F(ENetWireTest, FragmentsClaimingTooMuchMemoryDropThePeer) {
    constexpr u32 Limit = ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE;
    struct Case {
        const char* what;
        std::vector<u32> totalLengths; // one unfinished packet each, the last one too many
    };
    const Case cases[] = {
        {"one packet above the limit", {Limit + 1}},
        {"one packet of 2^30 bytes", {u32(ENET_PROTOCOL_MAXIMUM_PACKET_SIZE)}},
        {"two unfinished packets above the limit together", {Limit / 2, Limit / 2 + 1}}};
    for (const Case& c : cases) {
        HostPtr server = makeHost();
        RawClient attacker;
        ASSERT_TRUE(attacker.connect(server.get()));
        ASSERT_EQ(drainEvents(server.get()).size(), 1u);
        u16 number = 1;
        for (const u32 totalLength : c.totalLengths) {
            // Sends the first of two fragments with a single byte of data but a large total
            // length. The second never comes, so the packet stays unfinished and the claimed
            // length goes on counting against the limit.
            attacker.sendCommands(server.get(), Wire{}
                                                    .b(0x88)
                                                    .b(0)
                                                    .w(number)
                                                    .w(number)
                                                    .w(1)
                                                    .l(2)
                                                    .l(0)
                                                    .l(totalLength)
                                                    .l(0)
                                                    .b(0)
                                                    .bytes);
            // Each packet uses two sequence numbers, one for each of its fragments, so the second
            // one starts at 3.
            number += 2;
        }
        const std::vector<ENetEvent> events = drainEvents(server.get());
        ASSERT_EQ(events.size(), 1u) << c.what;
        EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_DISCONNECT) << c.what;
        EXPECT_EQ(events[0].data, 0u) << c.what;
        bool toldToGo = false;
        // 0x44 is the disconnect command 4 with the unsequenced flag 0x40. It asks for no
        // acknowledgement, as the host has already let go of the peer.
        for (const Bytes& datagram : attacker.receiveAll())
            for (const SeenCommand& command : commandsOf(datagram))
                toldToGo |= command.command == 0x44;
        EXPECT_TRUE(toldToGo) << c.what;
    }
}

TEST_F(ENetWireTest, FinishedPacketsFreeTheirShareOfTheReassemblyLimit) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    // Two packets of this size are over the limit together. Three can pass one after another only
    // if each gives its share back when it is complete.
    const u32 half = ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE / 2 + 1;
    for (u16 start = 1; start < 7; start += 2) {
        // A packet whose two fragments cover only its ends; it completes all the same.
        for (u32 fragment = 0; fragment < 2; ++fragment)
            client.sendCommands(host.get(), Wire{}
                                                .b(0x88)
                                                .b(0)
                                                .w(u16(start + fragment))
                                                .w(start)
                                                .w(1)
                                                .l(2)
                                                .l(fragment)
                                                .l(half)
                                                .l(fragment * (half - 1))
                                                .b('a' + fragment)
                                                .bytes);
        const std::vector<ENetEvent> events = drainEvents(host.get());
        ASSERT_EQ(events.size(), 1u) << "packet at " << start;
        ASSERT_EQ(events[0].type, ENET_EVENT_TYPE_RECEIVE);
        const Bytes data = packetBytes(events[0].packet);
        EXPECT_EQ(data.front(), 'a');
        EXPECT_EQ(data.back(), 'b');
        // The fragments bring one byte at offset 0 and one at the last offset, so of the half
        // bytes all but two were never sent. They must be zeros and not whatever the memory held
        // before.
        EXPECT_EQ(std::count(data.begin(), data.end(), 0), half - 2) << "the gap reads as zeros";
        enet_packet_destroy(events[0].packet);
        EXPECT_EQ(peer->reassemblyBytes, 0u);
    }
}

TEST_F(ENetWireTest, OrderlyDisconnectOnTheWire) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    enet_peer_disconnect(peer, 0x0BADCAFE);
    enet_host_service(host.get());
    const std::vector<Bytes> datagrams = client.receiveAll();
    ASSERT_EQ(datagrams.size(), 1u);
    const std::vector<SeenCommand> commands = commandsOf(datagrams[0]);
    ASSERT_EQ(commands.size(), 1u);
    // 0x84 is the disconnect command with the request for an acknowledgement, unlike the 0x44 of a
    // disconnect that does not wait. The event therefore comes only after acknowledgeAll() below.
    EXPECT_EQ(commands[0].command, 0x84);
    EXPECT_EQ(datagrams[0][commands[0].offset + 1], 0xFF);
    EXPECT_EQ(be32(datagrams[0], commands[0].offset + 4), 0x0BADCAFEu);
    EXPECT_TRUE(drainEvents(host.get()).empty()) << "not before the acknowledgement";
    acknowledgeAll(datagrams[0]);
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_DISCONNECT);
    EXPECT_EQ(events[0].data, 0u) << "this side began it";
}

TEST_F(ENetWireTest, RemoteDisconnectIsAcknowledgedThenReported) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    // Configures the packet throttle with interval, acceleration and deceleration. Commands on
    // channel 0xFF have a numbering of their own, in which the CONNECT was 1, so this is 2 and the
    // disconnect below is 3.
    client.sendCommands(host.get(), Wire{}.b(0x8B).b(0xFF).w(2).l(700).l(3).l(4).bytes, 0x0042);
    EXPECT_EQ(peer->packetThrottleInterval, 700u);
    EXPECT_EQ(peer->packetThrottleAcceleration, 3u);
    EXPECT_EQ(peer->packetThrottleDeceleration, 4u);
    client.receiveAll();

    client.sendCommands(host.get(), Wire{}.b(0x84).b(0xFF).w(3).l(0x1234).bytes, 0x0043);
    const std::vector<Bytes> datagrams = client.receiveAll();
    ASSERT_EQ(datagrams.size(), 1u);
    // The acknowledgement repeats number 3 and the sent time 0x0043 of the disconnect, and it must
    // go out although the peer is leaving. Otherwise the other side would keep resending.
    EXPECT_EQ(Bytes(datagrams[0].begin() + 2, datagrams[0].end()),
              (Bytes{0x01, 0xFF, 0x00, 0x03, 0x00, 0x03, 0x00, 0x43}));
    const std::vector<ENetEvent> events = drainEvents(host.get());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_DISCONNECT);
    EXPECT_EQ(events[0].data, 0x1234u);
}

TEST_F(ENetWireTest, DisconnectOfAConnectingPeerLeavesAtOnceWithoutEvent) {
    RawPeer server;
    ENetPeer* peer = enet_host_connect(host.get(), server.address, 0);
    enet_host_service(host.get());
    // Takes the CONNECT out of the socket, so that the next read finds the disconnect alone.
    server.receiveAll();
    enet_peer_disconnect(peer, 0x77);
    // There is no service call before this read: for a peer that is still connecting, the
    // disconnect is sent from within enet_peer_disconnect itself.
    const std::vector<Bytes> datagrams = server.receiveAll();
    ASSERT_EQ(datagrams.size(), 1u);
    const std::vector<SeenCommand> commands = commandsOf(datagrams[0]);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].command, 0x44);
    EXPECT_EQ(be32(datagrams[0], commands[0].offset + 4), 0x77u);
    EXPECT_EQ(peer->state, ENET_PEER_STATE_DISCONNECTED);
    EXPECT_TRUE(drainEvents(host.get()).empty());
}

} // namespace

// What the peer's channels hold, counted from the lists themselves: held bytes and bytes of
// unfinished packets.
std::pair<u64, u64> heldByLists(const ENetPeer* peer) {
    u64 held = 0, unfinished = 0;
    for (u32 i = 0; i < peer->channelCount; ++i) {
        for (const ENetList* list : {&peer->channels[i].incomingReliableCommands,
                                     &peer->channels[i].incomingUnreliableCommands}) {
            // The lists are rings closed by their sentinel, so the walk ends on coming back to it;
            // an empty list ends at once.
            for (const ENetListNode* node = list->sentinel.next; node != &list->sentinel;
                 node = node->next) {
                // The list node is the first member of the command, so a pointer to the node is
                // also one to the command.
                const auto* command = reinterpret_cast<const ENetIncomingCommand*>(node);
                // A packet counts with its full length from its first fragment on, along with the
                // two records kept for it.
                held += sizeof(ENetIncomingCommand) + sizeof(ENetPacket) +
                        command->packet->dataLength;
                // Only packets that still lack fragments count against the reassembly limit.
                if (command->fragmentsRemaining > 0) unfinished += command->packet->dataLength;
            }
        }
    }
    return {held, unfinished};
}

// One datagram that makes a delivery pass drop older unreliable commands while a new fragment
// is being queued behind them: the new fragment's packet must outlive the pass.
TEST_F(ENetWireTest, FragmentQueuedBehindDroppedUnreliableCommandsIsKept) {
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    // The last fragment claims 32 MiB as piece 200 of 256. Its offset is 200 * 1000, and it brings
    // 1000 bytes.
    const u32 total = 1u << 25;
    client.sendCommands(host.get(),
                        Wire{}
                            .data(unreliableFragment(0, 1, 2, 0, 2, 0, {'a'}))
                            .data(unreliableCommand(1, 7, 'b'))
                            .data(reliableCommand(1, 'c'))
                            .data(unreliableCommand(1, 1, 'd'))
                            .data(unreliableFragment(1, 9, 256, 200, total, 200000,
                                                     Bytes(1000, 'e')))
                            .bytes);
    std::string delivered;
    for (const ENetEvent& event : drainEvents(host.get())) {
        ASSERT_EQ(event.type, ENET_EVENT_TYPE_RECEIVE);
        delivered += packetBytes(event.packet).at(0);
        enet_packet_destroy(event.packet);
    }
    // The packet b waits for reliable number 1. Once c has that number, the unreliable ones follow
    // by their own numbers, d with 1 before b with 7. The unfinished a belongs before c and is
    // dropped, so it does not appear.
    EXPECT_EQ(delivered, "cdb");
    EXPECT_EQ(peer->state, ENET_PEER_STATE_CONNECTED);
    // Exactly the large packet's length is left, which also shows that the two bytes claimed by
    // the dropped packet were given back.
    EXPECT_EQ(peer->reassemblyBytes, total) << "the large fragment waits for the rest";
    EXPECT_EQ(heldByLists(peer), std::make_pair(u64(peer->heldBytes), u64(total)));
}

// The same commands in every order, the last fragment numbered around the unreliable numbers
// before it, and made complete by a second datagram: the peer stays, whatever is delivered is
// a packet that was sent whole, and the byte counts match what the channels hold.
TEST_F(ENetWireTest, UnreliableFragmentsAmongDroppedCommandsInAnyOrder) {
    // The other unreliable packets of this group have the numbers 1 and 7. The starts therefore
    // fall on each of them, between them, directly after the higher one and with a gap behind it.
    for (const u16 start : {u16(1), u16(5), u16(7), u16(8), u16(9)}) {
        std::vector<Bytes> commands = {unreliableFragment(0, 1, 2, 0, 2, 0, {'a'}),
                                       unreliableCommand(1, 7, 'b'), reliableCommand(1, 'c'),
                                       unreliableCommand(1, 1, 'd'),
                                       unreliableFragment(1, start, 2, 1, 2, 1, {'f'})};
        // next_permutation goes through all orders only from a sorted start. That gives 120 orders
        // for each of the five starts, each with a new host so that no state carries over.
        std::vector<int> order = {0, 1, 2, 3, 4};
        do {
            HostPtr server = makeHost();
            RawClient attacker;
            ASSERT_TRUE(attacker.connect(server.get()));
            const std::vector<ENetEvent> connected = drainEvents(server.get());
            ASSERT_EQ(connected.size(), 1u);
            ENetPeer* target = connected[0].peer;
            Wire datagram;
            for (const int i : order)
                datagram.data(commands[i]);
            attacker.sendCommands(server.get(), datagram.bytes);
            // The other half of the last packet.
            attacker.sendCommands(server.get(), unreliableFragment(1, start, 2, 0, 2, 0, {'e'}));
            std::string what = "start " + std::to_string(start) + ", order";
            for (const int i : order)
                what += " " + std::to_string(i);
            for (const ENetEvent& event : drainEvents(server.get())) {
                ASSERT_EQ(event.type, ENET_EVENT_TYPE_RECEIVE) << what;
                const Bytes data = packetBytes(event.packet);
                // The packet with a is missing from this list because its second half is never
                // sent; its delivery would be a failure.
                const std::vector<Bytes> whole = {{'b'}, {'c'}, {'d'}, {'e', 'f'}};
                EXPECT_NE(std::find(whole.begin(), whole.end(), data), whole.end()) << what;
                enet_packet_destroy(event.packet);
            }
            EXPECT_EQ(target->state, ENET_PEER_STATE_CONNECTED) << what;
            const auto [held, unfinished] = heldByLists(target);
            // The host keeps running totals as commands come and go. Comparing them with a fresh
            // count of the lists catches a path that drops a command without giving its bytes
            // back, or gives them back twice.
            EXPECT_EQ(held, target->heldBytes) << what;
            EXPECT_EQ(unfinished, target->reassemblyBytes) << what;
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

// What the peer's reliable packet commands, sent or waiting, cost us by the transport's count.
u64 queuedByLists(const ENetPeer* peer) {
    u64 queued = 0;
    // A packet command waits in the outgoing list until it is sent and then in the sent list until
    // it is acknowledged. Both are needed, as moving from one to the other must not change the
    // cost.
    for (const ENetList* list : {&peer->sentReliableCommands, &peer->outgoingReliableCommands}) {
        for (const ENetListNode* node = list->sentinel.next; node != &list->sentinel;
             node = node->next) {
            const auto* command = reinterpret_cast<const ENetOutgoingCommand*>(node);
            // Commands without a packet, such as pings, are left out. A fragmented packet has one
            // command for each fragment, and each adds its own cost.
            if (command->packet != nullptr)
                queued += enet_peer_queued_cost(command->fragmentLength);
        }
    }
    return queued;
}

// Packets of 1 MiB sent reliably to a peer that acknowledges only the first: what it leaves
// unacknowledged grows to the bound, and the send that would pass it drops the peer with one
// warning, tells it to go and frees what was queued for it.
TEST_F(ENetWireTest, PeerThatLeavesTooMuchUnacknowledgedIsDroppedOnce) {
    RecordingLogSink log;
    ENetPeer* peer = connectClient();
    ASSERT_NE(peer, nullptr);
    const u32 size = 1024 * 1024;
    // Sends one packet and services the host, so that as much of it as the window allows is really
    // on its way. After a refusal the packet still belongs to the caller and is destroyed here.
    const auto send = [&] {
        ENetPacket* packet = enet_packet_create_zeroed(size, ENET_PACKET_FLAG_RELIABLE);
        const int result = enet_peer_send(peer, 0, packet);
        if (result != 0) enet_packet_destroy(packet);
        enet_host_service(host.get());
        return result;
    };
    // Acknowledged, a packet no longer counts.
    ASSERT_EQ(send(), 0);
    // A packet of 1 MiB splits into 765 fragments, each with a record of its own, so its cost is
    // above its size.
    const u64 onePacket = peer->queuedReliableBytes; // the packet with its fragments' records
    EXPECT_GT(onePacket, size);
    // Each round acknowledges what the last one sent, which opens the window for more fragments.
    // The bound on the rounds makes a count that never reaches zero fail instead of hanging.
    for (int round = 0; round < 10000 && peer->queuedReliableBytes != 0; ++round) {
        for (const Bytes& datagram : client.receiveAll())
            acknowledgeAll(datagram);
        enet_host_service(host.get());
    }
    EXPECT_EQ(peer->queuedReliableBytes, 0u);

    // Twice the bound is sent at most, so that a missing bound fails instead of filling memory.
    u64 accepted = 0;
    bool refused = false;
    while (!refused && accepted < 2 * ENET_PEER_MAXIMUM_QUEUED_BYTES / size) {
        const u64 queuedBefore = peer->queuedReliableBytes;
        // The running count has to agree with the lists before each send, not just at the end.
        ASSERT_EQ(queuedBefore, queuedByLists(peer));
        refused = send() != 0;
        if (refused) {
            // The check adds the payload size of the new packet, without its records, to what is
            // already queued. The send is refused when that sum is over the bound, and the
            // accepted case below checks the other side of the same rule.
            EXPECT_GT(queuedBefore + size, u64(ENET_PEER_MAXIMUM_QUEUED_BYTES));
            break;
        }
        ++accepted;
        ASSERT_LE(queuedBefore + size, u64(ENET_PEER_MAXIMUM_QUEUED_BYTES));
        // Empties the client's socket without acknowledging, so the data stays unacknowledged on
        // the host.
        client.receiveAll();
    }
    ASSERT_TRUE(refused);
    // After k packets the next is accepted while k * onePacket + size is within the bound. The
    // largest such k is the quotient, and the packet sent with nothing queued adds one. With a
    // bound of 10, a size of 3 and a cost of 4, k may be 0 or 1, so two are accepted.
    EXPECT_EQ(accepted, (ENET_PEER_MAXIMUM_QUEUED_BYTES - size) / onePacket + 1);
    const std::vector<std::pair<Bytes, SeenCommand>> sent = sentCommands();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const auto& seen) {
        return (seen.second.command & 0x0F) == ENET_PROTOCOL_COMMAND_DISCONNECT;
    }));
    // Both the counter and the lists must be empty: dropping the peer frees the data at once and
    // does not leave it until the event is taken.
    EXPECT_EQ(peer->queuedReliableBytes, 0u);
    EXPECT_EQ(queuedByLists(peer), 0u);
    // Further sends are refused without another warning.
    EXPECT_NE(send(), 0);
    EXPECT_NE(send(), 0);
    const std::string warning =
        "Warning: the network transport dropped a peer that left too much unacknowledged\n";
    const std::string logged = log.joined();
    EXPECT_NE(logged.find(warning), std::string::npos) << logged;
    // The first and the last occurrence are the same, so the warning was logged once, in spite of
    // the two refused sends after the drop.
    EXPECT_EQ(logged.find(warning), logged.rfind(warning)) << logged;
    const std::vector<ENetEvent> events = drainEvents(host.get());
    // The refused sends add no events either; the drop is reported by a single disconnect.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_DISCONNECT);
}
