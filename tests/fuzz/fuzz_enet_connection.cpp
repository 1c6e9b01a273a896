// Feeds arbitrary packets to a connection of the network manager in every state, and
// arbitrary unconnected datagrams to a started manager. The first byte picks the
// connection's state and side; the rest is a run of packets, each behind a 2-byte
// big-endian length. Packets whose first length byte has its top bit set go to the manager
// as unconnected datagrams instead.
#include "RecordMutator.h"

#include "base/network/ENetConnection.h"
#include "base/network/ENetHost.h"
#include "base/network/ENetworkManager.h"

#include "SwallowingPath.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Hands queued datagrams to the manager's host as if they came from a stranger; swallows
// what the host sends.
class FuzzPath : public SwallowingPath {
public:
    int receive(ENetSocket, ENetAddress* address, ENetBuffer* buffer) override {
        if (next >= datagrams.size()) {
            drained = true;
            return ENET_SOCKET_RECEIVE_NOTHING;
        }
        const std::vector<uint8_t>& datagram = datagrams[next++];
        *address = ENetAddress{htonl(0x7F000001), 40000};
        if (datagram.empty() || datagram.size() > buffer->dataLength)
            return ENET_SOCKET_RECEIVE_DROPPED;
        std::memcpy(buffer->data, datagram.data(), datagram.size());
        return static_cast<int>(datagram.size());
    }

    std::vector<std::vector<uint8_t>> datagrams;
    std::size_t next = 0;
    std::atomic<bool> drained{false};
};

ENetworkManager& manager() {
    static ENetworkManager instance;
    static const bool started = instance.startup(4, 0, 0, "127.0.0.1");
    (void)started;
    return instance;
}

// An UNCONNECTED command around the payload, behind a header without a peer.
std::vector<uint8_t> unconnectedDatagram(const uint8_t* payload, std::size_t length) {
    std::vector<uint8_t> datagram = {0x1F, 0xFF, ENET_PROTOCOL_COMMAND_UNCONNECTED, 0, 0, 0,
                                     uint8_t(length >> 8), uint8_t(length)};
    datagram.insert(datagram.end(), payload, payload + length);
    return datagram;
}

// The state byte, then each packet behind its 2-byte big-endian length, whose top bit sends
// it as an unconnected datagram.
constexpr RecordLayout Packets{.prefixBytes = 1, .headBytes = 2, .lengthBytes = 2,
                               .lengthMask = 0x7FFF, .fieldBytes = 2};

} // namespace

FUZZ_CUSTOM_MUTATOR(RecordMutator(Packets))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    ENetworkManager& network = manager();
    const auto state = static_cast<ENetConnection::State>(data[0] & 7);
    const bool server = (data[0] & 8) != 0;
    ENetPeer peer{};
    peer.address = ENetAddress{htonl(0x7F000001), 40001};
    u8 passwordKey[PacketProtection::PasswordKeyBytes];
    PacketProtection::derivePasswordKey(nullptr, 0, passwordKey);
    ENetConnection connection(&peer, server, network.getServerPublicKey(), passwordKey);
    connection.setState(state);
    FuzzPath path;
    ++data;
    --size;
    while (size >= 2) {
        const bool unconnected = (data[0] & 0x80) != 0;
        std::size_t length = std::size_t(data[0] & 0x7F) << 8 | data[1];
        data += 2;
        size -= 2;
        if (length > size) length = size;
        std::vector<uint8_t> packet(data, data + length);
        if (unconnected)
            path.datagrams.push_back(unconnectedDatagram(packet.data(), packet.size()));
        else
            connection.receive(packet.data(), static_cast<u32>(packet.size()), network);
        data += length;
        size -= length;
    }
    if (!path.datagrams.empty()) {
        network.setDatagramFilter(&path);
        while (!path.drained)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        network.setDatagramFilter(nullptr);
    }
    network.dispatchReceivedPackets();
    return 0;
}
