#pragma once

// Feeds arbitrary bytes to a new master-server client over a network that is not there,
// for the fuzz harness and for the hostile-input test. The first byte picks the state to
// start from (0 to 8) and the second the switches to set on the way (announced, brokering
// requested, a list and a details request waiting); then come records of a kind byte, a
// length byte and, for kinds 0 and 1, that many bytes:
//   kind % 4 == 0: a message of the master (type 0) with a time stamp drawn from the length;
//   kind % 4 == 1: a brokering datagram (type 26) from the peer address picked by the kind;
//   kind % 4 == 2: a connection event of the type given by the length, from the master;
//   kind % 4 == 3: the length in milliseconds of frames, one update per millisecond.

#include "FakeNetworkManager.h"
#include "base/app/EngineManager.h"
#include "base/core/DomXMLFile.h"
#include "base/script/MasterServerManager.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace masterfuzz {

inline const NetworkAddress Master = ipv4("127.0.0.1", 10830);
inline const NetworkAddress Back = ipv4("127.0.0.2", 4000);
inline const NetworkAddress Peers[4] = {ipv4("203.0.113.7", 50000), ipv4("192.168.1.20", 7000),
                                        ipv4("198.51.100.66", 50000), Back};

inline bool deliver(MasterServerManager& client, u32 type, const NetworkAddress& from,
                    const u8* bytes, std::size_t size, u32 timestamp) {
    NetworkPacket packet;
    if (type == NetworkPacket::TypeApplication || type == NetworkPacket::TypeApplicationUnconnected)
        packet.stream = std::make_unique<BitStream>(bytes, static_cast<u32>(size),
                                                    BitStream::Ownership::Copy);
    packet.type = type;
    packet.address = from.address;
    packet.port = from.port;
    packet.timestamp = timestamp;
    return client.onPacketReceived(packet);
}

inline void message(MasterServerManager& client, const NetworkAddress& from,
                    const BitStream& stream) {
    deliver(client, NetworkPacket::TypeApplication, from, stream.getBuffer(),
            stream.getNumberOfBytesUsed(), NetworkPacket::NoTimestamp);
}

// Walks the client to the state through the messages and events that lead there.
inline void reachState(MasterServerManager& client, u32 state, u8 switches) {
    if (switches & 1) client.addServer(4500, "Farm", true, 1, 2, "a", "b");
    if (state == 0) return;
    client.connectFront();
    if (state == 1) return;
    deliver(client, NetworkPacket::TypeConnectionRequestAccepted, Master, nullptr, 0, 0);
    if (state == 2) return;
    BitStream list;
    list.writeUInt8(MasterServerManager::MsgBackServerList);
    list.writeUInt8(1);
    list.writeString("127.0.0.2");
    list.writeUInt16(Back.port);
    list.writeString("Local");
    message(client, Master, list);
    if (state == 3) return;
    client.connectBack(0);
    if (state == 4) return;
    deliver(client, NetworkPacket::TypeConnectionRequestAccepted, Back, nullptr, 0, 0);
    if (state == 5) return;
    BitStream accepted;
    accepted.writeUInt8(MasterServerManager::MsgHelloAccepted);
    message(client, Back, accepted);
    if (switches & 1) client.addServer(4500, "Farm", true, 1, 2, "a", "b");
    if (switches & 2) client.requestConnectionToServer(1, "onSuccess", "onFailure", nullptr);
    if (switches & 4) client.requestFilteredServers("", false, 0, false, "", false, 255);
    if (switches & 8) client.requestServerDetails(7);
    if (state == 6) return;
    deliver(client, NetworkPacket::TypeConnectionLost, Back, nullptr, 0, 0);
    if (state == 7) return;
    deliver(client, NetworkPacket::TypeConnectionRequestAccepted, Back, nullptr, 0, 0);
}

// The settings with one front server, for connectFront.
inline void configureFrontServer() {
    static DomXMLFile config("ConfigFile", "game.xml", "game");
    static const bool parsed = [] {
        config.parseText("<game><network><frontServer>127.0.0.1</frontServer></network></game>",
                         "game.xml", true, false);
        return true;
    }();
    (void)parsed;
    EngineManager::getInstance().config = &config;
}

inline void feed(const uint8_t* data, std::size_t size, LuaScriptSystem* host) {
    if (size < 2) return;
    configureFrontServer();
    FakeNetworkManager network;
    MasterServerManager client(network);
    client.setScriptSystem(host);
    std::array<std::string, MasterServerManager::CallbackCount> names;
    for (u32 i = 0; i < names.size(); ++i)
        names[i] = "cb" + std::to_string(i);
    client.setCallbacks(names, nullptr);
    reachState(client, data[0] % 9, data[1]);
    std::size_t at = 2;
    while (at + 2 <= size) {
        const u8 kind = data[at];
        const u8 length = data[at + 1];
        at += 2;
        const std::size_t count = kind % 4 < 2 ? std::min<std::size_t>(length, size - at) : 0;
        switch (kind % 4) {
        case 0:
            deliver(client, NetworkPacket::TypeApplication, client.getMasterAddress(), data + at,
                    count, length & 1 ? NetworkPacket::NoTimestamp : network.now + length);
            break;
        case 1:
            deliver(client, NetworkPacket::TypeApplicationUnconnected, Peers[kind / 4 % 4],
                    data + at, count, NetworkPacket::NoTimestamp);
            break;
        case 2:
            deliver(client, length % 32, client.getMasterAddress(), nullptr, 0, 0);
            break;
        default:
            for (u32 ms = 0; ms < length * 8u; ++ms) {
                ++network.now;
                if (client.getState() == MasterServerManager::Ready) client.update();
            }
            break;
        }
        at += count;
        network.sent.clear();
    }
    EngineManager::getInstance().config = nullptr;
}

} // namespace masterfuzz
