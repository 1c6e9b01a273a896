#pragma once

#include "base/network/ENetList.h"
#include "base/network/ENetPacket.h"
#include "base/network/ENetPeer.h"
#include "base/network/ENetProtocol.h"
#include "base/network/ENetSocket.h"
#include "base/util/Types.h"

enum : u32 {
    ENET_HOST_RECEIVE_BUFFER_SIZE = 4096,
    ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL = 1000,
    ENET_HOST_DEFAULT_MTU = 1400,
    ENET_HOST_CHANNEL_LIMIT = 255,
    ENET_BUFFER_MAXIMUM = 1 + 2 * ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS,
    // A CONNECT proves nothing about its sender's address, so one source address may hold
    // only this many provisional peers (half-open, or not yet trusted by the host's user); a
    // further CONNECT from it takes the slot of the first of them to give way, if any may.
    ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS = 4,
    // A provisional peer gives way to a newcomer only this long after its CONNECT came: a
    // real client acknowledges the VERIFY_CONNECT within a round trip and begins its
    // handshake at once, and one whose slot went to another meanwhile would be left talking
    // to nobody. Refused, a newcomer sends its CONNECT again later.
    ENET_HOST_PROVISIONAL_GRACE = 1000,
    // A provisional peer is ended this long after its CONNECT came. A handshake takes a few
    // round trips; one that has not ended within ten seconds lost so many datagrams that the
    // connection would hardly be usable.
    ENET_HOST_HANDSHAKE_TIME_LIMIT = 10000,
    // Datagrams read in one service step at most. The step runs under the network manager's
    // lock, so a sender that keeps the socket full must not keep the main thread waiting;
    // what is left is read at the next step, a millisecond later.
    ENET_HOST_MAXIMUM_RECEIVES_PER_SERVICE = 256,
};

enum ENetEventType : u32 {
    ENET_EVENT_TYPE_NONE = 0,
    ENET_EVENT_TYPE_CONNECT = 1,
    ENET_EVENT_TYPE_DISCONNECT = 2,
    ENET_EVENT_TYPE_RECEIVE = 3,
    ENET_EVENT_TYPE_UNCONNECTED = 4,
};

struct ENetEvent {
    ENetEventType type;
    ENetPeer* peer;
    ENetAddress address;
    u8 channelID;
    u32 data;
    ENetPacket* packet;
};

struct ENetReceivedUnconnected {
    ENetListNode link;
    ENetPacket* packet;
    ENetAddress address;
};

struct ENetOutgoingUnconnected {
    ENetListNode link;
    ENetProtocolUnconnected command;
    ENetPacket* packet;
    ENetAddress address;
};

struct ENetHost {
    ENetSocket socket;
    ENetAddress address;
    u32 incomingBandwidth;
    u32 outgoingBandwidth;
    u32 bandwidthThrottleEpoch;
    u32 mtu;
    u32 connectCounter;
    bool recalculateBandwidthLimits;
    ENetPeer* peers;
    u32 peerCount;
    u32 channelLimit;
    u32 serviceTime;
    ENetList dispatchQueue;
    ENetList receivedUnconnected;
    ENetList outgoingUnconnected;
    bool continueSending;
    u32 packetSize;
    u16 headerFlags;
    ENetProtocol commands[ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS];
    u32 commandCount;
    ENetBuffer buffers[ENET_BUFFER_MAXIMUM];
    u32 bufferCount;
    u8 receiveBuffer[ENET_HOST_RECEIVE_BUFFER_SIZE];
    ENetAddress receivedAddress;
    u8* receivedData;
    u32 receivedDataLength;
    // Null: datagrams go straight to the socket.
    IDatagramFilter* datagramFilter;
    // Told of a connected provisional peer that is about to be reset, having lost its slot
    // to a newcomer or run out of time, so that its user lets go of it; may be null.
    void (*evictionHandler)(void* context, ENetPeer* peer);
    void* evictionContext;
};

// Process-wide start-up of the transport; 0. enet_deinitialize undoes it.
int enet_initialize();
void enet_deinitialize();

ENetHost* enet_host_create(const ENetAddress* address, u32 peerCount);
void enet_host_destroy(ENetHost* host);
ENetPeer* enet_host_connect(ENetHost* host, const ENetAddress& address, u32 data);
int enet_host_service(ENetHost* host);
int enet_host_check_events(ENetHost* host, ENetEvent* event);
void enet_host_flush(ENetHost* host);
int enet_host_send_unconnected(ENetHost* host, const ENetAddress& address, ENetPacket* packet);
void enet_host_bandwidth_throttle(ENetHost* host);
