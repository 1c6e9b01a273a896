/*
 * Keeps the state and queues of a transport peer: numbers outgoing commands, puts received ones in
 * order and tears connections down. Sending runs from enet_peer_send, which splits packets too
 * long for one datagram, to enet_peer_setup_outgoing_command, which gives each command its number
 * and list. Received commands wait in their channel until their turn comes, then move to
 * dispatchedCommands, from which enet_peer_receive takes them; the peer joins the host's dispatch
 * queue meanwhile. Byte counters limit what a peer can make this side hold or queue.
 */
#include "base/network/ENetPeer.h"

#include "base/core/Log.h"
#include "base/network/ENetHost.h"
#include "base/network/ENetMemory.h"
#include "base/network/ENetTime.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace {

// Only its address matters: it stands for a command dropped without error, so that callers can
// tell that from null.
ENetIncomingCommand discardMarker;

// Held or queued bytes from which the heap is trimmed when the peer goes.
constexpr u32 TrimAfterBytes = 1024 * 1024;

template <typename T>
T* record(ENetListNode* node) {
    return reinterpret_cast<T*>(node);
}

bool connectedForData(const ENetPeer* peer) {
    return peer->state == ENET_PEER_STATE_CONNECTED ||
           peer->state == ENET_PEER_STATE_DISCONNECT_LATER;
}

// The reliable window of number, counted from the channel's last delivered number so that
// numbers behind it (wrapped) land 16 windows further on.
u32 reliableWindowOf(const ENetChannel* channel, u16 number) {
    // If a window holds 4096 numbers and 65000 was delivered last, in window 15, number 5 gives
    // window 0 + 16 = 16: one ahead, not 15 behind.
    u32 window = number / ENET_PEER_RELIABLE_WINDOW_SIZE;
    if (number < channel->incomingReliableSequenceNumber) window += ENET_PEER_RELIABLE_WINDOWS;
    return window;
}

// Accepts numbers from the current window up to a fixed count of windows ahead. A number already
// passed lands 16 windows on and falls outside, which turns old duplicates away; the last
// delivered number itself still passes and is tested by enet_peer_queue_incoming_command.
bool inReceiveWindow(const ENetChannel* channel, u16 number) {
    const u32 window = reliableWindowOf(channel, number);
    const u32 current = channel->incomingReliableSequenceNumber / ENET_PEER_RELIABLE_WINDOW_SIZE;
    return window >= current && window < current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1;
}

void destroyIncomingCommand(ENetIncomingCommand* command) {
    enet_packet_release(command->packet);
    enet_free(command->fragments);
    enet_free(command);
}

// What a received command costs us while a channel holds it.
u32 heldCost(const ENetIncomingCommand* command) {
    // Has to equal the cost that enet_peer_queue_incoming_command adds, or heldBytes would drift;
    // so dataLength may not change while a channel holds the packet.
    return sizeof(ENetIncomingCommand) + sizeof(ENetPacket) + command->packet->dataLength;
}

// Destroys the channel commands from first up to, not including, last; all but kept.
void removeIncomingCommands(ENetPeer* peer, ENetListNode* first, ENetListNode* last,
                            const ENetIncomingCommand* kept = nullptr) {
    while (first != last) {
        ENetListNode* next = enet_list_next(first);
        auto* command = record<ENetIncomingCommand>(first);
        if (command != kept) {
            enet_list_remove(first);
            // enet_peer_reset does not zero reassemblyBytes, so a packet that still lacks
            // fragments gives its bytes back here.
            if (command->fragmentsRemaining > 0)
                peer->reassemblyBytes -= command->packet->dataLength;
            peer->heldBytes -= heldCost(command);
            destroyIncomingCommand(command);
        }
        first = next;
    }
}

void removeIncomingCommands(ENetPeer* peer, ENetList* list) {
    removeIncomingCommands(peer, enet_list_begin(list), enet_list_end(list));
}

// heldBytes is left alone, since dispatchRun already took these commands off it.
void destroyDispatchedCommands(ENetList* list) {
    while (!enet_list_empty(list))
        destroyIncomingCommand(record<ENetIncomingCommand>(enet_list_remove(enet_list_begin(list))));
}

void removeOutgoingCommands(ENetList* list) {
    while (!enet_list_empty(list)) {
        auto* command = record<ENetOutgoingCommand>(enet_list_remove(enet_list_begin(list)));
        enet_packet_release(command->packet);
        enet_free(command);
    }
}

// needsDispatch tells whether dispatchLink is in the queue. Linking it in twice would corrupt the
// list, and enet_peer_reset_queues relies on the flag to unlink it.
void joinDispatchQueue(ENetPeer* peer) {
    if (peer->needsDispatch) return;
    enet_list_insert(enet_list_end(&peer->host->dispatchQueue), &peer->dispatchLink);
    peer->needsDispatch = true;
}

