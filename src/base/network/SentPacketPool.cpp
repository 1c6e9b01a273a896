/*
 * Recycles transport packets between two lists: acquire moves one from spare to inUse, and reclaim
 * moves it back or frees it once the pool's own reference is the last.
 */
#include "base/network/SentPacketPool.h"

#include "base/network/ENetMemory.h"
#include "base/network/ENetPacket.h"

SentPacketPool::~SentPacketPool() {
    clear();
}

// The most recently returned packet is taken first; a buffer too small for this one is
// replaced.
ENetPacket* SentPacketPool::acquire(u32 length, u32 flags) {
    Entry entry{nullptr, 0};
    if (spare.empty()) {
        entry = {enet_packet_create(nullptr, length, flags), length};
    } else {
        entry = spare.back();
        spare.pop_back();
        if (entry.capacity < length) {
            // The old bytes are not needed, so the buffer is replaced without copying.
            enet_free(entry.packet->data);
            entry.packet->data = static_cast<u8*>(enet_malloc(length));
            entry.capacity = length;
        }
    }
    entry.packet->referenceCount = 1;
    // With this flag set, ENet would not free the data buffer when the packet is destroyed.
    entry.packet->flags = flags & ~ENET_PACKET_FLAG_NO_ALLOCATE;
    entry.packet->dataLength = length;
    inUse.push_back(entry);
    return entry.packet;
}

void SentPacketPool::reclaim() {
    std::size_t kept = 0;
    for (const Entry& entry : inUse) {
        // A count above 1 means the transport still holds the packet. Kept entries are compacted
        // in place; kept never passes the entry being read.
        if (entry.packet->referenceCount > 1)
            inUse[kept++] = entry;
        else if (spare.size() < MaxSpare && entry.capacity <= MaxSpareBytes)
            spare.push_back(entry);
        else
            destroy(entry);
    }
    inUse.resize(kept);
}

void SentPacketPool::clear() {
    for (const std::vector<Entry>* entries : {&inUse, &spare})
        for (const Entry& entry : *entries)
            destroy(entry);
    inUse.clear();
    spare.clear();
}

void SentPacketPool::destroy(const Entry& entry) {
    enet_packet_destroy(entry.packet);
}
