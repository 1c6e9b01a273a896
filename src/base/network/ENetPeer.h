#pragma once

#include "base/network/ENetList.h"
#include "base/network/ENetPacket.h"
#include "base/network/ENetProtocol.h"
#include "base/network/ENetSocket.h"
#include "base/util/Types.h"

struct ENetHost;

enum : u32 {
    ENET_PEER_DEFAULT_RTT = 500,
    ENET_PEER_DEFAULT_PACKET_THROTTLE = 32,
    ENET_PEER_PACKET_THROTTLE_SCALE = 32,
    ENET_PEER_PACKET_THROTTLE_COUNTER = 7,
    ENET_PEER_PACKET_THROTTLE_ACCELERATION = 2,
    ENET_PEER_PACKET_THROTTLE_DECELERATION = 2,
    ENET_PEER_PACKET_THROTTLE_INTERVAL = 5000,
    ENET_PEER_WINDOW_SIZE_SCALE = 64 * 1024,
    ENET_PEER_TIMEOUT_LIMIT = 32,
    ENET_PEER_TIMEOUT_MINIMUM = 8000,
    ENET_PEER_TIMEOUT_MAXIMUM = 35000,
    ENET_PEER_PING_INTERVAL = 1000,
    ENET_PEER_UNSEQUENCED_WINDOWS = 64,
    ENET_PEER_UNSEQUENCED_WINDOW_SIZE = 1024,
    ENET_PEER_FREE_UNSEQUENCED_WINDOWS = 32,
    ENET_PEER_RELIABLE_WINDOWS = 16,
    ENET_PEER_RELIABLE_WINDOW_SIZE = 0x1000,
    ENET_PEER_FREE_RELIABLE_WINDOWS = 8,
    // What a peer may make us hold of its packets not yet delivered (records included): one
    // packet of the reassembly limit being put together and as much again waiting behind a
    // missing reliable number. Beyond it the peer is dropped.
    ENET_PEER_MAXIMUM_HELD_BYTES = 2 * ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE,
    // What we may hold of reliable packets queued for a peer and not yet acknowledged (records
    // included): two of the largest packets we send. Beyond it the peer is dropped.
    ENET_PEER_MAXIMUM_QUEUED_BYTES = 2 * ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE,
};

enum ENetPeerState : u32 {
    ENET_PEER_STATE_DISCONNECTED = 0,
    ENET_PEER_STATE_CONNECTING = 1,
    ENET_PEER_STATE_ACKNOWLEDGING_CONNECT = 2,
    ENET_PEER_STATE_CONNECTION_PENDING = 3,
    ENET_PEER_STATE_CONNECTION_SUCCEEDED = 4,
    ENET_PEER_STATE_CONNECTED = 5,
    ENET_PEER_STATE_DISCONNECT_LATER = 6,
    ENET_PEER_STATE_DISCONNECTING = 7,
    ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT = 8,
    ENET_PEER_STATE_ZOMBIE = 9,
};

// How far a connected peer has come toward its user's trust. A peer that is not trusted may
// lose its slot to a newcomer (see enet_peer_yields_before) and is ended when it has not
// earned trust within the host's handshake time limit. The transport accepts peers as
// trusted; a user that runs a handshake of its own ranks them until it ends.
enum ENetPeerStanding : u8 {
    ENET_PEER_STANDING_TRUSTED = 0,
    ENET_PEER_STANDING_REFUSED = 1,
    ENET_PEER_STANDING_UNPROVEN = 2,
    ENET_PEER_STANDING_PROVING = 3,
};

struct ENetChannel {
    u16 outgoingReliableSequenceNumber;
    u16 outgoingUnreliableSequenceNumber;
    u16 usedReliableWindows;
    u16 reliableWindows[ENET_PEER_RELIABLE_WINDOWS];
    u16 incomingReliableSequenceNumber;
    u16 incomingUnreliableSequenceNumber;
    ENetList incomingReliableCommands;
    ENetList incomingUnreliableCommands;
};

struct ENetOutgoingCommand {
    ENetListNode outgoingCommandList;
    u16 reliableSequenceNumber;
    u16 unreliableSequenceNumber;
    u32 sentTime;
    u32 rto;
    u32 rtoLimit;
    u32 fragmentOffset;
    u16 fragmentLength;
    u16 sendAttempts;
    ENetProtocol command;
    ENetPacket* packet;
};

struct ENetIncomingCommand {
    ENetListNode incomingCommandList;
    u16 reliableSequenceNumber;
    u16 unreliableSequenceNumber;
    ENetProtocol command;
    u32 fragmentCount;
    u32 fragmentsRemaining;
    u32* fragments;
    ENetPacket* packet;
};

struct ENetAcknowledgement {
    ENetListNode acknowledgementList;
    u32 sentTime;
    ENetProtocol command;
};