// Moves first..last (inclusive) to the peer's dispatched commands.
void dispatchRun(ENetPeer* peer, ENetListNode* first, ENetListNode* last) {
    // Dispatched packets no longer count as held, so the limit covers only what waits in the
    // channels. The run needs at least one command, as the loop ends only on reaching last.
    for (ENetListNode* node = first;; node = enet_list_next(node)) {
        peer->heldBytes -= heldCost(record<ENetIncomingCommand>(node));
        if (node == last) break;
    }
    enet_list_move(enet_list_end(&peer->dispatchedCommands), first, last);
    joinDispatchQueue(peer);
}

// The flag decides whether the peer has to acknowledge the DISCONNECT. Channel 0xFF takes its
// number from the peer, so this works after the channels are freed.
void queueDisconnect(ENetPeer* peer, u32 data, u8 flag) {
    ENetProtocol command{};
    command.header.command = ENET_PROTOCOL_COMMAND_DISCONNECT | flag;
    command.header.channelID = 0xFF;
    command.disconnect.data = htonl(data);
    enet_peer_queue_outgoing_command(peer, &command, nullptr, 0);
}

// Commands sent and not yet acknowledged count as pending, since they may have to be sent again;
// unreliable ones already sent do not.
bool hasPendingCommands(ENetPeer* peer) {
    return !enet_list_empty(&peer->outgoingReliableCommands) ||
           !enet_list_empty(&peer->outgoingUnreliableCommands) ||
           !enet_list_empty(&peer->sentReliableCommands);
}

// Refused peers give way first, then half-open ones, then those whose handshake has yet to
// begin (their connect not yet seen by the host's user among them), then those in the
// middle of it.
u32 yieldOrder(const ENetPeer* peer) {
    if (peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) return 1;
    if (peer->state == ENET_PEER_STATE_CONNECTION_PENDING) return 2;
    switch (peer->standing) {
    case ENET_PEER_STANDING_REFUSED:
        return 0;
    case ENET_PEER_STANDING_UNPROVEN:
        return 2;
    default:
        return 3;
    }
}

// The marker has no fragment bits to record arrivals in, so a dropped fragmented packet gives
// null.
ENetIncomingCommand* discard(u32 fragmentCount) {
    return fragmentCount > 0 ? nullptr : &discardMarker;
}

} // namespace

// Expects a peer without channels, as after a reset: an earlier array would be overwritten, not
// freed. Zeroed channels start at 0, so the first reliable command is number 1.
void enet_peer_setup_channels(ENetPeer* peer, u32 channelCount) {
    peer->channels = static_cast<ENetChannel*>(enet_calloc(channelCount * sizeof(ENetChannel)));
    peer->channelCount = channelCount;
    for (u32 i = 0; i < channelCount; ++i) {
        enet_list_clear(&peer->channels[i].incomingReliableCommands);
        enet_list_clear(&peer->channels[i].incomingUnreliableCommands);
    }
}

void enet_peer_dispatch_state(ENetPeer* peer, ENetPeerState state) {
    peer->state = state;
    joinDispatchQueue(peer);
}

// Returns 1 when the throttle was raised, -1 when lowered, otherwise 0. With lastRtt 100 and
// lastRttVariance 10, an rtt of 95 raises it, 121 lowers it and 100 to 120 leave it. While the
// variance is at least as large as lastRtt, no comparison is made and the throttle goes straight
// to its limit.
int enet_peer_throttle(ENetPeer* peer, u32 rtt) {
    if (peer->lastRtt <= peer->lastRttVariance) {
        peer->packetThrottle = peer->packetThrottleLimit;
    } else if (rtt < peer->lastRtt) {
        peer->packetThrottle = std::min(peer->packetThrottle + peer->packetThrottleAcceleration,
                                        peer->packetThrottleLimit);
        return 1;
    } else if (rtt > peer->lastRtt + 2 * peer->lastRttVariance) {
        peer->packetThrottle = peer->packetThrottle > peer->packetThrottleDeceleration
                                   ? peer->packetThrottle - peer->packetThrottleDeceleration
                                   : 0;
        return -1;
    }
    return 0;
}

