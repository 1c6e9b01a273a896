// A network manager under floods that make a peer hold or queue data, while a real joiner
// connects: what the host keeps stays bounded and the joiner gets in.
#include "NetworkManagerTestSupport.h"
#include "TransportTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <malloc.h>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace std::chrono_literals;

// Bytes the program's allocations hold now (freed memory the sanitizer keeps aside excluded).
size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

constexpr size_t MiB = 1024 * 1024;

// Runs attack(client, stop) on its own thread, connecting again whenever the host drops it,
// while the test joins a real node to the server and checks what the server holds.
class FloodedServer : public ::testing::Test {
protected:
    using Attack = std::function<void(LiveRawClient&)>;

    void SetUp() override { server.manager.setMaximumIncomingConnections(4); }

    void startAttack(u32 channels, Attack attack) {
        attacker = std::thread([this, channels, attack] {
            while (!stop) {
                LiveRawClient client;
                if (!client.connect(server.port, ENetworkManager::computePasswordWord(nullptr, 0),
                                    channels, NetworkWaitLimit))
                    return;
                ++connects;
                attack(client);
            }
        });
    }

    // Joins while the flood goes on and exchanges a message; then waits, the flood still on,
    // until tripped() holds. The joiner's time to get in is printed.
    void joinUntil(const std::function<bool()>& tripped) {
        ASSERT_TRUE(pumpUntil({&server}, [&] { return connects > 0; }));
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(connectNodes(joiner, server));
        const auto joined = std::chrono::steady_clock::now() - start;
        std::printf("joined in %lld ms during the flood\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(joined).count()));
        const auto hello = scriptPacket("hello");
        ASSERT_TRUE(joiner.manager.send(*hello, 2, 2, 0, server.address(), false));
        ASSERT_TRUE(pumpUntil({&server, &joiner}, [&] {
            peak = std::max(peak, liveHeapBytes());
            return server.listener.has(NetworkPacket::TypeApplication);
        }));
        ASSERT_TRUE(pumpUntil({&server, &joiner}, [&] {
            peak = std::max(peak, liveHeapBytes());
            return tripped();
        }));
        std::printf("heap in use at its peak: %zu MiB over %zu MiB before the flood\n",
                    (peak - baseline) / MiB, baseline / MiB);
    }

    void TearDown() override {
        stop = true;
        if (attacker.joinable()) attacker.join();
    }

    LockedLogSink log;
    TestNode server{4};
    TestNode joiner;
    const size_t baseline = liveHeapBytes();
    size_t peak = baseline;
    std::atomic<bool> stop{false};
    std::atomic<int> connects{0};
    std::thread attacker;
};

// A pause now and then, so that the flood tests what the host keeps rather than how many
// datagrams the system's socket buffers hold.
void pace() {
    std::this_thread::sleep_for(1ms);
}

// Whether the host told the client to go.
bool toldToGo(const LiveRawClient& client) {
    for (const Bytes& datagram : client.receiveAll())
        for (const SeenCommand& command : commandsOf(datagram))
            if ((command.command & 0x0F) == ENET_PROTOCOL_COMMAND_DISCONNECT) return true;
    return false;
}

// Reliable packets of 4,000 bytes on 32 channels, numbered from 2 on: number 1 never comes.
TEST_F(FloodedServer, DataBehindAMissingNumberIsBoundedAndTheJoinerGetsIn) {
    startAttack(32, [this](LiveRawClient& client) {
        const Bytes payload(4000, 'x');
        for (u16 number = 2; !stop; ++number) {
            for (u8 channel = 0; channel < 32 && !stop; ++channel)
                client.sendCommands(Wire{}.b(0x86).b(channel).w(number).w(4000).data(payload).bytes);
            if (toldToGo(client)) return;
            pace();
        }
    });
    joinUntil([&] { return log.contains("held too many undelivered packets"); });
    // The peer holds at most its bound; allocations beside it (records, the joiner) are small.
    EXPECT_LT(peak, baseline + ENET_PEER_MAXIMUM_HELD_BYTES + 32 * MiB)
        << "peak " << peak / MiB << " MiB over a baseline of " << baseline / MiB << " MiB";
    stop = true;
    attacker.join();
    pumpFor({&server, &joiner}, 200ms);
    EXPECT_LT(liveHeapBytes(), baseline + 32 * MiB) << "the dropped peer's packets are freed";
}

// Datagrams of 32 in-order reliable packets that are each a ping, from a client that
// acknowledges one command now and then: every ping asks for a reliable reply.
TEST_F(FloodedServer, PingRepliesToAPeerThatRarelyAcknowledgesAreBounded) {
    startAttack(2, [this](LiveRawClient& client) {
        u16 number = 1;
        u32 datagrams = 0;
        while (!stop) {
            Wire pings;
            for (int i = 0; i < 32; ++i, ++number)
                pings.b(0x86).b(0).w(number).w(5).b(27).l(0x01020304);
            client.sendCommands(pings.bytes);
            if (++datagrams % 8 == 0) pace();
            if (datagrams % 256 != 0) continue;
            // Acknowledge the first reliable command of what came since.
            bool ended = false, acknowledged = false;
            for (const Bytes& datagram : client.receiveAll()) {
                for (const SeenCommand& command : commandsOf(datagram)) {
                    ended |= (command.command & 0x0F) == ENET_PROTOCOL_COMMAND_DISCONNECT;
                    if (acknowledged || !(command.command & 0x80)) continue;
                    const u16 seen = be16(datagram, command.offset + 2);
                    client.sendCommands(Wire{}
                                            .b(0x01)
                                            .b(datagram[command.offset + 1])
                                            .w(seen)
                                            .w(seen)
                                            .w(be16(datagram, 2))
                                            .bytes);
                    acknowledged = true;
                }
            }
            if (ended) return;
        }
    });
    joinUntil([&] { return log.contains("leaves pings unanswered"); });
    EXPECT_LT(peak, baseline + 32 * MiB)
        << "peak " << peak / MiB << " MiB over a baseline of " << baseline / MiB << " MiB";
}

} // namespace
