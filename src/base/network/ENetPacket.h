#pragma once

#include "base/util/Types.h"

enum ENetPacketFlag : u32 {
    ENET_PACKET_FLAG_RELIABLE = 1,
    ENET_PACKET_FLAG_UNSEQUENCED = 2,
    ENET_PACKET_FLAG_NO_ALLOCATE = 4, // the data belongs to the caller
    ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT = 8,
};

struct ENetPacket {
    u32 referenceCount;
    u32 flags;
    u8* data;
    u32 dataLength;
};

ENetPacket* enet_packet_create(const void* data, u32 dataLength, u32 flags);
// As enet_packet_create without data, the bytes zeroed: a packet to be filled piece by piece.
ENetPacket* enet_packet_create_zeroed(u32 dataLength, u32 flags);
void enet_packet_destroy(ENetPacket* packet);
int enet_packet_resize(ENetPacket* packet, u32 dataLength);
// Drops one transport reference; the packet goes with its last one.
void enet_packet_release(ENetPacket* packet);