// Frees everything queued for or from the peer, the channels included, without touching its state.
// Channel pointers may not be used afterwards, and a final DISCONNECT has to be queued after this
// call, not before.
void enet_peer_reset_queues(ENetPeer* peer) {
    if (peer->needsDispatch) {
        enet_list_remove(&peer->dispatchLink);
        peer->needsDispatch = false;
    }
    while (!enet_list_empty(&peer->acknowledgements))
        enet_free(enet_list_remove(enet_list_begin(&peer->acknowledgements)));
    removeOutgoingCommands(&peer->sentReliableCommands);
    removeOutgoingCommands(&peer->sentUnreliableCommands);
    removeOutgoingCommands(&peer->outgoingReliableCommands);
    removeOutgoingCommands(&peer->outgoingUnreliableCommands);
    peer->controlCommandsQueued = false;
    destroyDispatchedCommands(&peer->dispatchedCommands);
    if (peer->channels != nullptr) {
        // A verify may have lowered channelCount below the channels allocated; those above
        // it never held a command.
        for (u32 i = 0; i < peer->channelCount; ++i) {
            removeIncomingCommands(peer, &peer->channels[i].incomingReliableCommands);
            removeIncomingCommands(peer, &peer->channels[i].incomingUnreliableCommands);
        }
        enet_free(peer->channels);
    }
    peer->channels = nullptr;
    peer->channelCount = 0;
    // A peer that made us hold much leaves the heap with free pages the system may have back.
    const bool heldMuch = peer->heldBytes + peer->queuedReliableBytes > TrimAfterBytes;
    peer->heldBytes = 0;
    peer->queuedReliableBytes = 0;
    if (heldMuch) enet_memory_trim();
}

// Makes the slot free at once, sending nothing and raising no event. Needs peer->host and
// initialised lists. What belongs to the slot stays: host, incomingPeerID and the two generations.
void enet_peer_reset(ENetPeer* peer) {
    peer->outgoingPeerID = ENET_PROTOCOL_NO_PEER;
    peer->connectID = 0;
    peer->state = ENET_PEER_STATE_DISCONNECTED;
    // enet_host_connect keeps this value, so a connection started from this side does not become
    // provisional through its standing.
    peer->standing = ENET_PEER_STANDING_TRUSTED;
    peer->connectTime = 0;
    peer->incomingBandwidth = 0;
    peer->outgoingBandwidth = 0;
    peer->incomingBandwidthThrottleEpoch = 0;
    peer->outgoingBandwidthThrottleEpoch = 0;
    peer->outgoingDataTotal = 0;
    peer->lastReceiveTime = 0;
    peer->nextTimeout = 0;
    peer->earliestTimeout = 0;
    peer->packetThrottle = ENET_PEER_DEFAULT_PACKET_THROTTLE;
    peer->packetThrottleLimit = ENET_PEER_PACKET_THROTTLE_SCALE;
    peer->packetThrottleCounter = 0;
    peer->packetThrottleEpoch = 0;
    peer->packetThrottleAcceleration = ENET_PEER_PACKET_THROTTLE_ACCELERATION;
    peer->packetThrottleDeceleration = ENET_PEER_PACKET_THROTTLE_DECELERATION;
    peer->packetThrottleInterval = ENET_PEER_PACKET_THROTTLE_INTERVAL;
    peer->pingInterval = ENET_PEER_PING_INTERVAL;
    peer->timeoutLimit = ENET_PEER_TIMEOUT_LIMIT;
    peer->timeoutMinimum = ENET_PEER_TIMEOUT_MINIMUM;
    peer->timeoutMaximum = ENET_PEER_TIMEOUT_MAXIMUM;
    peer->lastRtt = ENET_PEER_DEFAULT_RTT;
    peer->lowestRtt = ENET_PEER_DEFAULT_RTT;
    peer->lastRttVariance = 0;
    peer->highestRttVariance = 0;
    peer->rtt = ENET_PEER_DEFAULT_RTT;
    peer->rttVariance = 0;
    peer->mtu = peer->host->mtu;
    peer->windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    peer->reliableDataInTransit = 0;
    peer->outgoingReliableSequenceNumber = 0;
    peer->incomingUnsequencedGroup = 0;
    peer->outgoingUnsequencedGroup = 0;
    std::memset(peer->unsequencedWindow, 0, sizeof(peer->unsequencedWindow));
    peer->eventData = 0;
    enet_peer_reset_queues(peer);
}

// Provisional are peers the user has not seen yet and those it has seen but that are not marked as
// trusted. A disconnected or zombie slot is excluded, having no connection left to judge.
bool enet_peer_is_provisional(const ENetPeer* peer) {
    if (!enet_peer_is_known_to_user(peer)) return true;
    return peer->standing != ENET_PEER_STANDING_TRUSTED &&
           peer->state != ENET_PEER_STATE_DISCONNECTED && peer->state != ENET_PEER_STATE_ZOMBIE;
}

bool enet_peer_is_known_to_user(const ENetPeer* peer) {
    return peer->state != ENET_PEER_STATE_ACKNOWLEDGING_CONNECT &&
           peer->state != ENET_PEER_STATE_CONNECTION_PENDING;
}

bool enet_peer_may_yield(const ENetPeer* peer, u32 now) {
    return enet_peer_is_provisional(peer) &&
           ENET_TIME_DIFFERENCE(now, peer->connectTime) >= ENET_HOST_PROVISIONAL_GRACE;
}

