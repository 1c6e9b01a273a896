/*
 * Creates and destroys a transport host with its fixed table of peer slots, starts outgoing
 * connections and hands the host's user one event at a time. Connecting and announcing limits only
 * queue commands through enet_peer_queue_outgoing_command. Events flow the other way: peers that
 * changed state or have packets wait in the host's dispatch queue, which enet_host_check_events
 * works through from the front. enet_host_bandwidth_throttle closes a measuring period: it sets
 * the throttles from the bytes counted in outgoingDataTotal, then zeroes the counts.
 */
#include "base/network/ENetHost.h"

#include "base/network/ENetMemory.h"
#include "base/network/ENetTime.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

template <typename T>
T* record(ENetListNode* node) {
    return reinterpret_cast<T*>(node);
}

bool countsForBandwidth(const ENetPeer& peer) {
    return peer.state == ENET_PEER_STATE_CONNECTED ||
           peer.state == ENET_PEER_STATE_DISCONNECT_LATER;
}

// The division comes first, so a bandwidth below the scale gives 0; the clamp in enet_host_connect
// raises that to the minimum window.
u32 windowForBandwidth(u32 bandwidth) {
    return (bandwidth / ENET_PEER_WINDOW_SIZE_SCALE) * ENET_PROTOCOL_MINIMUM_WINDOW_SIZE;
}

// Sets the limit either way but only pulls the current throttle down; raising it again is left to
// enet_peer_throttle, which stops at this limit.
void lowerThrottleLimit(ENetPeer& peer, u32 limit) {
    peer.packetThrottleLimit = limit;
    peer.packetThrottle = std::min(peer.packetThrottle, limit);
}

// Shares the host's outgoing bandwidth among the peers that send; a no-op while the host's
// and the peers' bandwidths are unlimited.
void throttleOutgoing(ENetHost* host, u32 now, u32 elapsed, u32 count, u64 dataTotal) {
    // The budget is in bytes for the elapsed time: 100000 bytes a second over 1500 ms allow
    // 150000. With 300000 bytes sent by the peers together, throttle becomes half the scale.
    u64 bandwidth = host->outgoingBandwidth == 0 ? 0xFFFFFFFFull
                                                 : u64(host->outgoingBandwidth) * elapsed / 1000;
    u32 remaining = count;
    u32 throttle = ENET_PEER_PACKET_THROTTLE_SCALE;
    bool changed = true;
    // Each pass settles the peers whose own incoming bandwidth holds them below the common
    // throttle and takes them out of the sums. That changes the share of the others, so passes
    // repeat until one settles nobody.
    while (remaining > 0 && changed) {
        changed = false;
        throttle = dataTotal < bandwidth
                       ? ENET_PEER_PACKET_THROTTLE_SCALE
                       : u32(bandwidth * ENET_PEER_PACKET_THROTTLE_SCALE / dataTotal);
        for (u32 i = 0; i < host->peerCount; ++i) {
            ENetPeer& peer = host->peers[i];
            if (!countsForBandwidth(peer) || peer.incomingBandwidth == 0 ||
                peer.outgoingBandwidthThrottleEpoch == now)
                continue;
            const u64 peerBandwidth = u64(peer.incomingBandwidth) * elapsed / 1000;
            if (u64(throttle) * peer.outgoingDataTotal / ENET_PEER_PACKET_THROTTLE_SCALE <=
                peerBandwidth)
                continue;
            const u64 limit =
                peer.outgoingDataTotal == 0
                    ? u64(ENET_PEER_PACKET_THROTTLE_SCALE)
                    : peerBandwidth * ENET_PEER_PACKET_THROTTLE_SCALE / peer.outgoingDataTotal;
            // At least 1, as the division can give 0 for a peer that sent far more than it can
            // take in. The cap comes before the cast, which would otherwise cut a large limit down
            // to its low 32 bits.
            lowerThrottleLimit(peer, std::max<u32>(1, u32(std::min<u64>(limit, 0xFFFFFFFFu))));
            // The epoch doubles as the mark of a settled peer: later passes and the loop below
            // skip peers whose epoch equals now.
            peer.outgoingBandwidthThrottleEpoch = now;
            --remaining;
            bandwidth -= std::min(bandwidth, peerBandwidth);
            dataTotal -= std::min(dataTotal, peerBandwidth);
            changed = true;
        }
    }
    if (remaining == 0) return;
    for (u32 i = 0; i < host->peerCount; ++i) {
        ENetPeer& peer = host->peers[i];
        if (countsForBandwidth(peer) && peer.outgoingBandwidthThrottleEpoch != now)
            lowerThrottleLimit(peer, throttle);
    }
}

