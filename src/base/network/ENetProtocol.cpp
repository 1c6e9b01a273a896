// The service step of a host: parsing received datagrams and their commands, and assembling
// the outgoing datagrams of every peer.
#include "base/network/ENetProtocol.h"

#include "base/network/ENetHost.h"
#include "base/network/ENetMemory.h"
#include "base/network/ENetTime.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by command number, so the order of the entries has to match the command values. The zero
// for number 0 marks it as no real command, and the parse loop stops at a size of zero. Both kinds
// of fragment share one layout, hence the repeated ENetProtocolSendFragment.
constexpr u32 commandSizes[ENET_PROTOCOL_COMMAND_COUNT] = {
    0,
    sizeof(ENetProtocolAcknowledge),
    sizeof(ENetProtocolConnect),
    sizeof(ENetProtocolVerifyConnect),
    sizeof(ENetProtocolDisconnect),
    sizeof(ENetProtocolPing),
    sizeof(ENetProtocolSendReliable),
    sizeof(ENetProtocolSendUnreliable),
    sizeof(ENetProtocolSendFragment),
    sizeof(ENetProtocolSendUnsequenced),
    sizeof(ENetProtocolBandwidthLimit),
    sizeof(ENetProtocolThrottleConfigure),
    sizeof(ENetProtocolSendFragment),
    sizeof(ENetProtocolUnconnected),
};

// Works only for records whose list node is their first member, since the node's address is taken
// as the address of the whole record. Moving the node inside such a type would make every cast
// here point at the wrong place.
template <typename T>
T* record(ENetListNode* node) {
    return reinterpret_cast<T*>(node);
}

u32 clampWindow(u32 windowSize) {
    return std::clamp<u32>(windowSize, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE,
                           ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);
}

// The division comes first, so a bandwidth below the scale gives 0. Callers pass the result
// through clampWindow, which lifts it to the minimum window.
u32 windowForBandwidth(u32 bandwidth) {
    return (bandwidth / ENET_PEER_WINDOW_SIZE_SCALE) * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
}

// The next 2-bit generation after wanted (255: after current), never equal to current.
u8 nextGeneration(u8 wanted, u8 current) {
    // Examples: wanted 255 and current 3 give (3 + 1) & 3 = 0. Wanted 1 and current 2 give 2 at
    // first, which equals current, so the second step moves on to 3.
    u8 generation = wanted == 0xFF ? current : wanted;
    generation = (generation + 1) & 3;
    if (generation == current) generation = (generation + 1) & 3;
    return generation;
}

// DISCONNECT_LATER counts as connected because such a peer still has queues to drain before its
// real disconnect begins.
bool connectedForData(const ENetPeer* peer) {
    return peer->state == ENET_PEER_STATE_CONNECTED ||
           peer->state == ENET_PEER_STATE_DISCONNECT_LATER;
}

// Called once the handshake is complete. The side that sent the CONNECT is still CONNECTING and
// goes to CONNECTION_SUCCEEDED; the side that accepted it comes from ACKNOWLEDGING_CONNECT and
// goes to CONNECTION_PENDING.
void notifyConnect(ENetHost* host, ENetPeer* peer) {
    host->recalculateBandwidthLimits = true;
    enet_peer_dispatch_state(peer, peer->state == ENET_PEER_STATE_CONNECTING
                                       ? ENET_PEER_STATE_CONNECTION_SUCCEEDED
                                       : ENET_PEER_STATE_CONNECTION_PENDING);
}

// The comparisons rely on the numeric order of the peer states, so a state inserted into the enum
// can change which peers are reset here and which become zombies.
void notifyDisconnect(ENetHost* host, ENetPeer* peer) {
    if (peer->state >= ENET_PEER_STATE_CONNECTION_PENDING) host->recalculateBandwidthLimits = true;
    // A peer below CONNECTION_SUCCEEDED is reset on the spot, freeing its slot. CONNECTING is the
    // exception: that attempt was begun on this side, so its failure goes through the ZOMBIE state
    // like the loss of an established connection.
    if (peer->state != ENET_PEER_STATE_CONNECTING &&
        peer->state < ENET_PEER_STATE_CONNECTION_SUCCEEDED) {
        enet_peer_reset(peer);
    } else {
        peer->eventData = 0;
        enet_peer_dispatch_state(peer, ENET_PEER_STATE_ZOMBIE);
    }
}

// May run only after the datagram is sent, because the host's buffers point into the packets
// released here.
void removeSentUnreliableCommands(ENetPeer* peer) {
    while (!enet_list_empty(&peer->sentUnreliableCommands)) {
        auto* command = record<ENetOutgoingCommand>(
            enet_list_remove(enet_list_begin(&peer->sentUnreliableCommands)));
        enet_packet_release(command->packet);
        enet_free(command);
    }
}

// Looks through the sent list first, then through the commands checkTimeouts moved back for a
// resend: an acknowledgement of an earlier sending can still arrive while the resend waits.
// wasSent tells the two cases apart, and stays untouched when nothing is found.
ENetOutgoingCommand* findSentReliable(ENetPeer* peer, u16 number, u8 channelID, bool* wasSent) {
    for (ENetListNode* node = enet_list_begin(&peer->sentReliableCommands);
         node != enet_list_end(&peer->sentReliableCommands); node = enet_list_next(node)) {
        auto* command = record<ENetOutgoingCommand>(node);
        if (command->reliableSequenceNumber == number &&
            command->command.header.channelID == channelID) {
            *wasSent = true;
            return command;
        }
    }
    for (ENetListNode* node = enet_list_begin(&peer->outgoingReliableCommands);
         node != enet_list_end(&peer->outgoingReliableCommands); node = enet_list_next(node)) {
        auto* command = record<ENetOutgoingCommand>(node);
        // checkTimeouts puts resends in front of the commands that wait for their first sending,
        // so the first command without an attempt ends the part that can be acknowledged.
        if (command->sendAttempts < 1) break;
        if (command->reliableSequenceNumber == number &&
            command->command.header.channelID == channelID) {
            *wasSent = false;
            return command;
        }
    }
    return nullptr;
}

// Removes an acknowledged reliable command; its command number, 0 when there was none.
u8 removeSentReliableCommand(ENetPeer* peer, u16 number, u8 channelID) {
    bool wasSent = false;
    ENetOutgoingCommand* command = findSentReliable(peer, number, channelID, &wasSent);
    if (command == nullptr) return ENET_PROTOCOL_COMMAND_NONE;
    // The same test as in sendReliableOutgoingCommands, so a command is counted out of a channel's
    // window just when it was counted in. Control commands on channel 0xFF belong to no channel.
    if (channelID < peer->channelCount) {
        ENetChannel* channel = &peer->channels[channelID];
        const u32 window = number / ENET_PEER_RELIABLE_WINDOW_SIZE;
        // The window's bit is cleared when its last unacknowledged command goes, which lets
        // sendReliableOutgoingCommands enter that window again after the sequence numbers wrap.
        // With windows of 4096 numbers, say, command 5000 is counted in window 1.
        if (channel->reliableWindows[window] > 0 && --channel->reliableWindows[window] == 0)
            channel->usedReliableWindows &= ~(1u << window);
    }
    const u8 commandNumber = command->command.header.command & ENET_PROTOCOL_COMMAND_MASK;
    enet_list_remove(&command->outgoingCommandList);
    if (command->packet != nullptr) {
        // A command waiting for its resend was already taken out of reliableDataInTransit by
        // checkTimeouts. Subtracting it again would make the unsigned count wrap.
        if (wasSent) peer->reliableDataInTransit -= command->fragmentLength;
        peer->queuedReliableBytes -= enet_peer_queued_cost(command->fragmentLength);
        enet_packet_release(command->packet);
    }
    enet_free(command);
    // The removed command may have been the oldest one, so the next timeout is taken from the new
    // head. With an empty list the old value can stay: timeoutDue tests for that, and the next
    // reliable send sets it anew.
    if (!enet_list_empty(&peer->sentReliableCommands)) {
        auto* first = record<ENetOutgoingCommand>(enet_list_begin(&peer->sentReliableCommands));
        peer->nextTimeout = first->sentTime + first->rto;
    }
    return commandNumber;
}

