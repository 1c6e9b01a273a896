// The pool of sent packets: a packet comes back only once the transport has released every
// reference it took, buffers grow when reused for larger packets, and the spares stay bounded.
#include "base/network/ENetPacket.h"
#include "base/network/SentPacketPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// What the transport does with a packet it queues (one reference per command) and with one
// it has finished with.
void transportTakes(ENetPacket* packet, u32 references = 1) {
    packet->referenceCount += references;
}
void transportReleases(ENetPacket* packet) {
    enet_packet_release(packet);
}

TEST(SentPacketPool, APacketReturnsOnlyOnceTheTransportHasReleasedIt) {
    SentPacketPool pool;
    ENetPacket* const first = pool.acquire(100, ENET_PACKET_FLAG_RELIABLE);
    transportTakes(first, 2); // two fragments
    pool.reclaim();
    EXPECT_EQ(pool.getInUseCount(), 1u);
    ENetPacket* const second = pool.acquire(100, 0);
    EXPECT_NE(second, first) << "still queued in the transport";

    // The second packet was never taken by the transport (a refused send): it comes back
    // at once, while the first waits for its other fragment.
    transportReleases(first);
    pool.reclaim();
    EXPECT_EQ(pool.getInUseCount(), 1u);
    EXPECT_EQ(pool.getSpareCount(), 1u);
    transportReleases(first);
    pool.reclaim();
    EXPECT_EQ(pool.getInUseCount(), 0u);
    EXPECT_EQ(pool.getSpareCount(), 2u);

    ENetPacket* const again = pool.acquire(60, ENET_PACKET_FLAG_UNSEQUENCED);
    EXPECT_TRUE(again == first || again == second);
    EXPECT_EQ(pool.getSpareCount(), 1u);
    EXPECT_EQ(again->dataLength, 60u);
    EXPECT_EQ(again->flags, u32(ENET_PACKET_FLAG_UNSEQUENCED));
    EXPECT_EQ(again->referenceCount, 1u) << "the pool's own reference";
}

TEST(SentPacketPool, AReusedPacketHoldsItsNewLength) {
    SentPacketPool pool;
    for (const u32 length : {16u, 0u, 2000u, 1u, 4000u, 64u}) {
        ENetPacket* const packet = pool.acquire(length, ENET_PACKET_FLAG_RELIABLE);
        ASSERT_EQ(packet->dataLength, length);
        // The whole length is writable (AddressSanitizer checks the buffer's bounds).
        if (length != 0) std::memset(packet->data, 0x5A, length);
        pool.reclaim();
        EXPECT_EQ(pool.getSpareCount(), 1u) << length;
    }
}

TEST(SentPacketPool, SparesAreBoundedInNumberAndSize) {
    SentPacketPool pool;
    std::vector<ENetPacket*> packets;
    for (std::size_t i = 0; i < SentPacketPool::MaxSpare + 10; ++i)
        packets.push_back(pool.acquire(32, 0));
    ENetPacket* const large = pool.acquire(SentPacketPool::MaxSpareBytes + 1, 0);
    (void)large;
    pool.reclaim();
    EXPECT_EQ(pool.getInUseCount(), 0u);
    EXPECT_EQ(pool.getSpareCount(), SentPacketPool::MaxSpare);
    pool.clear();
    EXPECT_EQ(pool.getSpareCount(), 0u);
}

} // namespace