// Rank decides first, then age: within one rank the peer that connected earlier goes. Equal rank
// and time give false either way round.
bool enet_peer_yields_before(const ENetPeer* a, const ENetPeer* b) {
    const u32 aOrder = yieldOrder(a), bOrder = yieldOrder(b);
    if (aOrder != bOrder) return aOrder < bOrder;
    return ENET_TIME_LESS(a->connectTime, b->connectTime);
}

void enet_peer_ping(ENetPeer* peer) {
    if (peer->state != ENET_PEER_STATE_CONNECTED) return;
    ENetProtocol command{};
    command.header.command = ENET_PROTOCOL_COMMAND_PING | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    command.header.channelID = 0xFF;
    enet_peer_queue_outgoing_command(peer, &command, nullptr, 0);
}

// A connected peer gets an acknowledged DISCONNECT and keeps its slot as DISCONNECTING. In the
// states before that the DISCONNECT goes out once, unacknowledged, and the slot is freed at once
// without an event. Calls on a peer that is already ending do nothing, so the data of the first
// call stands.
void enet_peer_disconnect(ENetPeer* peer, u32 data) {
    const ENetPeerState state = peer->state;
    if (state == ENET_PEER_STATE_DISCONNECTING || state == ENET_PEER_STATE_DISCONNECTED ||
        state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT || state == ENET_PEER_STATE_ZOMBIE)
        return;
    enet_peer_reset_queues(peer);
    const bool orderly =
        state == ENET_PEER_STATE_CONNECTED || state == ENET_PEER_STATE_DISCONNECT_LATER;
    queueDisconnect(peer, data,
                    orderly ? ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE
                            : ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED);
    if (orderly) {
        peer->state = ENET_PEER_STATE_DISCONNECTING;
    } else {
        // The flush has to come first, as the reset would delete the queued DISCONNECT unsent.
        enet_host_flush(peer->host);
        enet_peer_reset(peer);
    }
}

// Frees the slot before returning and raises no event. A DISCONNECTING peer has had its DISCONNECT
// queued already and a zombie's connection is over, so neither gets another.
void enet_peer_disconnect_now(ENetPeer* peer, u32 data) {
    if (peer->state == ENET_PEER_STATE_DISCONNECTED) return;
    if (peer->state != ENET_PEER_STATE_ZOMBIE && peer->state != ENET_PEER_STATE_DISCONNECTING) {
        enet_peer_reset_queues(peer);
        queueDisconnect(peer, data, ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED);
        enet_host_flush(peer->host);
    }
    enet_peer_reset(peer);
}

// With commands pending, data is kept in eventData until the connection can end. No new packets
// join meanwhile: enet_peer_send refuses a peer in this state and received ones are discarded.
void enet_peer_disconnect_later(ENetPeer* peer, u32 data) {
    if (connectedForData(peer) && hasPendingCommands(peer)) {
        peer->state = ENET_PEER_STATE_DISCONNECT_LATER;
        peer->eventData = data;
    } else {
        enet_peer_disconnect(peer, data);
    }
}

// Unlike enet_peer_disconnect_now this leaves a zombie in the dispatch queue, so the host's user
// gets a DISCONNECT event with data 0 and the slot is freed then. The channels are gone on return,
// so callers have to stop working on them.
void enet_peer_drop(ENetPeer* peer) {
    enet_peer_reset_queues(peer);
    queueDisconnect(peer, 0, ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED);
    enet_host_flush(peer->host);
    peer->eventData = 0;
    enet_peer_dispatch_state(peer, ENET_PEER_STATE_ZOMBIE);
}

ENetAcknowledgement* enet_peer_queue_acknowledgement(ENetPeer* peer, const ENetProtocol* command,
                                                     u16 sentTime) {
    if (command->header.channelID < peer->channelCount) {
        const ENetChannel* channel = &peer->channels[command->header.channelID];
        const u32 window = reliableWindowOf(channel, command->header.reliableSequenceNumber);
        const u32 current =
            channel->incomingReliableSequenceNumber / ENET_PEER_RELIABLE_WINDOW_SIZE;
        // These windows lie just past those enet_peer_queue_incoming_command takes: the command
        // will be dropped, and an acknowledgement would keep its sender from sending it again.
        // Windows further on are taken for numbers already passed; those are acknowledged once
        // more, since the first acknowledgement may have been lost.
        if (window >= current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1 &&
            window <= current + ENET_PEER_FREE_RELIABLE_WINDOWS)
            return nullptr;
    }
    auto* acknowledgement =
        static_cast<ENetAcknowledgement*>(enet_malloc(sizeof(ENetAcknowledgement)));
    peer->outgoingDataTotal += sizeof(ENetProtocolAcknowledge);
    acknowledgement->sentTime = sentTime;
    // The command lies in the received datagram and may end with it: only its header, all
    // that the acknowledgement needs, is read.
    acknowledgement->command = ENetProtocol{};
    acknowledgement->command.header = command->header;
    enet_list_insert(enet_list_end(&peer->acknowledgements), &acknowledgement->acknowledgementList);
    return acknowledgement;
}

