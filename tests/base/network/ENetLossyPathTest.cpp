// Two hosts exchanging reliable data through a path that loses, repeats and reorders datagrams.
#include "TransportTestSupport.h"

#include <gtest/gtest.h>
#include <chrono>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>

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

constexpr u32 PacketCount = 10000;

// Streams PacketCount reliable packets from a new client to the server, running wait() before
// each service round for as long as it says to go on. Returns how many arrived, intact and in
// order, before the first that did not; a disconnect ends the transfer.
template <typename Wait>
u32 streamPackets(ENetHost* server, ENetHost* client, Wait wait) {
    ENetPeer* peer = enet_host_connect(client, loopback(portOf(server)), 0);
    u32 sent = 0, received = 0;
    bool connected = false;
    while (received < PacketCount && wait()) {
        enet_host_service(client);
        enet_host_service(server);
        for (const ENetEvent& e : drainEvents(client)) {
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) return received;
            connected |= e.type == ENET_EVENT_TYPE_CONNECT;
        }
        for (const ENetEvent& e : drainEvents(server)) {
            if (e.type == ENET_EVENT_TYPE_DISCONNECT) return received;
            if (e.type != ENET_EVENT_TYPE_RECEIVE) continue;
            const bool intact = packetBytes(e.packet) == payloadFor(received);
            enet_packet_destroy(e.packet);
            if (!intact) return received;
            ++received;
        }
        // Keep a few hundred packets queued, as a game streaming data would.
        while (connected && sent < PacketCount && sent - received < 300) {
            const Bytes payload = payloadFor(sent++);
            enet_peer_send(
                peer, 0,
                enet_packet_create(payload.data(), u32(payload.size()), ENET_PACKET_FLAG_RELIABLE));
        }
    }
    return received;
}

TEST(ENetLossyPathTest, TenThousandReliablePacketsArriveIntactAndInOrderAtTwentyPercentLoss) {
    ManualClock clock;
    HostPtr server = makeHost();
    HostPtr client = makeHost();
    LossyPath serverPath(1, 0.2, 0.05, 0.1), clientPath(2, 0.2, 0.05, 0.1);
    server->datagramFilter = &serverPath;
    client->datagramFilter = &clientPath;
    // Bounded in rounds of one simulated millisecond; the transfer takes a small part of them.
    u32 rounds = 0;
    EXPECT_EQ(streamPackets(server.get(), client.get(),
                            [&] {
                                clock.advance(1);
                                return ++rounds <= 2000000;
                            }),
              PacketCount);
}

// The same through the kernel's netem on the loopback device of a network namespace made for
// the test, in a child process. Exit code 77: namespaces or netem are not available here.
TEST(ENetLossyPathTest, TenThousandReliablePacketsThroughNetem) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0 ||
            std::system("ip link set lo up && tc qdisc add dev lo root netem loss 20% "
                        "duplicate 5% reorder 10% delay 1ms >/dev/null 2>&1") != 0)
            _exit(77);
        enet_time_set(0);
        HostPtr server = makeHost();
        HostPtr client = makeHost();
        // Bounded in time, not in rounds: a round lasts from no time at all to a millisecond,
        // or longer on a busy machine. Only a transfer that hangs reaches the bound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        const u32 received = streamPackets(server.get(), client.get(), [&] {
            pollfd descriptors[] = {{server->socket, POLLIN, 0}, {client->socket, POLLIN, 0}};
            poll(descriptors, 2, 1);
            return std::chrono::steady_clock::now() < deadline;
        });
        _exit(received == PacketCount ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace with netem here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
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