// Splits the incoming bandwidth the same way: peers that send less than an even share keep their
// own figure and leave the rest to the others. With 90000 for peers sending 10000, 50000 and
// 60000, the first limit is 30000 and settles the first peer; the next is 80000 / 2 = 40000 and
// settles nobody, so 10000, 40000 and 40000 are announced.
void announceBandwidthLimits(ENetHost* host, u32 now, u32 count) {
    u32 limit = 0;
    if (host->incomingBandwidth != 0) {
        u32 bandwidth = host->incomingBandwidth;
        u32 remaining = count;
        bool changed = true;
        while (remaining > 0 && changed) {
            changed = false;
            limit = bandwidth / remaining;
            for (u32 i = 0; i < host->peerCount; ++i) {
                ENetPeer& peer = host->peers[i];
                if (!countsForBandwidth(peer) || peer.incomingBandwidthThrottleEpoch == now ||
                    (peer.outgoingBandwidth != 0 && peer.outgoingBandwidth >= limit))
                    continue;
                peer.incomingBandwidthThrottleEpoch = now;
                --remaining;
                bandwidth -= std::min(bandwidth, peer.outgoingBandwidth);
                changed = true;
            }
        }
    }
    for (u32 i = 0; i < host->peerCount; ++i) {
        ENetPeer& peer = host->peers[i];
        if (!countsForBandwidth(peer)) continue;
        ENetProtocol command{};
        command.header.command =
            ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
        command.header.channelID = 0xFF;
        command.bandwidthLimit.outgoingBandwidth = htonl(host->outgoingBandwidth);
        command.bandwidthLimit.incomingBandwidth =
            htonl(peer.incomingBandwidthThrottleEpoch == now ? peer.outgoingBandwidth : limit);
        enet_peer_queue_outgoing_command(&peer, &command, nullptr, 0);
    }
}

void destroyUnconnectedQueues(ENetHost* host) {
    while (!enet_list_empty(&host->receivedUnconnected)) {
        auto* received = record<ENetReceivedUnconnected>(
            enet_list_remove(enet_list_begin(&host->receivedUnconnected)));
        enet_packet_release(received->packet);
        enet_free(received);
    }
    while (!enet_list_empty(&host->outgoingUnconnected)) {
        auto* outgoing = record<ENetOutgoingUnconnected>(
            enet_list_remove(enet_list_begin(&host->outgoingUnconnected)));
        enet_packet_release(outgoing->packet);
        enet_free(outgoing);
    }
}

// The count sets apart hosts made in the same second at the same address. Swapping the halves
// moves the fast-changing low bits to the top: 0x00010002 becomes 0x00020001.
u32 connectCounterSeed(const ENetHost* host) {
    static u32 hostsCreated = 0;
    const u32 seed = static_cast<u32>(std::time(nullptr)) +
                     static_cast<u32>(reinterpret_cast<uintptr_t>(host)) + ++hostsCreated;
    return (seed << 16) | (seed >> 16);
}

// Puts a peer that has packets left to dispatch back in the queue, behind the others.
void dispatchLater(ENetHost* host, ENetPeer* peer) {
    if (enet_list_empty(&peer->dispatchedCommands)) return;
    peer->needsDispatch = true;
    enet_list_insert(enet_list_end(&host->dispatchQueue), &peer->dispatchLink);
}

} // namespace

// POSIX sockets need no start-up and the system timer already counts milliseconds, so there
// is nothing to set up or undo.
int enet_initialize() {
    return 0;
}

void enet_deinitialize() {}