struct ENetPeer {
    ENetListNode dispatchLink;
    ENetHost* host;
    u16 outgoingPeerID;
    u16 incomingPeerID;
    u32 connectID;
    u8 outgoingGeneration;
    u8 incomingGeneration;
    ENetAddress address;
    ENetPeerState state;
    ENetPeerStanding standing;
    // When the CONNECT of an accepted peer came (service time).
    u32 connectTime;
    ENetChannel* channels;
    u32 channelCount;
    u32 incomingBandwidth;
    u32 outgoingBandwidth;
    u32 incomingBandwidthThrottleEpoch;
    u32 outgoingBandwidthThrottleEpoch;
    u32 outgoingDataTotal;
    u32 lastReceiveTime;
    u32 nextTimeout;
    u32 earliestTimeout;
    u32 packetThrottle;
    u32 packetThrottleLimit;
    u32 packetThrottleCounter;
    u32 packetThrottleEpoch;
    u32 packetThrottleAcceleration;
    u32 packetThrottleDeceleration;
    u32 packetThrottleInterval;
    u32 pingInterval;
    u32 timeoutLimit;
    u32 timeoutMinimum;
    u32 timeoutMaximum;
    u32 lastRtt;
    u32 lowestRtt;
    u32 lastRttVariance;
    u32 highestRttVariance;
    u32 rtt;
    u32 rttVariance;
    u32 mtu;
    u32 windowSize;
    u32 reliableDataInTransit;
    u16 outgoingReliableSequenceNumber;
    ENetList acknowledgements;
    ENetList sentReliableCommands;
    ENetList sentUnreliableCommands;
    ENetList outgoingReliableCommands;
    ENetList outgoingUnreliableCommands;
    ENetList dispatchedCommands;
    bool needsDispatch;
    u16 incomingUnsequencedGroup;
    u16 outgoingUnsequencedGroup;
    u32 unsequencedWindow[ENET_PEER_UNSEQUENCED_WINDOW_SIZE / 32];
    u32 eventData;
    // Bytes of the packets still being put together from fragments, held to the same limit as
    // one reassembled packet.
    u32 reassemblyBytes;
    // Bytes of the packets in the channels' incoming lists with their records, complete or not.
    u32 heldBytes;
    // Bytes of the reliable packets queued for the peer and not yet acknowledged, with their
    // records.
    u32 queuedReliableBytes;
    // Whether reliable commands without a packet (ping, disconnect, ...) may wait in
    // outgoingReliableCommands. False only when none does: behind a full send window the
    // send pass then stops instead of stepping over every packet queued.
    bool controlCommandsQueued;
};

// Connection control.
void enet_peer_disconnect(ENetPeer* peer, u32 data);
void enet_peer_disconnect_now(ENetPeer* peer, u32 data);
void enet_peer_disconnect_later(ENetPeer* peer, u32 data);
void enet_peer_ping(ENetPeer* peer);
void enet_peer_reset(ENetPeer* peer);
void enet_peer_reset_queues(ENetPeer* peer);
int enet_peer_throttle(ENetPeer* peer, u32 rtt);
ENetAcknowledgement* enet_peer_queue_acknowledgement(ENetPeer* peer, const ENetProtocol* command,
                                                     u16 sentTime);
// Allocates the peer's channels, all counters 0 and lists empty.
void enet_peer_setup_channels(ENetPeer* peer, u32 channelCount);
// Puts the peer into the given state and into its host's dispatch queue.
void enet_peer_dispatch_state(ENetPeer* peer, ENetPeerState state);
// Cuts off a peer that broke the protocol: a last DISCONNECT leaves at once and the peer is
// reported as disconnected with reason 0.
void enet_peer_drop(ENetPeer* peer);

// Whether the host's user has been told of the peer's connection: not while the peer is
// half-open, nor once it has acknowledged the VERIFY_CONNECT until its connect event is
// taken.
bool enet_peer_is_known_to_user(const ENetPeer* peer);
// Whether a newcomer may take the peer's slot: a peer its user has not been told of yet
// (whatever its standing), or one that its user has not come to trust.
bool enet_peer_is_provisional(const ENetPeer* peer);
// Whether a provisional peer has had its grace (ENET_HOST_PROVISIONAL_GRACE) by now.
bool enet_peer_may_yield(const ENetPeer* peer, u32 now);
// Whether provisional peer a gives way before provisional peer b: refused, then half-open,
// then unproven, then proving; the older one among equals.
bool enet_peer_yields_before(const ENetPeer* a, const ENetPeer* b);

// Data transfer.
int enet_peer_send(ENetPeer* peer, u8 channelID, ENetPacket* packet);
ENetOutgoingCommand* enet_peer_queue_outgoing_command(ENetPeer* peer, const ENetProtocol* command,
                                                      ENetPacket* packet, u16 length);
void enet_peer_setup_outgoing_command(ENetPeer* peer, ENetOutgoingCommand* outgoingCommand);
// The packet is made here from data (null: zeroed) once the command is known to be kept.
ENetIncomingCommand* enet_peer_queue_incoming_command(ENetPeer* peer, const ENetProtocol* command,
                                                      const void* data, u32 dataLength, u32 flags,
                                                      u32 fragmentCount);
// Looks for the received command numbered r (and u on the unreliable list) among the channel's
// incoming commands, from the newest on. Null when there is none; *position is then the entry a
// new command with these numbers goes behind.
ENetIncomingCommand* enet_peer_find_incoming_command(ENetChannel* channel, bool unreliable, u16 r,
                                                     u16 u, ENetListNode** position);
// The marker enet_peer_queue_incoming_command returns for a command it dropped on purpose.
bool enet_peer_is_discard_marker(const ENetIncomingCommand* command);
void enet_peer_dispatch_incoming_reliable_commands(ENetPeer* peer, ENetChannel* channel);
// A queued entry, when given, is kept even where the delivery rules would drop it: the caller
// still fills it.
void enet_peer_dispatch_incoming_unreliable_commands(ENetPeer* peer, ENetChannel* channel,
                                                     const ENetIncomingCommand* queued = nullptr);
// The bytes a reliable packet command of that length costs us while it waits for its
// acknowledgement.
u32 enet_peer_queued_cost(u32 fragmentLength);
// Takes the oldest dispatched packet; its reference passes to the caller. Null when none.
ENetPacket* enet_peer_receive(ENetPeer* peer, u8* channelID);