// Gives the command its numbers, writes them in network byte order and appends it to the reliable
// or unreliable list. Numbers follow the order of calls, so commands have to come here in the
// order in which the receiver is to see them.
void enet_peer_setup_outgoing_command(ENetPeer* peer, ENetOutgoingCommand* outgoingCommand) {
    ENetProtocol& command = outgoingCommand->command;
    const u8 channelID = command.header.channelID;
    peer->outgoingDataTotal +=
        enet_protocol_command_size(command.header.command) + outgoingCommand->fragmentLength;
    // Commands of channel 0xFF share one number sequence per peer. This test comes first because
    // 0xFF is no index into channels.
    if (channelID == 0xFF) {
        ++peer->outgoingReliableSequenceNumber;
        outgoingCommand->reliableSequenceNumber = peer->outgoingReliableSequenceNumber;
        outgoingCommand->unreliableSequenceNumber = 0;
    } else if (command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
        // Unreliable numbers count from the last reliable command, so each reliable one restarts
        // them. After reliable 7, the next unreliable commands are 7/1 and 7/2.
        ENetChannel* channel = &peer->channels[channelID];
        ++channel->outgoingReliableSequenceNumber;
        channel->outgoingUnreliableSequenceNumber = 0;
        outgoingCommand->reliableSequenceNumber = channel->outgoingReliableSequenceNumber;
        outgoingCommand->unreliableSequenceNumber = 0;
    } else if (command.header.command & ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED) {
        ++peer->outgoingUnsequencedGroup;
        outgoingCommand->reliableSequenceNumber = 0;
        outgoingCommand->unreliableSequenceNumber = 0;
    } else {
        ENetChannel* channel = &peer->channels[channelID];
        // Only the first fragment advances the number, so the fragments of one packet share it.
        if (outgoingCommand->fragmentOffset == 0) ++channel->outgoingUnreliableSequenceNumber;
        outgoingCommand->reliableSequenceNumber = channel->outgoingReliableSequenceNumber;
        outgoingCommand->unreliableSequenceNumber = channel->outgoingUnreliableSequenceNumber;
    }
    outgoingCommand->sendAttempts = 0;
    outgoingCommand->sentTime = 0;
    outgoingCommand->rto = 0;
    outgoingCommand->rtoLimit = 0;
    command.header.reliableSequenceNumber = htons(outgoingCommand->reliableSequenceNumber);
    switch (command.header.command & ENET_PROTOCOL_COMMAND_MASK) {
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        command.sendUnreliable.unreliableSequenceNumber =
            htons(outgoingCommand->unreliableSequenceNumber);
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        command.sendUnsequenced.unsequencedGroup = htons(peer->outgoingUnsequencedGroup);
        break;
    default:
        break;
    }
    const bool reliable = (command.header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) != 0;
    if (reliable && outgoingCommand->packet == nullptr) peer->controlCommandsQueued = true;
    if (reliable && outgoingCommand->packet != nullptr)
        peer->queuedReliableBytes += enet_peer_queued_cost(outgoingCommand->fragmentLength);
    ENetList* list = reliable ? &peer->outgoingReliableCommands : &peer->outgoingUnreliableCommands;
    enet_list_insert(enet_list_end(list), &outgoingCommand->outgoingCommandList);
}