ENetHost* enet_host_create(const ENetAddress* address, u32 peerCount) {
    if (peerCount > ENET_PROTOCOL_MAXIMUM_PEER_ID) return nullptr;
    const ENetSocket socket = enet_socket_create();
    if (socket == ENET_SOCKET_NULL) return nullptr;
    if (address != nullptr && enet_socket_bind(socket, address) != 0) {
        const int reason = errno; // left for the caller to report
        enet_socket_destroy(socket);
        errno = reason;
        return nullptr;
    }
    // Zeroed memory gives the defaults not set below: both bandwidths 0, which means unlimited, no
    // datagram filter and no eviction handler.
    auto* host = static_cast<ENetHost*>(enet_calloc(sizeof(ENetHost)));
    host->peers =
        static_cast<ENetPeer*>(enet_calloc(std::max<u32>(peerCount, 1) * sizeof(ENetPeer)));
    host->socket = socket;
    host->address = address != nullptr ? *address : ENetAddress{ENET_HOST_ANY, 0};
    host->connectCounter = connectCounterSeed(host);
    host->mtu = ENET_HOST_DEFAULT_MTU;
    host->peerCount = peerCount;
    host->channelLimit = ENET_HOST_CHANNEL_LIMIT;
    // A zeroed list is not yet an empty one: the sentinel of an empty list points to itself.
    enet_list_clear(&host->dispatchQueue);
    enet_list_clear(&host->receivedUnconnected);
    enet_list_clear(&host->outgoingUnconnected);
    for (u32 i = 0; i < peerCount; ++i) {
        ENetPeer* peer = &host->peers[i];
        // The host pointer and the lists have to be set before enet_peer_reset, which reads
        // host->mtu and empties the queues. The reset leaves the generations alone, so they carry
        // over from one use of the slot to the next.
        peer->host = host;
        peer->incomingPeerID = static_cast<u16>(i);
        peer->outgoingGeneration = 0xFF;
        peer->incomingGeneration = 0xFF;
        enet_list_clear(&peer->acknowledgements);
        enet_list_clear(&peer->sentReliableCommands);
        enet_list_clear(&peer->sentUnreliableCommands);
        enet_list_clear(&peer->outgoingReliableCommands);
        enet_list_clear(&peer->outgoingUnreliableCommands);
        enet_list_clear(&peer->dispatchedCommands);
        enet_peer_reset(peer);
    }
    return host;
}

// Peers are reset without a DISCONNECT, so the other side is not told. The resets have to come
// before the host is freed, since they read from it.
void enet_host_destroy(ENetHost* host) {
    if (host == nullptr) return;
    enet_socket_destroy(host->socket);
    for (u32 i = 0; i < host->peerCount; ++i)
        enet_peer_reset(&host->peers[i]);
    destroyUnconnectedQueues(host);
    enet_free(host->peers);
    enet_free(host);
}

// Takes the first free slot and only queues the CONNECT; the returned peer is still CONNECTING,
// and the host's user learns of success through a CONNECT event. Null means that no slot is free.
ENetPeer* enet_host_connect(ENetHost* host, const ENetAddress& address, u32 data) {
    ENetPeer* peer = nullptr;
    for (u32 i = 0; i < host->peerCount && peer == nullptr; ++i) {
        if (host->peers[i].state == ENET_PEER_STATE_DISCONNECTED) peer = &host->peers[i];
    }
    if (peer == nullptr) return nullptr;
    enet_peer_setup_channels(peer, ENET_PROTOCOL_CONNECT_CHANNEL_COUNT);
    peer->state = ENET_PEER_STATE_CONNECTING;
    peer->address = address;
    peer->connectID = ++host->connectCounter;
    peer->windowSize = host->outgoingBandwidth == 0 ? ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE
                                                    : windowForBandwidth(host->outgoingBandwidth);
    peer->windowSize = std::clamp<u32>(peer->windowSize, ENET_PROTOCOL_MINIMUM_WINDOW_SIZE,
                                       ENET_PROTOCOL_MAXIMUM_WINDOW_SIZE);

    ENetProtocol command{};
    command.header.command = ENET_PROTOCOL_COMMAND_CONNECT | ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
    command.header.channelID = 0xFF;
    ENetProtocolConnect& connect = command.connect;
    connect.outgoingPeerID = htons(peer->incomingPeerID);
    connect.incomingGeneration = peer->incomingGeneration;
    connect.outgoingGeneration = peer->outgoingGeneration;
    connect.mtu = htonl(peer->mtu);
    connect.windowSize = htonl(peer->windowSize);
    connect.channelCount = htonl(peer->channelCount);
    connect.incomingBandwidth = htonl(host->incomingBandwidth);
    connect.outgoingBandwidth = htonl(host->outgoingBandwidth);
    connect.packetThrottleInterval = htonl(peer->packetThrottleInterval);
    connect.packetThrottleAcceleration = htonl(peer->packetThrottleAcceleration);
    connect.packetThrottleDeceleration = htonl(peer->packetThrottleDeceleration);
    connect.connectID = peer->connectID;
    connect.data = htonl(data);
    enet_peer_queue_outgoing_command(peer, &command, nullptr, 0);
    return peer;
}

