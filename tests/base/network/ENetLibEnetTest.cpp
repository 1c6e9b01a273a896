// Our host as the client of a server built on Debian's libenet, where the two formats agree:
// a fresh peer slot on both sides (generation 0), the default MTU.
#include "TransportTestSupport.h"

#include "support/ExternalTool.h"

#include <gtest/gtest.h>
#include <chrono>
#include <poll.h>

namespace {

// Compiles a small server from the C source beside this test, starts it through a pipe and drives
// our host against it over loopback. The server prints its port first and then a line for what it
// sees, so the pipe serves both to find the server and, read to its end, as its account of the
// session. The test has to finish the disconnect before it reads that account, because the reading
// waits until the server closes its output.
const std::string sourceDirectory = std::filesystem::path(__FILE__).parent_path().string();

// Services the host until done() holds, waiting on its socket in between; bounded in time,
// well within the server's own bound.
template <typename Done>
bool serviceUntil(ENetHost* host, std::vector<ENetEvent>& events, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor{host->socket, POLLIN, 0};
        poll(&descriptor, 1, 5);
        enet_host_service(host);
        for (const ENetEvent& e : drainEvents(host))
            events.push_back(e);
    }
    // Asking once more lets a condition met in the last round count, even if the deadline passed
    // during that round.
    return done();
}

TEST(ENetLibEnetTest, ConnectExchangeAndDisconnectWithALibEnetServer) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string server = folder.file("libenet_server");
    // The compiler's messages are folded into standard output so that the skip below can show
    // them.
    const CommandResult built =
        runCommand("cc -O1 -o " + server + " " + sourceDirectory + "/libenet_server.c -lenet 2>&1");
    if (built.exitCode != 0) GTEST_SKIP() << "libenet-dev is not installed: " << built.text();

    FILE* output = popen(server.c_str(), "r");
    ASSERT_NE(output, nullptr);
    char line[256];
    unsigned port = 0;
    ASSERT_NE(fgets(line, sizeof(line), output), nullptr);
    ASSERT_EQ(sscanf(line, "port %u", &port), 1);

    enet_time_set(0);
    HostPtr host = makeHost();
    ENetPeer* peer = enet_host_connect(host.get(), loopback(static_cast<u16>(port)), 0x5EC2E7);
    std::vector<ENetEvent> events;
    ASSERT_TRUE(serviceUntil(host.get(), events, [&] { return !events.empty(); }));
    ASSERT_EQ(events[0].type, ENET_EVENT_TYPE_CONNECT);
    EXPECT_EQ(peer->channelCount, 2u) << "the server's channel limit";
    events.clear();

    const Bytes large = randomBytes(5000, 7);
    enet_peer_send(peer, 1, enet_packet_create("hello", 5, ENET_PACKET_FLAG_RELIABLE));
    enet_peer_send(peer, 0, enet_packet_create(large.data(), 5000, ENET_PACKET_FLAG_RELIABLE));
    ASSERT_TRUE(serviceUntil(host.get(), events, [&] { return events.size() >= 2; }));
    // The packets travel on different channels, so their echoes may come in either order. Sorting
    // the pairs puts channel 0, the large one, first.
    std::vector<std::pair<u8, Bytes>> echoes;
    for (const ENetEvent& e : events) {
        ASSERT_EQ(e.type, ENET_EVENT_TYPE_RECEIVE);
        echoes.push_back({e.channelID, packetBytes(e.packet)});
        enet_packet_destroy(e.packet);
    }
    std::sort(echoes.begin(), echoes.end());
    Bytes largeEcho{'e', 'c', 'h', 'o', ':'};
    largeEcho.insert(largeEcho.end(), large.begin(), large.end());
    EXPECT_EQ(echoes[0], (std::pair<u8, Bytes>{0, largeEcho}));
    EXPECT_EQ(echoes[1],
              (std::pair<u8, Bytes>{1, Bytes{'e', 'c', 'h', 'o', ':', 'h', 'e', 'l', 'l', 'o'}}));
    events.clear();

    enet_peer_disconnect(peer, 42);
    ASSERT_TRUE(serviceUntil(host.get(), events, [&] { return !events.empty(); }));
    EXPECT_EQ(events[0].type, ENET_EVENT_TYPE_DISCONNECT);

    std::string report;
    // This ends when the server closes its output; only then does pclose collect the exit code.
    while (fgets(line, sizeof(line), output) != nullptr)
        report += line;
    EXPECT_EQ(pclose(output), 0) << report;
    // The server prints the connect data in decimal: 0x5EC2E7 reads as 6210279.
    EXPECT_EQ(report, std::string("connect ") + std::to_string(0x5EC2E7) +
                          "\nreceive 1 5\nreceive 0 5000\ndisconnect 42\n");
}

} // namespace