namespace {

// Takes no reference to the packet; the callers add theirs, sendFragmented those of all its
// fragments at once.
ENetOutgoingCommand* newOutgoingCommand(const ENetProtocol* command, ENetPacket* packet, u32 offset,
                                        u16 length) {
    auto* outgoing = static_cast<ENetOutgoingCommand*>(enet_malloc(sizeof(ENetOutgoingCommand)));
    std::memset(outgoing, 0, sizeof(*outgoing));
    outgoing->command = *command;
    outgoing->fragmentOffset = offset;
    outgoing->fragmentLength = length;
    outgoing->packet = packet;
    return outgoing;
}

// Splits a packet into commands that share it, each naming its own range. 3000 bytes at 1372 a
// fragment make (3000 + 1371) / 1372 = 3 fragments, the last of 256 bytes. On -1 nothing was
// queued.
int sendFragmented(ENetPeer* peer, u8 channelID, ENetPacket* packet, u32 fragmentLength) {
    const u32 fragmentCount = (packet->dataLength + fragmentLength - 1) / fragmentLength;
    if (fragmentCount > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT) return -1;
    const ENetChannel* channel = &peer->channels[channelID];
    u8 commandNumber;
    u16 startSequenceNumber;
    // Fragments go unreliably only if the packet asks for it and is not marked reliable; a long
    // packet with neither flag is sent reliably. So is one on a channel whose unreliable number
    // has reached 0xFFFF, as the next would wrap to 0.
    if ((packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT)) ==
            ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT &&
        channel->outgoingUnreliableSequenceNumber < 0xFFFF) {
        commandNumber = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
        startSequenceNumber = htons(channel->outgoingUnreliableSequenceNumber + 1);
    } else {
        commandNumber =
            ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
        // This foretells the number that enet_peer_setup_outgoing_command will give the first
        // fragment, so nothing else may be queued on the channel before the loop below. Reliable
        // fragments take one number each: starting at 10, three use 10, 11 and 12.
        startSequenceNumber = htons(channel->outgoingReliableSequenceNumber + 1);
    }
    // Build every fragment first so that their numbers follow one another.
    ENetList fragments;
    enet_list_clear(&fragments);
    u32 fragmentNumber = 0;
    for (u32 offset = 0; offset < packet->dataLength; ++fragmentNumber, offset += fragmentLength) {
        const u32 length = std::min(fragmentLength, packet->dataLength - offset);
        ENetProtocol command{};
        command.header.command = commandNumber;
        command.header.channelID = channelID;
        command.sendFragment.startSequenceNumber = startSequenceNumber;
        command.sendFragment.dataLength = htons(static_cast<u16>(length));
        command.sendFragment.fragmentCount = htonl(fragmentCount);
        command.sendFragment.fragmentNumber = htonl(fragmentNumber);
        command.sendFragment.totalLength = htonl(packet->dataLength);
        command.sendFragment.fragmentOffset = htonl(offset);
        ENetOutgoingCommand* fragment =
            newOutgoingCommand(&command, packet, offset, static_cast<u16>(length));
        enet_list_insert(enet_list_end(&fragments), &fragment->outgoingCommandList);
    }
    packet->referenceCount += fragmentNumber;
    while (!enet_list_empty(&fragments)) {
        enet_peer_setup_outgoing_command(
            peer, record<ENetOutgoingCommand>(enet_list_remove(enet_list_begin(&fragments))));
    }
    return 0;
}

} // namespace

ENetOutgoingCommand* enet_peer_queue_outgoing_command(ENetPeer* peer, const ENetProtocol* command,
                                                      ENetPacket* packet, u16 length) {
    ENetOutgoingCommand* outgoing = newOutgoingCommand(command, packet, 0, length);
    if (packet != nullptr) ++packet->referenceCount;
    enet_peer_setup_outgoing_command(peer, outgoing);
    return outgoing;
}

// Includes the record, so that a flood of tiny packets reaches the limit too.
u32 enet_peer_queued_cost(u32 fragmentLength) {
    return sizeof(ENetOutgoingCommand) + fragmentLength;
}

// On 0 the queued commands hold the packet; on -1 it stays with the caller, and the peer may have
// been dropped, in which case its channels are gone.
int enet_peer_send(ENetPeer* peer, u8 channelID, ENetPacket* packet) {
    // Nothing larger than the receiver's reassembly limit is sent: the receiver would drop us.
    if (peer->state != ENET_PEER_STATE_CONNECTED || channelID >= peer->channelCount ||
        packet->dataLength > ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE)
        return -1;
    // A peer that leaves this much unacknowledged is not taking what we send: it goes.
    if (u64(peer->queuedReliableBytes) + packet->dataLength > ENET_PEER_MAXIMUM_QUEUED_BYTES) {
        Log::getInstance().writeText(
            "Warning: the network transport dropped a peer that left too much unacknowledged\n");
        enet_peer_drop(peer);
        return -1;
    }
    const u32 fragmentLength =
        peer->mtu - sizeof(ENetProtocolHeader) - sizeof(ENetProtocolSendFragment);
    if (packet->dataLength > fragmentLength)
        return sendFragmented(peer, channelID, packet, fragmentLength);

    ENetProtocol command{};
    command.header.channelID = channelID;
    const u16 length = static_cast<u16>(packet->dataLength);
    if ((packet->flags & (ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED)) ==
        ENET_PACKET_FLAG_UNSEQUENCED) {
        command.header.command =
            ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED | ENET_PROTOCOL_COMMAND_FLAG_UNSEQUENCED;
        command.sendUnsequenced.dataLength = htons(length);
    } else if ((packet->flags & ENET_PACKET_FLAG_RELIABLE) ||
               peer->channels[channelID].outgoingUnreliableSequenceNumber >= 0xFFFF) {
        // Also taken when the unreliable number is used up: the reliable command restarts it,
        // whereas a wrapped number would look old to the receiver.
        command.header.command =
            ENET_PROTOCOL_COMMAND_SEND_RELIABLE | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
        command.sendReliable.dataLength = htons(length);
    } else {
        command.header.command = ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE;
        command.sendUnreliable.dataLength = htons(length);
    }
    enet_peer_queue_outgoing_command(peer, &command, packet, length);
    return 0;
}