// The provisional peer that gives way first among those that may by now, of those from
// address (null: from any); null when there is none. Counts the provisional peers from
// there into *count.
ENetPeer* firstToYield(ENetHost* host, const u32* address, u32* count) {
    ENetPeer* first = nullptr;
    *count = 0;
    for (u32 i = 0; i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        if (!enet_peer_is_provisional(peer) ||
            (address != nullptr && peer->address.host != *address))
            continue;
        // Counted before the yield test, so peers that may not give way yet still use up the
        // address's allowance.
        ++*count;
        if (enet_peer_may_yield(peer, host->serviceTime) &&
            (first == nullptr || enet_peer_yields_before(peer, first)))
            first = peer;
    }
    return first;
}

// Frees the slot of a provisional peer; the host's user lets go of one it was told of first.
void evict(ENetHost* host, ENetPeer* peer) {
    // The handler runs before the reset, while the peer still holds the state of the connection
    // being given up.
    if (enet_peer_is_known_to_user(peer) && host->evictionHandler != nullptr)
        host->evictionHandler(host->evictionContext, peer);
    enet_peer_reset(peer);
}

// The slot for a CONNECT from address: a free one, unless the address has all the provisional
// peers it may hold, in which case the first of them to give way yields its slot; with no
// free slot, the first provisional peer of the host to give way does. Null when none may.
ENetPeer* slotForConnect(ENetHost* host, u32 address, ENetPeer* freePeer) {
    u32 count = 0;
    ENetPeer* victim = firstToYield(host, &address, &count);
    // Below the limit for its address, the newcomer takes a free slot if there is one and
    // otherwise competes with the provisional peers of all addresses. At the limit, the victim
    // stays one from the same address, even when free slots exist.
    if (count < ENET_HOST_PROVISIONAL_PEERS_PER_ADDRESS) {
        if (freePeer != nullptr) return freePeer;
        victim = firstToYield(host, nullptr, &count);
    }
    if (victim == nullptr) return nullptr;
    evict(host, victim);
    // When the address was at its limit and a slot was free, the newcomer goes into the free one,
    // and the victim's slot is left empty for a later connect.
    return freePeer != nullptr ? freePeer : victim;
}

