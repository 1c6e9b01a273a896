#pragma once

#include "base/util/Types.h"

// Wire format of the reliable-UDP transport. Every multi-byte field is big-endian on the wire;
// the structs below are laid out byte for byte as the commands travel, so received datagrams
// are parsed in place.

enum : u32 {
    ENET_PROTOCOL_NO_PEER = 8191,
    ENET_PROTOCOL_MAXIMUM_PEER_ID = 8191,
    ENET_PROTOCOL_MINIMUM_MTU = 576,
    ENET_PROTOCOL_MAXIMUM_MTU = 4096,
    ENET_PROTOCOL_DEFAULT_MTU = 1400,
    ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS = 32,
    ENET_PROTOCOL_MINIMUM_WINDOW_SIZE = 4096,
    ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE = 32768,
    ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT = 1,
    ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT = 255,
    ENET_PROTOCOL_CONNECT_CHANNEL_COUNT = 32,
    ENET_PROTOCOL_MAXIMUM_PACKET_SIZE = 1u << 30,
    ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT = 1u << 20,
    ENET_PROTOCOL_MAXIMUM_UNCONNECTED_PAYLOAD = 1372,
    // A reassembled packet may not be larger than this: a fragment header can claim up to
    // 2^30 bytes, which the receiver would otherwise have to allocate before any data came.
    ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE = 32u * 1024 * 1024,
};

enum ENetProtocolCommand : u8 {
    ENET_PROTOCOL_COMMAND_NONE = 0,
    ENET_PROTOCOL_COMMAND_ACKNOWLEDGE = 1,
    ENET_PROTOCOL_COMMAND_CONNECT = 2,
    ENET_PROTOCOL_COMMAND_VERIFY_CONNECT = 3,
    ENET_PROTOCOL_COMMAND_DISCONNECT = 4,
    ENET_PROTOCOL_COMMAND_PING = 5,
    ENET_PROTOCOL_COMMAND_SEND_RELIABLE = 6,
    ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE = 7,
    ENET_PROTOCOL_COMMAND_SEND_FRAGMENT = 8,
    ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED = 9,
    ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT = 10,
    ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE = 11,
    ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT = 12,
    ENET_PROTOCOL_COMMAND_UNCONNECTED = 13,
    ENET_PROTOCOL_COMMAND_COUNT = 14,
    ENET_PROTOCOL_COMMAND_MASK = 0x0F,

    ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE = 1 << 7,
    ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED = 1 << 6,
};

enum : u16 {
    ENET_PROTOCOL_HEADER_FLAG_SENT_TIME = 1 << 15,
    ENET_PROTOCOL_HEADER_GENERATION_MASK = 3 << 13,
    ENET_PROTOCOL_HEADER_GENERATION_SHIFT = 13,
    ENET_PROTOCOL_HEADER_PEER_ID_MASK = 0x1FFF,
};

#pragma pack(push, 1)

struct ENetProtocolHeader {
    u16 peerID;
    u16 sentTime;
};

struct ENetProtocolCommandHeader {
    u8 command;
    u8 channelID;
    u16 reliableSequenceNumber;
};

struct ENetProtocolAcknowledge {
    ENetProtocolCommandHeader header;
    u16 receivedReliableSequenceNumber;
    u16 receivedSentTime;
};

struct ENetProtocolConnect {
    ENetProtocolCommandHeader header;
    u16 outgoingPeerID;
    u8 incomingGeneration;
    u8 outgoingGeneration;
    u32 mtu;
    u32 windowSize;
    u32 channelCount;
    u32 incomingBandwidth;
    u32 outgoingBandwidth;
    u32 packetThrottleInterval;
    u32 packetThrottleAcceleration;
    u32 packetThrottleDeceleration;
    u32 connectID; // opaque: copied byte for byte, never converted
    u32 data;
};

// The MTU travels as 16 bits in the first two bytes of its field, followed by two zero bytes.
struct ENetProtocolVerifyConnect {
    ENetProtocolCommandHeader header;
    u16 outgoingPeerID;
    u8 incomingGeneration;
    u8 outgoingGeneration;
    u32 mtu;
    u32 windowSize;
    u32 channelCount;
    u32 incomingBandwidth;
    u32 outgoingBandwidth;
    u32 packetThrottleInterval;
    u32 packetThrottleAcceleration;
    u32 packetThrottleDeceleration;
    u32 connectID;
};

struct ENetProtocolDisconnect {
    ENetProtocolCommandHeader header;
    u32 data;
};

struct ENetProtocolPing {
    ENetProtocolCommandHeader header;
};

struct ENetProtocolSendReliable {
    ENetProtocolCommandHeader header;
    u16 dataLength;
};

struct ENetProtocolSendUnreliable {
    ENetProtocolCommandHeader header;
    u16 unreliableSequenceNumber;
    u16 dataLength;
};

struct ENetProtocolSendUnsequenced {
    ENetProtocolCommandHeader header;
    u16 unsequencedGroup;
    u16 dataLength;
};

struct ENetProtocolSendFragment {
    ENetProtocolCommandHeader header;
    u16 startSequenceNumber;
    u16 dataLength;
    u32 fragmentCount;
    u32 fragmentNumber;
    u32 totalLength;
    u32 fragmentOffset;
};

struct ENetProtocolBandwidthLimit {
    ENetProtocolCommandHeader header;
    u32 incomingBandwidth;
    u32 outgoingBandwidth;
};

struct ENetProtocolThrottleConfigure {
    ENetProtocolCommandHeader header;
    u32 packetThrottleInterval;
    u32 packetThrottleAcceleration;
    u32 packetThrottleDeceleration;
};

struct ENetProtocolUnconnected {
    ENetProtocolCommandHeader header;
    u16 dataLength;
};

union ENetProtocol {
    ENetProtocolCommandHeader header;
    ENetProtocolAcknowledge acknowledge;
    ENetProtocolConnect connect;
    ENetProtocolVerifyConnect verifyConnect;
    ENetProtocolDisconnect disconnect;
    ENetProtocolPing ping;
    ENetProtocolSendReliable sendReliable;
    ENetProtocolSendUnreliable sendUnreliable;
    ENetProtocolSendUnsequenced sendUnsequenced;
    ENetProtocolSendFragment sendFragment;
    ENetProtocolBandwidthLimit bandwidthLimit;
    ENetProtocolThrottleConfigure throttleConfigure;
    ENetProtocolUnconnected unconnected;
};

#pragma pack(pop)

static_assert(sizeof(ENetProtocolConnect) == 48 && sizeof(ENetProtocolVerifyConnect) == 44);
static_assert(sizeof(ENetProtocolSendFragment) == 24 && sizeof(ENetProtocol) == 48);

// Size of a command (header and fields, without its data) by command number; 0 for invalid ones.
u32 enet_protocol_command_size(u8 commandNumber);