// Returns 1 with one event, or 0 when nothing waits. Only the fields that belong to the event's
// type are written, so the others keep what the caller left in them.
int enet_host_check_events(ENetHost* host, ENetEvent* event) {
    while (!enet_list_empty(&host->dispatchQueue)) {
        auto* peer = record<ENetPeer>(enet_list_remove(enet_list_begin(&host->dispatchQueue)));
        peer->needsDispatch = false;
        switch (peer->state) {
        case ENET_PEER_STATE_CONNECTION_PENDING:
        case ENET_PEER_STATE_CONNECTION_SUCCEEDED:
            peer->state = ENET_PEER_STATE_CONNECTED;
            event->type = ENET_EVENT_TYPE_CONNECT;
            event->peer = peer;
            event->data = peer->eventData;
            // Packets may have been dispatched before the connect was reported; the peer goes back
            // in the queue so that they follow it.
            dispatchLater(host, peer);
            return 1;
        case ENET_PEER_STATE_ZOMBIE:
            host->recalculateBandwidthLimits = true;
            event->type = ENET_EVENT_TYPE_DISCONNECT;
            event->peer = peer;
            event->data = peer->eventData;
            // The reset frees the slot for another connection, so eventData is read first, and
            // event->peer names a disconnected peer afterwards.
            enet_peer_reset(peer);
            return 1;
        case ENET_PEER_STATE_CONNECTED:
            if (enet_list_empty(&peer->dispatchedCommands)) continue;
            event->packet = enet_peer_receive(peer, &event->channelID);
            event->type = ENET_EVENT_TYPE_RECEIVE;
            event->peer = peer;
            dispatchLater(host, peer);
            return 1;
        // Peers in other states, DISCONNECT_LATER among them, leave the queue without an event.
        default:
            break;
        }
    }
    if (!enet_list_empty(&host->receivedUnconnected)) {
        auto* received = record<ENetReceivedUnconnected>(
            enet_list_remove(enet_list_begin(&host->receivedUnconnected)));
        event->type = ENET_EVENT_TYPE_UNCONNECTED;
        event->packet = received->packet;
        // Lowered directly, as enet_packet_release would destroy the packet at zero; it passes to
        // the caller here.
        --received->packet->referenceCount;
        event->address = received->address;
        enet_free(received);
        return 1;
    }
    return 0;
}

// On success the queue holds a reference to the packet; on -1 the packet is untouched and stays
// with the caller.
int enet_host_send_unconnected(ENetHost* host, const ENetAddress& address, ENetPacket* packet) {
    if (packet->dataLength > ENET_PROTOCOL_MAXIMUM_UNCONNECTED_PAYLOAD) return -1;
    auto* outgoing =
        static_cast<ENetOutgoingUnconnected*>(enet_calloc(sizeof(ENetOutgoingUnconnected)));
    outgoing->command.header.command = ENET_PROTOCOL_COMMAND_UNCONNECTED;
    outgoing->command.dataLength = htons(static_cast<u16>(packet->dataLength));
    outgoing->packet = packet;
    ++packet->referenceCount;
    outgoing->address = address;
    enet_list_insert(enet_list_end(&host->outgoingUnconnected), &outgoing->link);
    return 0;
}

// Does its work once per interval at most. The unsigned subtraction holds across a wrap of the
// clock: from 0xFFFFFF9C to 100 it gives 200.
void enet_host_bandwidth_throttle(ENetHost* host) {
    const u32 now = enet_time_get();
    const u32 elapsed = now - host->bandwidthThrottleEpoch;
    if (elapsed < ENET_HOST_BANDWIDTH_THROTTLE_INTERVAL) return;
    u32 count = 0;
    u64 dataTotal = 0;
    for (u32 i = 0; i < host->peerCount; ++i) {
        if (!countsForBandwidth(host->peers[i])) continue;
        ++count;
        dataTotal += host->peers[i].outgoingDataTotal;
    }
    if (count == 0) return;
    throttleOutgoing(host, now, elapsed, count, dataTotal);
    if (host->recalculateBandwidthLimits) {
        host->recalculateBandwidthLimits = false;
        announceBandwidthLimits(host, now, count);
    }
    host->bandwidthThrottleEpoch = now;
    // Cleared after the announcements, so the bytes these queued do not count in the new period.
    for (u32 i = 0; i < host->peerCount; ++i)
        host->peers[i].outgoingDataTotal = 0;
}