// Accepts a connection: checks the request, picks a slot, fills the peer from the CONNECT and
// queues a VERIFY_CONNECT as the answer. The peer then waits in ACKNOWLEDGING_CONNECT until
// handleAcknowledge sees that answer acknowledged. Null means the request was refused, and no
// reply is sent.
ENetPeer* handleConnect(ENetHost* host, const ENetProtocol* command) {
    const ENetProtocolConnect& connect = command->connect;
    const u32 channelCount = ntohl(connect.channelCount);
    if (channelCount < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT ||
        channelCount > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT)
        return nullptr;
    ENetPeer* freePeer = nullptr;
    // Goes on past the first free slot, since the peer of a repeated CONNECT may sit behind it.
    // Stopping early could give one connection two slots.
    for (u32 i = 0; i < host->peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        if (peer->state == ENET_PEER_STATE_DISCONNECTED) {
            if (freePeer == nullptr) freePeer = peer;
        } else if (peer->address.host == host->receivedAddress.host &&
                   peer->address.port == host->receivedAddress.port &&
                   peer->connectID == connect.connectID) {
            return nullptr; // a repetition of a connect already taken
        }
    }
    freePeer = slotForConnect(host, host->receivedAddress.host, freePeer);
    if (freePeer == nullptr) return nullptr;

    ENetPeer* peer = freePeer;
    enet_peer_setup_channels(peer, std::min(channelCount, host->channelLimit));
    peer->state = ENET_PEER_STATE_ACKNOWLEDGING_CONNECT;
    peer->connectTime = host->serviceTime;
    // Kept in the byte order it came in. It is only compared for equality and sent back unchanged,
    // so it is never converted on either side.
    peer->connectID = connect.connectID;
    peer->address = host->receivedAddress;
    peer->outgoingPeerID = ntohs(connect.outgoingPeerID);
    peer->incomingBandwidth = ntohl(connect.incomingBandwidth);
    peer->outgoingBandwidth = ntohl(connect.outgoingBandwidth);
    peer->packetThrottleInterval = ntohl(connect.packetThrottleInterval);
    peer->packetThrottleAcceleration = ntohl(connect.packetThrottleAcceleration);
    peer->packetThrottleDeceleration = ntohl(connect.packetThrottleDeceleration);
    peer->eventData = ntohl(connect.data);

    // The generations cross over: what the remote receives is what this side sends. Each new value
    // differs from the one the slot held before, so datagrams left over from its former connection
    // fail the generation test in datagramPeer.
    const u8 incomingGeneration =
        nextGeneration(connect.incomingGeneration, peer->outgoingGeneration);
    peer->outgoingGeneration = incomingGeneration;
    const u8 outgoingGeneration =
        nextGeneration(connect.outgoingGeneration, peer->incomingGeneration);
    peer->incomingGeneration = outgoingGeneration;

    peer->mtu =
        std::clamp<u32>(ntohl(connect.mtu), ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
    // A bandwidth of 0 means no limit. With one side at 0, max picks the limit that exists: 0 and
    // 50000 give 50000, where min would give 0 and so the smallest window. With both set, the
    // smaller one counts.
    if (host->outgoingBandwidth == 0 && peer->incomingBandwidth == 0)
        peer->windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    else if (host->outgoingBandwidth == 0 || peer->incomingBandwidth == 0)
        peer->windowSize =
            windowForBandwidth(std::max(host->outgoingBandwidth, peer->incomingBandwidth));
    else
        peer->windowSize =
            windowForBandwidth(std::min(host->outgoingBandwidth, peer->incomingBandwidth));
    peer->windowSize = clampWindow(peer->windowSize);

    // This window is for the other direction, what the remote may send to this host. It is bounded
    // by the host's incoming bandwidth and by the window the remote asked for, and travels in the
    // answer.
    u32 windowSize = host->incomingBandwidth == 0 ? ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE
                                                  : windowForBandwidth(host->incomingBandwidth);
    windowSize = clampWindow(std::min(windowSize, ntohl(connect.windowSize)));

    ENetProtocol verify{};
    // Asking for an acknowledgement makes the answer reliable, so it is resent until the remote
    // confirms it. That confirmation is the last step of the handshake.
    verify.header.command =
        ENET_PROTOCOL_COMMAND_VERIFY_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    verify.header.channelID = 0xFF;
    ENetProtocolVerifyConnect& v = verify.verifyConnect;
    v.outgoingPeerID = htons(peer->incomingPeerID);
    v.incomingGeneration = incomingGeneration;
    v.outgoingGeneration = outgoingGeneration;
    v.mtu = htonl(peer->mtu << 16); // 16-bit form: the MTU, then two zero bytes
    v.windowSize = htonl(windowSize);
    v.channelCount = htonl(peer->channelCount);
    v.incomingBandwidth = htonl(host->incomingBandwidth);
    v.outgoingBandwidth = htonl(host->outgoingBandwidth);
    v.packetThrottleInterval = htonl(peer->packetThrottleInterval);
    v.packetThrottleAcceleration = htonl(peer->packetThrottleAcceleration);
    v.packetThrottleDeceleration = htonl(peer->packetThrottleDeceleration);
    v.connectID = peer->connectID;
    enet_peer_queue_outgoing_command(peer, &verify, nullptr, 0);
    return peer;
}

// Completes a connection begun by this side: checks that the answer belongs to our CONNECT, then
// takes over the values agreed on and reports the connect.
int handleVerifyConnect(ENetHost* host, ENetPeer* peer, const ENetProtocol* command) {
    // A repeated answer is ignored but still counts as handled, so handleIncomingCommands
    // acknowledges it again. The remote may be repeating it because the first acknowledgement was
    // lost.
    if (peer->state != ENET_PEER_STATE_CONNECTING) return 0;
    const ENetProtocolVerifyConnect& v = command->verifyConnect;
    const u32 channelCount = ntohl(v.channelCount);
    if (channelCount < ENET_PROTOCOL_MINIMUM_CHANNEL_COUNT ||
        channelCount > ENET_PROTOCOL_MAXIMUM_CHANNEL_COUNT ||
        ntohl(v.packetThrottleInterval) != peer->packetThrottleInterval ||
        ntohl(v.packetThrottleAcceleration) != peer->packetThrottleAcceleration ||
        ntohl(v.packetThrottleDeceleration) != peer->packetThrottleDeceleration ||
        v.connectID != peer->connectID) {
        // The answer does not match what was asked, so the attempt ends here. Returning -1 also
        // keeps the command from being acknowledged.
        peer->eventData = 0;
        enet_peer_dispatch_state(peer, ENET_PEER_STATE_ZOMBIE);
        return -1;
    }
    // A CONNECT gets no acknowledgement of its own; this answer stands in for it. Number 1 on
    // channel 0xFF is that CONNECT, and left in the sent list it would go on being resent.
    removeSentReliableCommand(peer, 1, 0xFF);
    // Here and for the MTU and the window, the answer can lower what this side proposed but not
    // raise it.
    peer->channelCount = std::min(peer->channelCount, channelCount);
    peer->outgoingPeerID = ntohs(v.outgoingPeerID);
    peer->incomingGeneration = v.incomingGeneration;
    peer->outgoingGeneration = v.outgoingGeneration;
    const u32 mtu =
        std::clamp<u32>(ntohl(v.mtu), ENET_PROTOCOL_MINIMUM_MTU, ENET_PROTOCOL_MAXIMUM_MTU);
    peer->mtu = std::min(peer->mtu, mtu);
    peer->windowSize = std::min(peer->windowSize, clampWindow(ntohl(v.windowSize)));
    peer->incomingBandwidth = ntohl(v.incomingBandwidth);
    peer->outgoingBandwidth = ntohl(v.outgoingBandwidth);
    notifyConnect(host, peer);
    return 0;
}

// Handles an acknowledgement in three steps: the echoed sent time gives a round trip sample, the
// sample updates the statistics, and the acknowledged command is removed. The kind of command
// removed then decides whether a handshake or a disconnect is complete.
int handleAcknowledge(ENetHost* host, ENetPeer* peer, const ENetProtocol* command) {
    if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
        return 0;
    // The echo holds just the low 16 bits of the sent time, and the high bits come from the
    // current time. If the low half wrapped since, the result is one turn too late: at 0x20005 an
    // echo of 0xFFF0 becomes 0x2FFF0, and taking off 0x10000 gives 0x1FFF0, a sample of 21.
    u32 sentTime = ntohs(command->acknowledge.receivedSentTime);
    sentTime |= host->serviceTime & 0xFFFF0000u;
    if ((sentTime & 0x8000) > (host->serviceTime & 0x8000)) sentTime -= 0x10000;
    // A sent time that still lies in the future cannot be ours. It would give a useless sample, so
    // the command is skipped.
    if (ENET_TIME_LESS(host->serviceTime, sentTime)) return 0;

    peer->lastReceiveTime = host->serviceTime;
    // Ends the wait that checkTimeouts and waitedTheMaximum measure; the next command to run out
    // of time starts a new one.
    peer->earliestTimeout = 0;
    const u32 sample = ENET_TIME_DIFFERENCE(host->serviceTime, sentTime);
    enet_peer_throttle(peer, sample);
    // Smoothed averages: rtt moves an eighth of the way to the sample, the variance a quarter.
    // From rtt 100 and variance 20, a sample of 180 gives variance 15, rtt 110, then variance 15 +
    // 70 / 4 = 32. The two branches keep the unsigned differences from wrapping.
    peer->rttVariance -= peer->rttVariance / 4;
    if (sample >= peer->rtt) {
        peer->rtt += (sample - peer->rtt) / 8;
        peer->rttVariance += (sample - peer->rtt) / 4;
    } else {
        peer->rtt -= (peer->rtt - sample) / 8;
        peer->rttVariance += (peer->rtt - sample) / 4;
    }
    peer->lowestRtt = std::min(peer->lowestRtt, peer->rtt);
    peer->highestRttVariance = std::max(peer->highestRttVariance, peer->rttVariance);
    // At the end of each throttle interval, its lowest rtt and highest variance are kept as
    // lastRtt and lastRttVariance, and the collection starts over from the current values. An
    // epoch of 0 means that no interval has begun yet.
    if (peer->packetThrottleEpoch == 0 ||
        ENET_TIME_DIFFERENCE(host->serviceTime, peer->packetThrottleEpoch) >=
            peer->packetThrottleInterval) {
        peer->lastRtt = peer->lowestRtt;
        peer->lastRttVariance = peer->highestRttVariance;
        peer->lowestRtt = peer->rtt;
        peer->highestRttVariance = peer->rttVariance;
        peer->packetThrottleEpoch = host->serviceTime;
    }

    const u8 commandNumber =
        removeSentReliableCommand(peer, ntohs(command->acknowledge.receivedReliableSequenceNumber),
                                  command->header.channelID);
    switch (peer->state) {
    case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
        // In this state just the acknowledgement of our VERIFY_CONNECT is expected. Anything else,
        // a duplicate included, ends the parsing of the datagram.
        if (commandNumber != ENET_PROTOCOL_COMMAND_VERIFY_CONNECT) return -1;
        notifyConnect(host, peer);
        break;
    case ENET_PEER_STATE_DISCONNECTING:
        if (commandNumber != ENET_PROTOCOL_COMMAND_DISCONNECT) return -1;
        notifyDisconnect(host, peer);
        break;
    case ENET_PEER_STATE_DISCONNECT_LATER:
        // The last outstanding command may just have been confirmed, in which case the postponed
        // disconnect starts now. sentUnreliableCommands needs no test here, since sendPeerDatagram
        // empties it after each datagram it sends.
        if (enet_list_empty(&peer->outgoingReliableCommands) &&
            enet_list_empty(&peer->outgoingUnreliableCommands) &&
            enet_list_empty(&peer->sentReliableCommands))
            enet_peer_disconnect(peer, peer->eventData);
        break;
    default:
        break;
    }
    return 0;
}

// The remote ends the connection. How far the peer had come decides between a quiet reset, an
// immediate ZOMBIE, and a stay in ACKNOWLEDGING_DISCONNECT until the acknowledgement has been put
// in a datagram.
int handleDisconnect(ENetHost* host, ENetPeer* peer, const ENetProtocol* command) {
    // A repeated DISCONNECT changes nothing more. In ACKNOWLEDGING_DISCONNECT, the return of 0
    // still lets acknowledgeCommand answer the repetition.
    if (peer->state == ENET_PEER_STATE_ZOMBIE ||
        peer->state == ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT)
        return 0;
    enet_peer_reset_queues(peer);
    if (peer->state == ENET_PEER_STATE_CONNECTION_SUCCEEDED ||
        peer->state == ENET_PEER_STATE_DISCONNECTING) {
        enet_peer_dispatch_state(peer, ENET_PEER_STATE_ZOMBIE);
    } else if (!connectedForData(peer)) {
        // notifyConnect counted this peer in the bandwidth limits when it became pending, so its
        // loss calls for a new calculation.
        if (peer->state == ENET_PEER_STATE_CONNECTION_PENDING)
            host->recalculateBandwidthLimits = true;
        enet_peer_reset(peer);
    } else if (command->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE) {
        // The peer has to live until its acknowledgement goes out: acknowledgeCommand queues it,
        // and sendAcknowledgements then moves the peer on to ZOMBIE.
        peer->state = ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT;
    } else {
        enet_peer_dispatch_state(peer, ENET_PEER_STATE_ZOMBIE);
    }
    // After a reset the slot is free again and has no event to carry the data.
    if (peer->state != ENET_PEER_STATE_DISCONNECTED)
        peer->eventData = ntohl(command->disconnect.data);
    return 0;
}

int handleBandwidthLimit(ENetHost* host, ENetPeer* peer, const ENetProtocol* command) {
    peer->incomingBandwidth = ntohl(command->bandwidthLimit.incomingBandwidth);
    peer->outgoingBandwidth = ntohl(command->bandwidthLimit.outgoingBandwidth);
    if (peer->incomingBandwidth == 0 && host->outgoingBandwidth == 0)
        peer->windowSize = ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE;
    else
        peer->windowSize = clampWindow(
            windowForBandwidth(std::min(peer->incomingBandwidth, host->outgoingBandwidth)));
    return 0;
}

int handleThrottleConfigure(ENetPeer* peer, const ENetProtocol* command) {
    peer->packetThrottleInterval = ntohl(command->throttleConfigure.packetThrottleInterval);
    peer->packetThrottleAcceleration = ntohl(command->throttleConfigure.packetThrottleAcceleration);
    peer->packetThrottleDeceleration = ntohl(command->throttleConfigure.packetThrottleDeceleration);
    return 0;
}

// Takes the data of a command of commandSize bytes whose length field reads dataLength: it
// must lie inside the datagram. Advances the parse position past it.
const u8* takeData(ENetHost* host, u8** position, u32 commandSize, u32 dataLength) {
    // Not past end: the parse loop has checked that the whole command lies inside the datagram, so
    // end - data is not negative.
    const u8* data = *position + commandSize;
    const u8* end = host->receivedData + host->receivedDataLength;
    // Compares with the bytes left instead of adding the length to the pointer. With a command of
    // 8 bytes at offset 4 of a 100-byte datagram, 88 bytes are left; a length of 50 passes and
    // moves the position to 62.
    if (dataLength > ENET_PROTOCOL_MAXIMUM_PACKET_SIZE || dataLength > static_cast<u32>(end - data))
        return nullptr;
    *position = const_cast<u8*>(data) + dataLength;
    // Points into the receive buffer, which the next datagram overwrites, so handlers have to use
    // or copy the data before they return.
    return data;
}

// Data may come in the same service turn as the acknowledgement that completes a connect,
// before the connect's event is dispatched: it is kept and follows that event. Refused, it
// would come again only after a retransmission timeout.
bool acceptsData(const ENetPeer* peer, const ENetProtocol* command) {
    // The channel test also guards the index into peer->channels in handleSendFragment.
    return command->header.channelID < peer->channelCount &&
           (connectedForData(peer) || peer->state == ENET_PEER_STATE_CONNECTION_PENDING);
}

// The final 0 is the fragment count, for a packet that came whole. A refusal becomes -1, which
// leaves the command unacknowledged, so the sender of a reliable packet tries again later.
int queueData(ENetPeer* peer, const ENetProtocol* command, const u8* data, u32 length, u32 flags) {
    return enet_peer_queue_incoming_command(peer, command, data, length, flags, 0) != nullptr ? 0
                                                                                              : -1;
}

// SEND_RELIABLE and SEND_UNRELIABLE: a packet of the data, queued.
int handleSendPacket(ENetHost* host, ENetPeer* peer, const ENetProtocol* command, u8** position) {
    if (!acceptsData(peer, command)) return -1;
    // The two commands keep their length field in different structures, so the kind has to be
    // known before the length is read.
    const bool reliable = (command->header.command & ENET_PROTOCOL_COMMAND_MASK) ==
                          ENET_PROTOCOL_COMMAND_SEND_RELIABLE;
    const u32 length =
        ntohs(reliable ? command->sendReliable.dataLength : command->sendUnreliable.dataLength);
    const u8* data =
        takeData(host, position, enet_protocol_command_size(command->header.command), length);
    if (data == nullptr) return -1;
    return queueData(peer, command, data, length, reliable ? u32(ENET_PACKET_FLAG_RELIABLE) : 0);
}

// Takes unsequenced packets in any order but each group once. A bitmap remembers the groups seen
// in the current window, and incomingUnsequencedGroup is the first group of that window.
int handleSendUnsequenced(ENetHost* host, ENetPeer* peer, const ENetProtocol* command,
                          u8** position) {
    if (!acceptsData(peer, command)) return -1;
    const u32 length = ntohs(command->sendUnsequenced.dataLength);
    // Taken before the tests for old and repeated groups, so that when those return 0 the parser
    // still steps over the data.
    const u8* data = takeData(host, position, sizeof(ENetProtocolSendUnsequenced), length);
    if (data == nullptr) return -1;

    u32 group = ntohs(command->sendUnsequenced.unsequencedGroup);
    const u32 index = group % ENET_PEER_UNSEQUENCED_WINDOW_SIZE;
    // A group below the window's start is taken as one after the 16-bit wrap. With windows of 1024
    // and 32 of them free, say, and a start of 1024, group 1000 becomes 66536, which is beyond
    // 1024 + 32768, so it is dropped as old.
    if (group < peer->incomingUnsequencedGroup) group += 0x10000;
    if (group >= static_cast<u32>(peer->incomingUnsequencedGroup) +
                     ENET_PEER_FREE_UNSEQUENCED_WINDOWS * ENET_PEER_UNSEQUENCED_WINDOW_SIZE)
        return 0;
    group &= 0xFFFF;
    const u32 bit = 1u << (index % 32);
    // The first group of a later window moves the window there and clears the bitmap. With windows
    // of 1024, group 1030 has index 6, so the start becomes 1024 and bit 6 of word 0 stands for
    // the group.
    if (group - index != peer->incomingUnsequencedGroup) {
        peer->incomingUnsequencedGroup = static_cast<u16>(group - index);
        std::memset(peer->unsequencedWindow, 0, sizeof(peer->unsequencedWindow));
    } else if (peer->unsequencedWindow[index / 32] & bit) {
        return 0;
    }
    if (queueData(peer, command, data, length, ENET_PACKET_FLAG_UNSEQUENCED) != 0) return -1;
    // Marked after the queue took the packet. Marked earlier, a packet that was refused would be
    // dropped as a duplicate when it came again.
    peer->unsequencedWindow[index / 32] |= bit;
    return 0;
}

// Collects the fragments of a packet. The first to arrive, whichever it is, creates an incoming
// command with room for the whole packet; the others are copied to their offsets, and the last
// missing one hands the packet on. Repeated or outdated fragments return 0, so they are still
// acknowledged and the sender stops repeating them.
int handleSendFragment(ENetHost* host, ENetPeer* peer, const ENetProtocol* command, u8** position) {
    if (!acceptsData(peer, command)) return -1;
    const ENetProtocolSendFragment& fragment = command->sendFragment;
    u32 fragmentLength = ntohs(fragment.dataLength);
    const u8* data = takeData(host, position, sizeof(ENetProtocolSendFragment), fragmentLength);
    if (data == nullptr) return -1;

    const u8 commandNumber = command->header.command & ENET_PROTOCOL_COMMAND_MASK;
    const bool unreliable = commandNumber == ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT;
    ENetChannel* channel = &peer->channels[command->header.channelID];
    const u16 start = ntohs(fragment.startSequenceNumber);
    // Reliable fragments number their packet by the start number; unreliable ones keep the
    // reliable number of their header and use the start number as unreliable number.
    const u16 r = unreliable ? command->header.reliableSequenceNumber : start;
    u32 window = r / ENET_PEER_RELIABLE_WINDOW_SIZE;
    const u32 current = channel->incomingReliableSequenceNumber / ENET_PEER_RELIABLE_WINDOW_SIZE;
    // Numbers below the channel's current one are taken as wrapped. With 16 windows of 4096, 8 of
    // them free, and the channel at 61000 in window 14, number 100 lands in window 16, below 14 +
    // 7, and passes. Number 60000 lands in window 30 and is dropped as old.
    if (r < channel->incomingReliableSequenceNumber) window += ENET_PEER_RELIABLE_WINDOWS;
    if (window < current || window >= current + ENET_PEER_FREE_RELIABLE_WINDOWS - 1) return 0;
    // The channel has already moved past this unreliable packet, so its late fragments are of no
    // more use.
    if (unreliable && r == channel->incomingReliableSequenceNumber &&
        start <= channel->incomingUnreliableSequenceNumber)
        return 0;

    const u32 fragmentNumber = ntohl(fragment.fragmentNumber);
    const u32 fragmentCount = ntohl(fragment.fragmentCount);
    const u32 fragmentOffset = ntohl(fragment.fragmentOffset);
    const u32 totalLength = ntohl(fragment.totalLength);
    // A fragment count of 0 or a total length of 0 fails here too, as no number or offset is below
    // 0. The last test subtracts, because an offset plus a length could overflow 32 bits.
    if (fragmentCount > ENET_PROTOCOL_MAXIMUM_FRAGMENT_COUNT || fragmentNumber >= fragmentCount ||
        totalLength > ENET_PROTOCOL_MAXIMUM_PACKET_SIZE || fragmentOffset >= totalLength ||
        fragmentLength > totalLength - fragmentOffset)
        return -1;
    ENetListNode* insertPosition;
    ENetIncomingCommand* entry =
        enet_peer_find_incoming_command(channel, unreliable, r, start, &insertPosition);
    // Fragments of one packet must agree on its kind, size and count. Since fragmentNumber was
    // tested against this command's own count, the equal counts are also what keeps it within the
    // entry's bitmap.
    if (entry != nullptr &&
        ((entry->command.header.command & ENET_PROTOCOL_COMMAND_MASK) != commandNumber ||
         entry->packet->dataLength != totalLength || entry->fragmentCount != fragmentCount))
        return -1;
    if (entry == nullptr) {
        // A peer may not make us hold more than one packet's limit in unfinished packets.
        if (u64(peer->reassemblyBytes) + totalLength > ENET_PROTOCOL_MAXIMUM_REASSEMBLED_SIZE) {
            enet_peer_drop(peer);
            return -1;
        }
        // Each reliable fragment has a sequence number of its own, but the packet has to be filed
        // under its start number. The header is changed in a copy because the acknowledgement
        // still needs the fragment's own number.
        ENetProtocol hostCommand = *command;
        hostCommand.header.reliableSequenceNumber = r;
        // Null data with the total length asks for a packet that is filled in later, piece by
        // piece, by the copy below.
        entry = enet_peer_queue_incoming_command(peer, &hostCommand, nullptr, totalLength,
                                                 unreliable ? ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT
                                                            : ENET_PACKET_FLAG_RELIABLE,
                                                 fragmentCount);
        if (entry == nullptr) return -1;
        peer->reassemblyBytes += totalLength;
    }
    const u32 bit = 1u << (fragmentNumber % 32);
    // A fragment that came before is not counted again; otherwise fragmentsRemaining could reach 0
    // while parts of the packet are still missing.
    if (entry->fragments[fragmentNumber / 32] & bit) return 0;
    --entry->fragmentsRemaining;
    entry->fragments[fragmentNumber / 32] |= bit;
    fragmentLength = std::min(fragmentLength, entry->packet->dataLength - fragmentOffset);
    std::memcpy(entry->packet->data + fragmentOffset, data, fragmentLength);
    if (entry->fragmentsRemaining == 0) {
        // A finished packet no longer counts against the reassembly limit, which covers just the
        // packets still incomplete.
        peer->reassemblyBytes -= totalLength;
        if (unreliable)
            enet_peer_dispatch_incoming_unreliable_commands(peer, channel);
        else
            enet_peer_dispatch_incoming_reliable_commands(peer, channel);
    }
    return 0;
}

// A message outside any connection. It is kept with its sender's address in the host's own list,
// and no peer takes part.
int handleUnconnected(ENetHost* host, const ENetProtocol* command, u8** position) {
    const u32 length = ntohs(command->unconnected.dataLength);
    const u8* data = takeData(host, position, sizeof(ENetProtocolUnconnected), length);
    if (data == nullptr) return -1;
    auto* received =
        static_cast<ENetReceivedUnconnected*>(enet_malloc(sizeof(ENetReceivedUnconnected)));
    received->packet = enet_packet_create(data, length, 0);
    // This reference belongs to the list entry; whoever takes the entry out has to release the
    // packet.
    received->packet->referenceCount = 1;
    received->address = host->receivedAddress;
    enet_list_insert(enet_list_end(&host->receivedUnconnected), &received->link);
    return 0;
}

// The peer a datagram is addressed to: null for "no peer"; the peer array's end when the
// datagram must be ignored.
ENetPeer* datagramPeer(ENetHost* host, u16 peerID, u8 generation) {
    if (peerID == ENET_PROTOCOL_NO_PEER) return nullptr;
    // One past the last peer, so it can be told apart both from a real peer and from the null that
    // stands for "no peer".
    ENetPeer* ignored = host->peers + host->peerCount;
    if (peerID >= host->peerCount) return ignored;
    ENetPeer* peer = &host->peers[peerID];
    if (peer->state == ENET_PEER_STATE_DISCONNECTED || peer->state == ENET_PEER_STATE_ZOMBIE)
        return ignored;
    // A peer whose address is the broadcast address takes a reply from any sender.
    // handleIncomingCommands then stores the sender's address in the peer, and later datagrams
    // have to match it.
    if ((host->receivedAddress.host != peer->address.host ||
         host->receivedAddress.port != peer->address.port) &&
        peer->address.host != ENET_HOST_BROADCAST)
        return ignored;
    // Until the remote's peer ID is known, no generation has been agreed on, so the answer to a
    // CONNECT must pass without this test.
    if (peer->outgoingPeerID < ENET_PROTOCOL_NO_PEER && generation != peer->incomingGeneration)
        return ignored;
    return peer;
}

// Runs after the command's handler and goes by the state the handler left behind. A new peer in
// ACKNOWLEDGING_CONNECT gets none because the VERIFY_CONNECT is the answer, and a peer that is
// going away confirms just the DISCONNECT itself.
void acknowledgeCommand(ENetPeer* peer, const ENetProtocol* command, u16 sentTime) {
    switch (peer->state) {
    case ENET_PEER_STATE_DISCONNECTING:
    case ENET_PEER_STATE_ACKNOWLEDGING_CONNECT:
    case ENET_PEER_STATE_DISCONNECTED:
    case ENET_PEER_STATE_ZOMBIE:
        break;
    case ENET_PEER_STATE_ACKNOWLEDGING_DISCONNECT:
        if ((command->header.command & ENET_PROTOCOL_COMMAND_MASK) ==
            ENET_PROTOCOL_COMMAND_DISCONNECT)
            enet_peer_queue_acknowledgement(peer, command, sentTime);
        break;
    default:
        enet_peer_queue_acknowledgement(peer, command, sentTime);
        break;
    }
}

// Passes a command to its handler. Commands with data also get the parse position, to move it past
// what they took. A result other than 0 ends the parsing of the datagram and leaves the command
// unacknowledged.
int handleCommand(ENetHost* host, ENetPeer** peer, ENetProtocol* command, u8** position) {
    switch (command->header.command & ENET_PROTOCOL_COMMAND_MASK) {
    case ENET_PROTOCOL_COMMAND_CONNECT:
        *peer = handleConnect(host, command);
        // The new peer replaces the null one in the caller, so that commands after the CONNECT in
        // the same datagram reach it.
        return *peer != nullptr ? 0 : -1;
    case ENET_PROTOCOL_COMMAND_UNCONNECTED:
        return handleUnconnected(host, command, position);
    case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE:
        return handleAcknowledge(host, *peer, command);
    case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT:
        return handleVerifyConnect(host, *peer, command);
    case ENET_PROTOCOL_COMMAND_DISCONNECT:
        return handleDisconnect(host, *peer, command);
    // Needs no work of its own. Its use lies in the acknowledgement, which updates lastReceiveTime
    // on the side that sent the ping.
    case ENET_PROTOCOL_COMMAND_PING:
        return 0;
    case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        return handleSendPacket(host, *peer, command, position);
    case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        return handleSendUnsequenced(host, *peer, command, position);
    case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
    case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
        return handleSendFragment(host, *peer, command, position);
    case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT:
        return handleBandwidthLimit(host, *peer, command);
    case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE:
        return handleThrottleConfigure(*peer, command);
    default:
        return -1;
    }
}

// Reads the datagram's header, finds the peer, then walks through the commands. It stops at the
// first command that is unknown, cut short or refused; without a handler's word on the data
// length, the start of the next command would be unknown.
void handleIncomingCommands(ENetHost* host) {
    if (host->receivedDataLength < 2) return;
    const u8* data = host->receivedData;
    // The first two bytes, in network order, hold the peer ID together with the generation and the
    // flag for a sent time. Putting them together by shifts works on any byte order.
    const u16 peerField = static_cast<u16>(data[0] << 8 | data[1]);
    const bool hasSentTime = peerField & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;
    const u8 generation =
        (peerField & ENET_PROTOCOL_HEADER_GENERATION_MASK) >> ENET_PROTOCOL_HEADER_GENERATION_SHIFT;
    const u32 headerSize = hasSentTime ? 4 : 2;
    if (host->receivedDataLength < headerSize) return;
    const u16 sentTime = hasSentTime ? static_cast<u16>(data[2] << 8 | data[3]) : 0;

    ENetPeer* peer = datagramPeer(host, peerField & ENET_PROTOCOL_HEADER_PEER_ID_MASK, generation);
    if (peer == host->peers + host->peerCount) return;
    if (peer != nullptr) peer->address = host->receivedAddress;

    u8* position = host->receivedData + headerSize;
    u8* const end = host->receivedData + host->receivedDataLength;
    // At least a command header must be left before its command number may be read.
    while (end - position >= static_cast<long>(sizeof(ENetProtocolCommandHeader))) {
        auto* command = reinterpret_cast<ENetProtocol*>(position);
        const u8 commandNumber = command->header.command & ENET_PROTOCOL_COMMAND_MASK;
        const u32 commandSize = enet_protocol_command_size(commandNumber);
        if (commandSize == 0 || commandSize > static_cast<u32>(end - position)) break;
        // Without a peer, just these two commands make sense; the handlers of the others would use
        // a null peer.
        if (peer == nullptr && commandNumber != ENET_PROTOCOL_COMMAND_CONNECT &&
            commandNumber != ENET_PROTOCOL_COMMAND_UNCONNECTED)
            break;
        // Converted in place, once, before dispatch. Handlers and the queued acknowledgement see
        // the number in host order, and sendAcknowledgements converts it back.
        command->header.reliableSequenceNumber = ntohs(command->header.reliableSequenceNumber);
        u8* next = position + commandSize;
        // Data handlers move next past the data they consumed.
        u8* dataPosition = position;
        if (handleCommand(host, &peer, command, &dataPosition) != 0) break;
        // An unchanged position means the command has no data, and then next, just past the
        // command itself, stands.
        if (dataPosition != position) next = dataPosition;
        if (peer != nullptr && (command->header.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE)) {
            // An acknowledgement has to echo the sent time, so a command that asks for one in a
            // datagram without it cannot be answered.
            if (!hasSentTime) break;
            acknowledgeCommand(peer, command, sentTime);
        }
        position = next;
    }
}

int receiveIncomingCommands(ENetHost* host) {
    // The bound keeps a steady stream of datagrams from holding up the sending step of the same
    // service turn; what is left waits for the next turn. Dropped datagrams count towards it as
    // well.
    for (u32 received = 0; received < ENET_HOST_MAXIMUM_RECEIVES_PER_SERVICE; ++received) {
        ENetBuffer buffer{host->receiveBuffer, sizeof(host->receiveBuffer)};
        const int length =
            host->datagramFilter != nullptr
                ? host->datagramFilter->receive(host->socket, &host->receivedAddress, &buffer)
                : enet_socket_receive(host->socket, &host->receivedAddress, &buffer);
        if (length == ENET_SOCKET_RECEIVE_DROPPED) continue;
        if (length < 0) return -1;
        if (length == 0) return 0;
        host->receivedData = host->receiveBuffer;
        host->receivedDataLength = static_cast<u32>(length);
        handleIncomingCommands(host);
    }
    return 0;
}

// A command takes one buffer and its data a second one, so a command with data must ask for two
// before either is added.
bool datagramFull(const ENetHost* host, u32 buffersNeeded) {
    return host->commandCount >= ENET_PROTOCOL_MAXIMUM_PACKET_COMMANDS ||
           host->bufferCount + buffersNeeded > ENET_BUFFER_MAXIMUM;
}

// Room for a command of size bytes plus its data below the peer's MTU.
bool fits(const ENetHost* host, const ENetPeer* peer, u32 size) {
    // The first test keeps the unsigned subtraction from wrapping. With an MTU of 1400 and 1396
    // bytes in use, 4 are left, so a command of 8 bytes does not fit.
    return host->packetSize <= peer->mtu && peer->mtu - host->packetSize >= size;
}

// The command is copied into the host's array, so the sender's record may be freed before the
// datagram goes out. The caller has to check datagramFull and fits first, because nothing is
// tested here.
ENetProtocol* addCommand(ENetHost* host, const ENetProtocol& command, u32 size) {
    ENetProtocol* slot = &host->commands[host->commandCount++];
    *slot = command;
    host->buffers[host->bufferCount++] = ENetBuffer{slot, size};
    host->packetSize += size;
    return slot;
}

// Unlike the command, the data is not copied: the buffer points into the packet, which has to stay
// alive until sendDatagram returns. The sent lists keep it alive.
void addData(ENetHost* host, const ENetOutgoingCommand* command) {
    host->buffers[host->bufferCount++] =
        ENetBuffer{command->packet->data + command->fragmentOffset, command->fragmentLength};
    host->packetSize += command->fragmentLength;
}

void sendAcknowledgements(ENetHost* host, ENetPeer* peer) {
    while (!enet_list_empty(&peer->acknowledgements)) {
        // The acknowledgements left over stay queued, and continueSending brings another pass with
        // a new datagram for them.
        if (datagramFull(host, 1) || !fits(host, peer, sizeof(ENetProtocolAcknowledge))) {
            host->continueSending = true;
            return;
        }
        auto* acknowledgement =
            record<ENetAcknowledgement>(enet_list_remove(enet_list_begin(&peer->acknowledgements)));
        const u16 number = htons(acknowledgement->command.header.reliableSequenceNumber);
        ENetProtocol command{};
        command.header.command = ENET_PROTOCOL_COMMAND_ACKNOWLEDGE;
        command.header.channelID = acknowledgement->command.header.channelID;
        command.header.reliableSequenceNumber = number;
        command.acknowledge.receivedReliableSequenceNumber = number;
        // The remote's own clock value goes back to it, so the two hosts need no common time.
        command.acknowledge.receivedSentTime = htons(static_cast<u16>(acknowledgement->sentTime));
        addCommand(host, command, sizeof(ENetProtocolAcknowledge));
        // This was the last thing the remote needed from the peer. The datagram being assembled
        // still goes out, since sendPeerDatagram does not look at the state again.
        if ((acknowledgement->command.header.command & ENET_PROTOCOL_COMMAND_MASK) ==
            ENET_PROTOCOL_COMMAND_DISCONNECT)
            enet_peer_dispatch_state(peer, ENET_PEER_STATE_ZOMBIE);
        enet_free(acknowledgement);
    }
}

// Whether the peer has left a command unacknowledged for the longest time allowed.
bool waitedTheMaximum(const ENetHost* host, const ENetPeer* peer) {
    // 0 stands for "nothing overdue": checkTimeouts sets the time when a command runs past its
    // rto, and handleAcknowledge clears it.
    return peer->earliestTimeout != 0 &&
           ENET_TIME_DIFFERENCE(host->serviceTime, peer->earliestTimeout) >= peer->timeoutMaximum;
}

// Timeouts are checked when the oldest sent command falls due for its resend, and once the
// longest wait allowed is over: the resends come at times that double, and would let a
// peer that stopped answering hold its slot for up to twice that wait.
bool timeoutDue(const ENetHost* host, ENetPeer* peer) {
    return !enet_list_empty(&peer->sentReliableCommands) &&
           (ENET_TIME_GREATER_EQUAL(host->serviceTime, peer->nextTimeout) ||
            waitedTheMaximum(host, peer));
}

// True when the peer timed out and was disconnected.
bool checkTimeouts(ENetHost* host, ENetPeer* peer) {
    if (waitedTheMaximum(host, peer)) {
        notifyDisconnect(host, peer);
        return true;
    }
    ENetListNode* node = enet_list_begin(&peer->sentReliableCommands);
    // Overdue commands go in front of the first waiting one, one after another, so they keep their
    // order among themselves. findSentReliable relies on resends coming first.
    ENetListNode* insertPosition = enet_list_begin(&peer->outgoingReliableCommands);
    while (node != enet_list_end(&peer->sentReliableCommands)) {
        auto* command = record<ENetOutgoingCommand>(node);
        node = enet_list_next(node);
        // Commands can have different timeouts, so one that is not due yet does not end the
        // search.
        if (ENET_TIME_DIFFERENCE(host->serviceTime, command->sentTime) < command->rto) continue;
        if (peer->earliestTimeout == 0 || ENET_TIME_LESS(command->sentTime, peer->earliestTimeout))
            peer->earliestTimeout = command->sentTime;
        const u32 waited = ENET_TIME_DIFFERENCE(host->serviceTime, peer->earliestTimeout);
        // Gives up at the maximum wait, or from the minimum wait on once the doubled rto has
        // reached its limit. With a first rto of 100 and a timeoutLimit of 32, the limit is 3200,
        // reached after five doublings.
        if (waited >= peer->timeoutMaximum ||
            (command->rto >= command->rtoLimit && waited >= peer->timeoutMinimum)) {
            notifyDisconnect(host, peer);
            return true;
        }
        // The data is no longer in transit and is counted again when it is resent. A command
        // without a packet raises the flag that makes the reliable pass search for it even when
        // the data window is full.
        if (command->packet != nullptr)
            peer->reliableDataInTransit -= command->fragmentLength;
        else
            peer->controlCommandsQueued = true;
        command->rto *= 2;
        enet_list_insert(insertPosition, enet_list_remove(&command->outgoingCommandList));
        // True when everything before node has been moved away, which makes node the oldest
        // command still waiting for its acknowledgement.
        if (node == enet_list_begin(&peer->sentReliableCommands) &&
            !enet_list_empty(&peer->sentReliableCommands)) {
            auto* first = record<ENetOutgoingCommand>(node);
            peer->nextTimeout = first->sentTime + first->rto;
        }
    }
    return false;
}

// The reliable pass; true when it sent nothing, so a ping may follow.
bool sendReliableOutgoingCommands(ENetHost* host, ENetPeer* peer) {
    bool windowExceeded = false;
    bool windowWrap = false;
    bool canPing = true;
    bool controlCommandLeft = false;
    ENetListNode* node = enet_list_begin(&peer->outgoingReliableCommands);
    while (node != enet_list_end(&peer->outgoingReliableCommands)) {
        auto* outgoing = record<ENetOutgoingCommand>(node);
        const u8 channelID = outgoing->command.header.channelID;
        ENetChannel* channel =
            channelID < peer->channelCount ? &peer->channels[channelID] : nullptr;
        const u32 window = outgoing->reliableSequenceNumber / ENET_PEER_RELIABLE_WINDOW_SIZE;
        if (channel != nullptr) {
            const u32 freeMask = (1u << ENET_PEER_FREE_RELIABLE_WINDOWS) - 1;
            const u32 used = channel->usedReliableWindows;
            // The first command of a new window waits if the window before it is full or if any of
            // the windows from its own onward is still in use. With 16 windows and 8 free, window
            // 12 gives the mask 0xF00F, windows 12 to 15 and 0 to 3. Entering earlier could
            // confuse old and new numbers after the wrap.
            if (!windowWrap && outgoing->sendAttempts < 1 &&
                outgoing->reliableSequenceNumber % ENET_PEER_RELIABLE_WINDOW_SIZE == 0 &&
                (channel->reliableWindows[(window + ENET_PEER_RELIABLE_WINDOWS - 1) %
                                          ENET_PEER_RELIABLE_WINDOWS] >=
                     ENET_PEER_RELIABLE_WINDOW_SIZE ||
                 (used &
                  (((freeMask << window) | (freeMask >> (ENET_PEER_RELIABLE_WINDOWS - window))) &
                   0xFFFF)) != 0))
                windowWrap = true;
            // Holds back the rest of the channel commands in this pass; commands that belong to no
            // channel still go.
            if (windowWrap) {
                controlCommandLeft |= outgoing->packet == nullptr;
                node = enet_list_next(node);
                continue;
            }
        }
        if (outgoing->packet != nullptr) {
            if (!windowExceeded) {
                // The throttle scales the window: at 16 of 32, a window of 32768 lets 16384 bytes
                // be in transit. The MTU is the lower bound, so a small window or a throttle of 0
                // cannot stop reliable data for good.
                const u32 windowSize =
                    peer->packetThrottle * peer->windowSize / ENET_PEER_PACKET_THROTTLE_SCALE;
                if (peer->reliableDataInTransit + outgoing->fragmentLength >
                    std::max(windowSize, peer->mtu))
                    windowExceeded = true;
            }
            if (windowExceeded) {
                // Only commands without a packet could still go.
                if (!peer->controlCommandsQueued) return canPing;
                node = enet_list_next(node);
                continue;
            }
        }
        // Cleared before the test for room: a command that merely waits for the next datagram
        // makes a ping just as needless as one sent now.
        canPing = false;
        const u32 commandSize = enet_protocol_command_size(outgoing->command.header.command);
        const bool hasPacket = outgoing->packet != nullptr;
        if (datagramFull(host, hasPacket ? 2 : 1) ||
            !fits(host, peer, commandSize + (hasPacket ? outgoing->fragmentLength : 0))) {
            host->continueSending = true;
            return canPing;
        }
        node = enet_list_next(node);
        // Counted at the first sending only. A resend still holds its place in the window, and
        // removeSentReliableCommand counts it out once.
        if (channel != nullptr && outgoing->sendAttempts < 1) {
            channel->usedReliableWindows |= 1u << window;
            ++channel->reliableWindows[window];
        }
        ++outgoing->sendAttempts;
        // Set at the first sending, for example 100 + 4 * 20 = 180 for an rtt of 100 and a
        // variance of 20. Resends keep the value checkTimeouts doubled.
        if (outgoing->rto == 0) {
            outgoing->rto = peer->rtt + 4 * peer->rttVariance;
            outgoing->rtoLimit = peer->timeoutLimit * outgoing->rto;
        }
        // With nothing else in the sent list this command is the oldest, so its timeout is the
        // next one. Otherwise the head of the list already sets it.
        if (enet_list_empty(&peer->sentReliableCommands))
            peer->nextTimeout = host->serviceTime + outgoing->rto;
        enet_list_insert(enet_list_end(&peer->sentReliableCommands),
                         enet_list_remove(&outgoing->outgoingCommandList));
        outgoing->sentTime = host->serviceTime;
        addCommand(host, outgoing->command, commandSize);
        // Reliable commands ask for an acknowledgement, and the receiver needs the sent time to
        // answer.
        host->headerFlags |= ENET_PROTOCOL_HEADER_FLAG_SENT_TIME;
        if (hasPacket) {
            addData(host, outgoing);
            peer->reliableDataInTransit += outgoing->fragmentLength;
        }
    }
    // The whole list was seen.
    peer->controlCommandsQueued = controlCommandLeft;
    return canPing;
}

// Drops an unreliable packet the throttle refused: the command at node and the packet's other
// fragments behind it. Returns the node after them.
ENetListNode* dropThrottled(ENetPeer* peer, ENetListNode* node) {
    auto* first = record<ENetOutgoingCommand>(node);
    // Copied because the first turn of the loop frees the command they come from.
    const u16 reliable = first->reliableSequenceNumber;
    const u16 unreliable = first->unreliableSequenceNumber;
    do {
        auto* command = record<ENetOutgoingCommand>(node);
        node = enet_list_next(node);
        enet_packet_release(command->packet);
        enet_list_remove(&command->outgoingCommandList);
        enet_free(command);
    } while (node != enet_list_end(&peer->outgoingUnreliableCommands) &&
             record<ENetOutgoingCommand>(node)->reliableSequenceNumber == reliable &&
             record<ENetOutgoingCommand>(node)->unreliableSequenceNumber == unreliable);
    return node;
}

void sendUnreliableOutgoingCommands(ENetHost* host, ENetPeer* peer) {
    ENetListNode* node = enet_list_begin(&peer->outgoingUnreliableCommands);
    while (node != enet_list_end(&peer->outgoingUnreliableCommands)) {
        auto* outgoing = record<ENetOutgoingCommand>(node);
        const u32 commandSize = enet_protocol_command_size(outgoing->command.header.command);
        const bool hasPacket = outgoing->packet != nullptr;
        // Tested before the throttle counter moves, so a packet that waits for the next datagram
        // is not counted twice.
        if (datagramFull(host, hasPacket ? 2 : 1) ||
            !fits(host, peer, commandSize + (hasPacket ? outgoing->fragmentLength : 0))) {
            host->continueSending = true;
            break;
        }
        // Decided at a packet's first fragment, so the packet is sent or dropped as a whole.
        if (hasPacket && outgoing->fragmentOffset == 0) {
            // The counter spreads the drops evenly. With a scale of 32, a step of 7 and a throttle
            // of 16, it runs 7, 14, 21, 28, 3: two packets go, two are dropped, one goes. At a
            // throttle of 32 none is dropped, as the counter stays below 32.
            peer->packetThrottleCounter =
                (peer->packetThrottleCounter + ENET_PEER_PACKET_THROTTLE_COUNTER) %
                ENET_PEER_PACKET_THROTTLE_SCALE;
            if (peer->packetThrottleCounter > peer->packetThrottle) {
                node = dropThrottled(peer, node);
                continue;
            }
        }
        node = enet_list_next(node);
        addCommand(host, outgoing->command, commandSize);
        enet_list_remove(&outgoing->outgoingCommandList);
        if (hasPacket) {
            addData(host, outgoing);
            // Nothing confirms an unreliable command. The list merely keeps its packet alive until
            // the datagram is sent, and then removeSentUnreliableCommands frees both.
            enet_list_insert(enet_list_end(&peer->sentUnreliableCommands),
                             &outgoing->outgoingCommandList);
        } else {
            enet_free(outgoing);
        }
    }
    // Unreliable commands of the datagram being assembled still point into their packets, which
    // the disconnect would free; with any of them it waits for the next pass.
    if (peer->state == ENET_PEER_STATE_DISCONNECT_LATER &&
        enet_list_empty(&peer->outgoingReliableCommands) &&
        enet_list_empty(&peer->outgoingUnreliableCommands) &&
        enet_list_empty(&peer->sentReliableCommands) &&
        enet_list_empty(&peer->sentUnreliableCommands))
        enet_peer_disconnect(peer, peer->eventData);
}

int sendDatagram(ENetHost* host, const ENetAddress& address) {
    return host->datagramFilter != nullptr
               ? host->datagramFilter->send(host->socket, address, host->buffers, host->bufferCount)
               : enet_socket_send(host->socket, address, host->buffers, host->bufferCount);
}

// Assembles and sends one datagram for the peer; -1 on a socket error.
int sendPeerDatagram(ENetHost* host, ENetPeer* peer, bool checkForTimeouts) {
    host->headerFlags = 0;
    host->commandCount = 0;
    // Buffer 0 is kept for the datagram's header, which is filled in last, when the flags are
    // known. The size starts with the full header, even if the sent time is left out in the end.
    host->bufferCount = 1;
    host->packetSize = sizeof(ENetProtocolHeader);
    if (!enet_list_empty(&peer->acknowledgements)) sendAcknowledgements(host, peer);
    // Has to come before the reliable pass, which picks up the commands the check moves back for a
    // resend. A peer that timed out sends nothing more, not even the acknowledgements just
    // collected.
    if (checkForTimeouts && timeoutDue(host, peer) && checkTimeouts(host, peer)) return 0;
    // A ping goes out when no reliable command is under way or waiting and nothing was
    // acknowledged for a whole ping interval. It is queued like any other reliable command, so the
    // reliable pass runs again to send it.
    if ((enet_list_empty(&peer->outgoingReliableCommands) ||
         sendReliableOutgoingCommands(host, peer)) &&
        enet_list_empty(&peer->sentReliableCommands) &&
        ENET_TIME_DIFFERENCE(host->serviceTime, peer->lastReceiveTime) >= peer->pingInterval &&
        fits(host, peer, sizeof(ENetProtocolPing))) {
        enet_peer_ping(peer);
        sendReliableOutgoingCommands(host, peer);
    }
    if (!enet_list_empty(&peer->outgoingUnreliableCommands))
        sendUnreliableOutgoingCommands(host, peer);
    if (host->commandCount == 0) return 0;

    u16 peerField = peer->outgoingPeerID | host->headerFlags;
    // Before the remote's peer ID is known, the field carries the "no peer" ID without a
    // generation, as in the datagram of a CONNECT.
    if (peer->outgoingPeerID < ENET_PROTOCOL_NO_PEER)
        peerField |= peer->outgoingGeneration << ENET_PROTOCOL_HEADER_GENERATION_SHIFT;
    ENetProtocolHeader datagramHeader{htons(peerField),
                                      htons(static_cast<u16>(host->serviceTime & 0xFFFF))};
    // Points at a local variable, so the datagram has to be sent before this method returns.
    // Without a sent time, just the two bytes of the peer field go out.
    host->buffers[0] = ENetBuffer{
        &datagramHeader,
        (host->headerFlags & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader) : 2};
    const int sent = sendDatagram(host, peer->address);
    // Comes after the send, whose buffers point into these packets, and is done for a failed send
    // as well: unreliable data is not tried again.
    removeSentUnreliableCommands(peer);
    return sent < 0 ? -1 : 0;
}

int sendUnconnected(ENetHost* host) {
    while (!enet_list_empty(&host->outgoingUnconnected)) {
        auto* outgoing = record<ENetOutgoingUnconnected>(
            enet_list_remove(enet_list_begin(&host->outgoingUnconnected)));
        // The "no peer" ID makes datagramPeer on the other side return null, so the message
        // reaches handleUnconnected without a connection.
        const u16 header = htons(ENET_PROTOCOL_NO_PEER);
        host->buffers[0] = ENetBuffer{const_cast<u16*>(&header), sizeof(header)};
        host->buffers[1] = ENetBuffer{&outgoing->command, sizeof(outgoing->command)};
        host->buffers[2] = ENetBuffer{outgoing->packet->data, outgoing->packet->dataLength};
        host->bufferCount = 3;
        const int sent = sendDatagram(host, outgoing->address);
        // Released whether or not the send worked. After an error the message is lost, while the
        // ones behind it stay queued.
        enet_packet_release(outgoing->packet);
        enet_free(outgoing);
        if (sent < 0) return -1;
    }
    return 0;
}

// Measured from the time handleConnect took the slot, so resends of the VERIFY_CONNECT do not
// extend the limit.
bool handshakeExpired(const ENetHost* host, const ENetPeer* peer) {
    return enet_peer_is_provisional(peer) &&
           ENET_TIME_DIFFERENCE(host->serviceTime, peer->connectTime) >=
               ENET_HOST_HANDSHAKE_TIME_LIMIT;
}

// Each pass sends at most one datagram per peer, so a peer with much to send does not make the
// others wait for its whole queue. Passes repeat as long as some peer ran out of room.
int sendOutgoingCommands(ENetHost* host, bool checkForTimeouts) {
    host->continueSending = true;
    while (host->continueSending) {
        // Cleared before the peers are visited, because any one of them may set it to ask for
        // another pass.
        host->continueSending = false;
        for (u32 i = 0; i < host->peerCount; ++i) {
            ENetPeer* peer = &host->peers[i];
            if (peer->state == ENET_PEER_STATE_DISCONNECTED ||
                peer->state == ENET_PEER_STATE_ZOMBIE)
                continue;
            if (checkForTimeouts && handshakeExpired(host, peer)) {
                evict(host, peer);
                continue;
            }
            if (sendPeerDatagram(host, peer, checkForTimeouts) < 0) return -1;
        }
        if (sendUnconnected(host) < 0) return -1;
    }
    return 0;
}

// Reads errno, so it has to be called before anything else can overwrite the error of the failed
// socket call.
void reportSocketError(const char* message) {
    std::fprintf(stderr, "%s: %s\n", message, std::strerror(errno));
}

} // namespace

