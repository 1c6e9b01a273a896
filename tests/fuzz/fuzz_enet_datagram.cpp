// Feeds arbitrary datagrams to a host's parser, with one connected peer of four channels that
// they may address.
// The input is a run of datagrams, each behind a 2-byte big-endian length.
#include "RecordMutator.h"

#include "base/network/ENetHost.h"

#include "SwallowingPath.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

const ENetAddress sender{htonl(0x7F000001), 40000};

// Hands the fuzz input to the host as received datagrams; swallows what the host sends.
class FuzzPath : public SwallowingPath {
public:
    FuzzPath(const uint8_t* data, size_t size) : data(data), size(size) {}

    int receive(ENetSocket, ENetAddress* address, ENetBuffer* buffer) override {
        if (size < 2) return ENET_SOCKET_RECEIVE_NOTHING;
        std::size_t length = std::size_t(data[0]) << 8 | data[1];
        data += 2;
        size -= 2;
        if (length > size) length = size;
        const uint8_t* datagram = data;
        data += length;
        size -= length;
        *address = sender;
        if (length == 0 || length > buffer->dataLength) return ENET_SOCKET_RECEIVE_DROPPED;
        std::memcpy(buffer->data, datagram, length);
        return static_cast<int>(length);
    }

private:
    const uint8_t* data;
    std::size_t size;
};

// Peer 0 as a connected peer of sender, as after a completed connect.
void connectPeer(ENetHost* host) {
    ENetPeer* peer = &host->peers[0];
    enet_peer_setup_channels(peer, 4);
    peer->state = ENET_PEER_STATE_CONNECTED;
    peer->address = sender;
    peer->outgoingPeerID = 0;
    peer->incomingGeneration = 0;
    peer->outgoingGeneration = 0;
}

// Each datagram behind its 2-byte big-endian length; the protocol's fields are 16-bit words
// and bytes.
constexpr RecordLayout Datagrams{.headBytes = 2, .lengthBytes = 2, .fieldBytes = 2};

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordMutator(Datagrams))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ENetAddress bind{htonl(0x7F000001), 0};
    ENetHost* host = enet_host_create(&bind, 4);
    if (host == nullptr) return 0;
    FuzzPath path(data, size);
    host->datagramFilter = &path;
    connectPeer(host);
    enet_host_service(host);
    ENetEvent event{};
    while (enet_host_check_events(host, &event) == 1) {
        if (event.packet != nullptr) enet_packet_destroy(event.packet);
        event = ENetEvent{};
    }
    enet_host_destroy(host);
    return 0;
}