// Searches from the back, where commands arriving in order belong. Returns the command with these
// numbers, or null with *position set to the node after which it would go; that is the sentinel if
// it belongs at the front.
ENetIncomingCommand* enet_peer_find_incoming_command(ENetChannel* channel, bool unreliable, u16 r,
                                                     u16 u, ENetListNode** position) {
    ENetList* list =
        unreliable ? &channel->incomingUnreliableCommands : &channel->incomingReliableCommands;
    const u16 current = channel->incomingReliableSequenceNumber;
    ENetListNode* node = enet_list_back(list);
    for (; node != enet_list_end(list); node = enet_list_previous(node)) {
        auto* entry = record<ENetIncomingCommand>(node);
        if ((entry->command.header.command & ENET_PROTOCOL_COMMAND_MASK) ==
            ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED)
            continue;
        // Numbers behind the channel's (wrapped) sort after those ahead of it.
        if (r >= current) {
            // With 65000 delivered last and 65001, 65535 and 3 waiting, number 1 passes over 3 and
            // stops at 65535, which lies before the wrap: it goes between the two.
            if (entry->reliableSequenceNumber < current) continue;
        } else if (entry->reliableSequenceNumber >= current) {
            break;
        }
        if (entry->reliableSequenceNumber < r) break;
        if (entry->reliableSequenceNumber > r) continue;
        if (unreliable && entry->unreliableSequenceNumber != u) {
            if (entry->unreliableSequenceNumber < u) break;
            continue;
        }
        *position = node;
        return entry;
    }
    *position = node;
    return nullptr;
}

bool enet_peer_is_discard_marker(const ENetIncomingCommand* command) {
    return command == &discardMarker;
}

// Gives the new command, the marker for an unfragmented one dropped as late or duplicate, or null
// for a dropped fragmented one and for an exceeded limit. The caller has to make sure that
// channelID is below channelCount. Null data asks for a zeroed packet.
ENetIncomingCommand* enet_peer_queue_incoming_command(ENetPeer* peer, const ENetProtocol* command,
                                                      const void* data, u32 dataLength, u32 flags,
                                                      u32 fragmentCount) {
    if (peer->state == ENET_PEER_STATE_DISCONNECT_LATER) return discard(fragmentCount);
    ENetChannel* channel = &peer->channels[command->header.channelID];
    const u8 commandNumber = command->header.command & ENET_PROTOCOL_COMMAND_MASK;
    const u16 r = command->header.reliableSequenceNumber;
    u16 u = 0;
    if (commandNumber != ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED && !inReceiveWindow(channel, r))
        return discard(fragmentCount);

    ENetListNode* position;
    switch (commandNumber) {
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        // The window test lets the last delivered number through, so it is caught here; the search
        // finds a copy that still waits.
        if (r == channel->incomingReliableSequenceNumber ||
            enet_peer_find_incoming_command(channel, false, r, 0, &position) != nullptr)
            return discard(fragmentCount);
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        u = ntohs(command->sendUnreliable.unreliableSequenceNumber);
        // Late means not past the last unreliable number delivered after the same reliable one.
        if ((r == channel->incomingReliableSequenceNumber &&
             u <= channel->incomingUnreliableSequenceNumber) ||
            enet_peer_find_incoming_command(channel, true, r, u, &position) != nullptr)
            return discard(fragmentCount);
        break;
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        // Insertion follows position, and what follows the sentinel is the front of the list, so
        // dispatch reaches the command before any that could stop it.
        position = enet_list_end(&channel->incomingUnreliableCommands);
        break;
    default:
        return discard(fragmentCount);
    }
    if (fragmentCount > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT) return nullptr;
    // A peer may not make us hold without bound what waits for a missing number.
    const u64 cost = sizeof(ENetIncomingCommand) + sizeof(ENetPacket) + u64(dataLength);
    if (peer->heldBytes + cost > ENET_PEER_MAXIMUM_HELD_BYTES) {
        Log::getInstance().writeText(
            "Warning: the network transport dropped a peer that held too many undelivered "
            "packets\n");
        // The drop has freed the channels, so channel and position may not be used from here on.
        enet_peer_drop(peer);
        return nullptr;
    }

    auto* incoming = static_cast<ENetIncomingCommand*>(enet_malloc(sizeof(ENetIncomingCommand)));
    incoming->reliableSequenceNumber = r;
    incoming->unreliableSequenceNumber = u;
    incoming->command = *command;
    incoming->fragmentCount = fragmentCount;
    incoming->fragmentsRemaining = fragmentCount;
    incoming->fragments = nullptr;
    // A packet put together from fragments starts zeroed, so bytes no fragment covered
    // never carry stale memory to the receiver.
    incoming->packet = data != nullptr ? enet_packet_create(data, dataLength, flags)
                                       : enet_packet_create_zeroed(dataLength, flags);
    ++incoming->packet->referenceCount;
    peer->heldBytes += static_cast<u32>(cost);
    // One bit for each fragment, in 32-bit words: 33 fragments take (33 + 31) / 32 = 2 words, 8
    // bytes.
    if (fragmentCount > 0)
        incoming->fragments = static_cast<u32*>(enet_calloc((fragmentCount + 31) / 32 * 4));
    enet_list_insert(enet_list_next(position), &incoming->incomingCommandList);

    if (commandNumber == ENET_PROTOCOL_COMMAND_SEND_FRAGMENT ||
        commandNumber == ENET_PROTOCOL_COMMAND_SEND_RELIABLE)
        enet_peer_dispatch_incoming_reliable_commands(peer, channel);
    else
        enet_peer_dispatch_incoming_unreliable_commands(peer, channel, incoming);
    return incoming;
}