// Masks off the flags, so it takes a raw header byte as well as a plain command number. A result
// of 0 means unknown, and the parse loop has to stop there, since it could not move forward.
u32 enet_protocol_command_size(u8 commandNumber) {
    commandNumber &= ENET_PROTOCOL_COMMAND_MASK;
    return commandNumber < ENET_PROTOCOL_COMMAND_COUNT ? commandSizes[commandNumber] : 0;
}

// One service turn: send what is due, receive, send again. The second sending lets
// acknowledgements and handshake answers leave in the same turn instead of waiting for the next
// call. Returns -1 after reporting a socket error.
int enet_host_service(ENetHost* host) {
    // Read once for the whole turn, so the timeouts, round trip samples and sent times of the turn
    // agree with each other.
    host->serviceTime = enet_time_get();
    if (ENET_TIME_DIFFERENCE(host->serviceTime, host->bandwidthThrottleEpoch) >=
        ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL)
        enet_host_bandwidth_throttle(host);
    if (sendOutgoingCommands(host, true) < 0) {
        reportSocketError("Error sending outgoing packets");
        return -1;
    }
    if (receiveIncomingCommands(host) < 0) {
        reportSocketError("Error receiving incoming packets");
        return -1;
    }
    if (sendOutgoingCommands(host, true) < 0) {
        reportSocketError("Error sending outgoing packets");
        return -1;
    }
    // Receiving and sending took time, so code that reads serviceTime before the next turn gets a
    // fresher value.
    host->serviceTime = enet_time_get();
    return 0;
}

// Sends what is queued without waiting for the next service turn. With timeouts unchecked, no peer
// is timed out or evicted by a flush, and a socket error is not passed on to the caller.
void enet_host_flush(ENetHost* host) {
    host->serviceTime = enet_time_get();
    sendOutgoingCommands(host, false);
}
