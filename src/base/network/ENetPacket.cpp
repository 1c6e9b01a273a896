/*
 * Creates, resizes and frees reference-counted packets. A new packet has count 0 and belongs to
 * its creator; queues that hold it raise the count, and enet_packet_release frees it when the last
 * of them lets go. NO_ALLOCATE packets borrow their data, so destroying one frees the record only.
 */
#include "base/network/ENetPacket.h"

#include "base/network/ENetMemory.h"

#include <cstring>

ENetPacket* enet_packet_create(const void* data, u32 dataLength, u32 flags) {
    auto* packet = static_cast<ENetPacket*>(enet_malloc(sizeof(ENetPacket)));
    if (flags & ENET_PACKET_FLAG_NO_ALLOCATE) {
        packet->data = static_cast<u8*>(const_cast<void*>(data));
    } else if (dataLength == 0) {
        packet->data = nullptr;
    } else {
        packet->data = static_cast<u8*>(enet_malloc(dataLength));
        if (data != nullptr) std::memcpy(packet->data, data, dataLength);
    }
    packet->referenceCount = 0;
    packet->flags = flags;
    packet->dataLength = dataLength;
    return packet;
}

ENetPacket* enet_packet_create_zeroed(u32 dataLength, u32 flags) {
    auto* packet = static_cast<ENetPacket*>(enet_malloc(sizeof(ENetPacket)));
    packet->data = dataLength != 0 ? static_cast<u8*>(enet_calloc(dataLength)) : nullptr;
    packet->referenceCount = 0;
    // The data is allocated here, so the flag has to go or enet_packet_destroy would leave it
    // behind.
    packet->flags = flags & ~ENET_PACKET_FLAG_NO_ALLOCATE;
    packet->dataLength = dataLength;
    return packet;
}

void enet_packet_destroy(ENetPacket* packet) {
    if (packet == nullptr) return;
    if (!(packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE)) enet_free(packet->data);
    enet_free(packet);
}

int enet_packet_resize(ENetPacket* packet, u32 dataLength) {
    // Shrinking keeps the allocation and changes only the length.
    if (dataLength <= packet->dataLength || (packet->flags & ENET_PACKET_FLAG_NO_ALLOCATE)) {
        packet->dataLength = dataLength;
        return 0;
    }
    auto* newData = static_cast<u8*>(enet_malloc(dataLength));
    if (packet->dataLength != 0) std::memcpy(newData, packet->data, packet->dataLength);
    enet_free(packet->data);
    packet->data = newData;
    packet->dataLength = dataLength;
    return 0;
}

// Needs a count of at least 1: from 0 the unsigned count would wrap and the packet stay.
void enet_packet_release(ENetPacket* packet) {
    if (packet != nullptr && --packet->referenceCount == 0) enet_packet_destroy(packet);
}