// Hands over the unbroken run at the front of the list and stops at the first gap or unfinished
// packet. A late number 5 thus holds back 6 and 7, and its arrival releases all three together.
void enet_peer_dispatch_incoming_reliable_commands(ENetPeer* peer, ENetChannel* channel) {
    ENetList* list = &channel->incomingReliableCommands;
    ENetListNode* node = enet_list_begin(list);
    for (; node != enet_list_end(list); node = enet_list_next(node)) {
        const auto* incoming = record<ENetIncomingCommand>(node);
        // The cast matters at the wrap: 65535 + 1 is computed as int and would never equal 0.
        if (incoming->fragmentsRemaining > 0 ||
            incoming->reliableSequenceNumber !=
                static_cast<u16>(channel->incomingReliableSequenceNumber + 1))
            break;
        channel->incomingReliableSequenceNumber = incoming->reliableSequenceNumber;
        // A fragmented packet uses one number per fragment: starting at 10 with three, it moves
        // the channel on to 12, so 13 comes next.
        if (incoming->fragmentCount > 0)
            channel->incomingReliableSequenceNumber += incoming->fragmentCount - 1;
    }
    if (node == enet_list_begin(list)) return;
    // The sender restarts its unreliable numbers with each reliable command; left alone, the old
    // value would make new commands look late.
    channel->incomingUnreliableSequenceNumber = 0;
    dispatchRun(peer, enet_list_begin(list), enet_list_previous(node));
    // Unreliable commands that came ahead of this reliable number may be due now.
    enet_peer_dispatch_incoming_unreliable_commands(peer, channel);
}

// Delivers finished commands that belong to the current reliable number, in runs and without
// waiting for missing numbers: 4 may follow 2. The queued command is the one the caller is about
// to return, so it is spared when others are removed.
void enet_peer_dispatch_incoming_unreliable_commands(ENetPeer* peer, ENetChannel* channel,
                                                     const ENetIncomingCommand* queued) {
    ENetList* list = &channel->incomingUnreliableCommands;
    ENetListNode* start = enet_list_begin(list);
    ENetListNode* dropped = start;
    ENetListNode* node = start;
    for (; node != enet_list_end(list); node = enet_list_next(node)) {
        const auto* incoming = record<ENetIncomingCommand>(node);
        if ((incoming->command.header.command & ENET_PROTOCOL_COMMAND_MASK) ==
            ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED)
            continue;
        if (incoming->reliableSequenceNumber != channel->incomingReliableSequenceNumber) break;
        // An unfinished packet is no part of a run: if it comes first, the run begins one later,
        // otherwise what came before it is dispatched.
        if (incoming->fragmentsRemaining == 0) {
            channel->incomingUnreliableSequenceNumber = incoming->unreliableSequenceNumber;
        } else if (start == node) {
            start = enet_list_next(node);
        } else {
            dispatchRun(peer, start, enet_list_previous(node));
            start = dropped = enet_list_next(node);
        }
    }
    if (start != node) {
        dispatchRun(peer, start, enet_list_previous(node));
        if (node != enet_list_end(list))
            removeIncomingCommands(peer, enet_list_begin(list), enet_list_next(node), queued);
    } else {
        removeIncomingCommands(peer, enet_list_begin(list), dropped, queued);
    }
}

// Null when nothing is dispatched. Leaves the host's dispatch queue alone; enet_host_check_events
// takes the peer out and puts it back.
ENetPacket* enet_peer_receive(ENetPeer* peer, u8* channelID) {
    if (enet_list_empty(&peer->dispatchedCommands)) return nullptr;
    auto* incoming =
        record<ENetIncomingCommand>(enet_list_remove(enet_list_begin(&peer->dispatchedCommands)));
    if (channelID != nullptr) *channelID = incoming->command.header.channelID;
    ENetPacket* packet = incoming->packet;
    // Not enet_packet_release: the count may reach 0 while the packet passes to the caller, who
    // has to destroy it.
    --packet->referenceCount;
    enet_free(incoming->fragments);
    enet_free(incoming);
    return packet;
}
