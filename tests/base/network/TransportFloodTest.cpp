// A network manager under floods that make a peer hold or queue data, while a real joiner
// connects: what the host keeps stays bounded and the joiner gets in.
#include "NetworkManagerTestSupport.h"
#include "RawAttacker.h"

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

// Runs an attack through a raw client that proves itself as a player and connects again
// whenever the host drops it, while the test joins a real node to the server and checks what
// the server holds.
class FloodedServer : public ::testing::Test {
protected:
    void SetUp() override { server.manager.setMaximumIncomingConnections(4); }

    void startAttack(u32 channels, const RawAttacker::Attack& attack) {
        attacker =
            std::make_unique<RawAttacker>(server.port, "", channels, attack, NetworkWaitLimit);
    }

    // Joins while the flood goes on and exchanges a message; then waits, the flood still on,
    // until tripped() holds. The joiner's time to get in is printed.
    void joinUntil(const std::function<bool()>& tripped) {
        ASSERT_TRUE(pumpUntil({&server}, [&] { return attacker->connects() > 0; }));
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

    void TearDown() override { attacker.reset(); }

    LockedLogSink log;
    TestNode server{4};
    TestNode joiner;
    const size_t baseline = liveHeapBytes();
    size_t peak = baseline;
    std::unique_ptr<RawAttacker> attacker;
};

// Reliable packets of 4,000 bytes on 32 channels behind a number that never comes.
TEST_F(FloodedServer, DataBehindAMissingNumberIsBoundedAndTheJoinerGetsIn) {
    startAttack(32, sendBehindAMissingNumber);
    joinUntil([&] { return log.contains("held too many undelivered packets"); });
    // The peer holds at most its bound; allocations beside it (records, the joiner) are small.
    EXPECT_LT(peak, baseline + ENET_PEER_MAXIMUM_HELD_BYTES + 32 * MiB)
        << "peak " << peak / MiB << " MiB over a baseline of " << baseline / MiB << " MiB";
    attacker->stop();
    pumpFor({&server, &joiner}, 200ms);
    EXPECT_LT(liveHeapBytes(), baseline + 32 * MiB) << "the dropped peer's packets are freed";
}

// Datagrams of 32 in-order reliable packets that are each a protected ping, from a client
// that acknowledges one command now and then: every ping asks for a reliable reply.
TEST_F(FloodedServer, PingRepliesToAPeerThatRarelyAcknowledgesAreBounded) {
    startAttack(2, sendPingsRarelyAcknowledged);
    joinUntil([&] { return log.contains("leaves pings unanswered"); });
    EXPECT_LT(peak, baseline + 32 * MiB)
        << "peak " << peak / MiB << " MiB over a baseline of " << baseline / MiB << " MiB";
}

} // namespace
