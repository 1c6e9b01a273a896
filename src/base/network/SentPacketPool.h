#pragma once

#include "base/util/Types.h"

#include <vector>

struct ENetPacket;

// Transport packets for what a manager sends, kept for reuse once the transport is done
// with them. The game thread fills packets and the service thread drops them once they
// are acknowledged; with plain allocations every packet would be allocated on one
// thread's heap and freed on another's.
//
// The pool holds one reference of its own on every packet it hands out, so the
// transport's last release leaves the packet to the pool instead of freeing it. Used
// with its owner's lock held only.
class SentPacketPool {
public:
    // Packets kept for reuse at most, and the largest buffer kept.
    static constexpr std::size_t MaxSpare = 256;
    static constexpr u32 MaxSpareBytes = 4096;

    SentPacketPool() = default;
    SentPacketPool(const SentPacketPool&) = delete;
    SentPacketPool& operator=(const SentPacketPool&) = delete;
    // Only once the transport holds none of the packets any more (its host is destroyed).
    ~SentPacketPool();

    // A packet of the given length and flags, its bytes to be written by the caller. A
    // packet that the transport refuses needs no return: the pool takes it back as it does
    // every packet the transport no longer holds.
    ENetPacket* acquire(u32 length, u32 flags);
    // Takes back the packets the transport has released since the last call.
    void reclaim();
    // Frees every packet; only once the transport holds none of them.
    void clear();

    std::size_t getSpareCount() const { return spare.size(); }
    std::size_t getInUseCount() const { return inUse.size(); }

private:
    struct Entry {
        ENetPacket* packet;
        u32 capacity;
    };
    static void destroy(const Entry& entry);

    std::vector<Entry> inUse;
    std::vector<Entry> spare;
};
