// Two hosts exchanging reliable data through a path that loses, repeats and reorders datagrams.
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

namespace {

Bytes payloadFor(u32 index) {
    // Every 500th packet is 100 KiB and travels as fragments.
    const std::size_t size = index % 500 == 250 ? 100 * 1024 : 16 + index % 200;
    Bytes bytes(size);
    std::mt19937 random(index);
    for (u8& b : bytes)
        b = static_cast<u8>(random());
    return bytes;
}

TEST(ENetLossyPathTest, TenThousandReliablePacketsArriveIntactAndInOrderAtTwentyPercentLoss) {
    ManualClock clock;
    HostPtr server = makeHost();
    HostPtr client = makeHost();
    LossyPath serverPath(1, 0.2, 0.05, 0.1), clientPath(2, 0.2, 0.05, 0.1);
    server->datagramFilter = &serverPath;
    client->datagramFilter = &clientPath;

    ENetPeer* peer = enet_host_connect(client.get(), loopback(portOf(server.get())), 0);
    constexpr u32 PacketCount = 10000;
    u32 sent = 0, received = 0, step = 0;
    bool connected = false, mismatch = false;
    // Bounded in steps of simulated time; the transfer takes a small part of it.
    for (; step < 2000000 && received < PacketCount && !mismatch; ++step) {
        clock.advance(1);
        enet_host_service(client.get());
        enet_host_service(server.get());
        for (const ENetEvent& e : drainEvents(client.get())) {
            ASSERT_NE(e.type, ENET_EVENT_TYPE_DISCONNECT) << "client at step " << step;
            connected |= e.type == ENET_EVENT_TYPE_CONNECT;
        }
        for (const ENetEvent& e : drainEvents(server.get())) {
            ASSERT_NE(e.type, ENET_EVENT_TYPE_DISCONNECT) << "at step " << step;
            if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            mismatch = packetBytes(e.packet) != payloadFor(received);
            EXPECT_FALSE(mismatch) << "packet " << received;
            ++received;
            enet_packet_destroy(e.packet);
        }
        // Keep a few hundred packets queued, as a game streaming data would.
        while (connected && sent < PacketCount && sent - received < 300) {
            const Bytes payload = payloadFor(sent++);
            ASSERT_EQ(enet_peer_send(peer, 0,
                                     enet_packet_create(payload.data(), u32(payload.size()),
                                                        ENET_PACKET_FLAG_RELIABLE)),
                      0);
        }
    }
    EXPECT_EQ(received, PacketCount) << "after " << step << " steps";
}

} // namespace

namespace {

TEST(ENetLossyPathTest, DisconnectAndTimeoutEventsStillCome) {
    ManualClock clock;
    HostPtr server = makeHost();
    HostPtr client = makeHost();
    LossyPath serverPath(3, 0.2, 0.05, 0.1), clientPath(4, 0.2, 0.05, 0.1);
    server->datagramFilter = &serverPath;
    client->datagramFilter = &clientPath;
    ENetPeer* first = enet_host_connect(client.get(), loopback(portOf(server.get())), 0);
    ENetPeer* second = enet_host_connect(client.get(), loopback(portOf(server.get())), 0);
    std::vector<ENetEvent> serverEvents, clientEvents;
    const auto run = [&](u32 milliseconds) {
        for (u32 i = 0; i < milliseconds; ++i) {
            clock.advance(1);
            enet_host_service(client.get());
            enet_host_service(server.get());
            for (const ENetEvent& e : drainEvents(server.get()))
                serverEvents.push_back(e);
            for (const ENetEvent& e : drainEvents(client.get()))
                clientEvents.push_back(e);
        }
    };
    run(2000);
    ASSERT_EQ(clientEvents.size(), 2u);
    ASSERT_EQ(serverEvents.size(), 2u);
    clientEvents.clear();
    serverEvents.clear();

    enet_peer_disconnect(first, 0xB0B);
    run(2000);
    ASSERT_EQ(clientEvents.size(), 1u);
    EXPECT_EQ(clientEvents[0].peer, first);
    EXPECT_EQ(clientEvents[0].type, ENET_EVENT_TYPE_DISCONNECT);
    ASSERT_EQ(serverEvents.size(), 1u);
    EXPECT_EQ(serverEvents[0].data, 0xB0Bu);
    clientEvents.clear();
    serverEvents.clear();

    // The server vanishes: the client's peer times out with reason 0.
    enet_peer_send(second, 0, enet_packet_create("?", 1, ENET_PACKET_FLAG_RELIABLE));
    server.reset();
    for (u32 i = 0; i < 60000 && clientEvents.empty(); ++i) {
        clock.advance(1);
        enet_host_service(client.get());
        clientEvents = drainEvents(client.get());
    }
    ASSERT_EQ(clientEvents.size(), 1u);
    EXPECT_EQ(clientEvents[0].peer, second);
    EXPECT_EQ(clientEvents[0].type, ENET_EVENT_TYPE_DISCONNECT);
    EXPECT_EQ(clientEvents[0].data, 0u);
}

} // namespace
