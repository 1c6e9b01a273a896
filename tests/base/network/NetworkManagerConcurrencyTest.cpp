// The service threads of two managers against the main thread's sends, dispatches, closes,
// shutdowns and restarts: run under ThreadSanitizer.

#include "NetworkManagerTestSupport.h"
#include "support/ReservedPort.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(NetworkManagerConcurrency, TrafficWhileTheMainThreadSendsAndDispatches) {
    const ReservedPort serverPort; // bound again by the restarted server
    TestNode server(8, serverPort.number()), client;
    ASSERT_TRUE(server.started);
    server.manager.setMaximumIncomingConnections(4);
    ASSERT_TRUE(connectNodes(client, server));
    std::size_t serverGot = 0, clientGot = 0;
    // The count rises before the reply is sent, so the third argument of the replies runs 1, 2, 3,
    // 4, 0 and repeats, mixing delivery modes.
    server.listener.onPacket = [&](NetworkPacket& packet) {
        if (packet.type != NetworkPacket::TypeApplication) return;
        ++serverGot;
        const auto reply = scriptPacket("reply");
        server.manager.send(*reply, 2, serverGot % 5, 0, client.address(), false);
    };
    client.listener.onPacket = [&](NetworkPacket& packet) {
        if (packet.type == NetworkPacket::TypeApplication) ++clientGot;
    };
    constexpr std::size_t Count = 500;
    std::size_t sent = 0;
    ASSERT_TRUE(pumpUntil({&client, &server}, [&] {
        // At most ten packets go out per poll, so 500 need at least 50 polls, with dispatching in
        // between. The counter lives outside the lambda and carries on from poll to poll.
        for (int i = 0; i < 10 && sent < Count; ++i, ++sent) {
            const auto packet = scriptPacket("packet " + std::to_string(sent));
            client.manager.send(*packet, 2, 3, static_cast<u8>(sent % 4), server.address(), false);
            // The results of these two calls are ignored; they are here to read manager state
            // while the service threads run.
            client.manager.getQueuedCount();
            server.manager.isLocalAddress(client.address());
        }
        // Every packet has come and the first of the replies (some of them reliable) too.
        return serverGot == Count && clientGot > 0;
    }));
    // Ending the connection and the transport while packets still fly.
    client.manager.closeConnection(server.address(), true, 0);
    server.manager.shutdown(10, 0);
    // This binds the port the server has just used, so shutdown must have released it by the time
    // it returns.
    ASSERT_TRUE(server.manager.startup(4, 0, server.port, "127.0.0.1"));
    server.manager.dispatchReceivedPackets();
}

TEST(NetworkManagerConcurrency, ManyClientsConnectAndLeave) {
    TestNode server(16);
    server.manager.setMaximumIncomingConnections(16);
    std::vector<std::unique_ptr<TestNode>> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(std::make_unique<TestNode>());
        // A true result only means the attempt has begun; acceptance arrives later as a packet,
        // which the loop below waits for.
        ASSERT_TRUE(clients.back()->manager.connect("127.0.0.1", server.port, "", 0));
    }
    ASSERT_TRUE(pumpUntil({&server}, [&] {
        // The count restarts at zero on each poll because has() looks through packets already
        // recorded; a running total would count a client twice.
        std::size_t accepted = 0;
        for (auto& client : clients) {
            client->manager.dispatchReceivedPackets();
            accepted += client->listener.has(NetworkPacket::TypeConnectionRequestAccepted);
        }
        return accepted == clients.size();
    }));
    const auto hello = scriptPacket("to everyone");
    // The address is empty and the last argument true, unlike the sends to a single peer.
    EXPECT_TRUE(server.manager.send(*hello, 2, 2, 0, {}, true));
    // Clients 0, 2 and 4 shut down explicitly, while 1, 3 and 5 are still running when clear()
    // destroys them, so both ways of leaving are exercised.
    for (std::size_t i = 0; i < clients.size(); i += 2)
        clients[i]->manager.shutdown(0, 0);
    clients.clear();
    // The server keeps running briefly to process the departures; nothing is asserted about them.
    pumpFor({&server}, 50ms);
}

} // namespace
