#pragma once

// Helpers for the transport tests: a hand-stepped clock, hosts on loopback, a plain UDP socket
// that plays a peer byte by byte, and a lossy path between hosts.

#include "base/network/ENetHost.h"
#include "base/network/ENetTime.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<u8>;

// The transport clock, stepped by the test.
struct ManualClock {
    static inline u32 now = 0;
    static u32 read() { return now; }

    explicit ManualClock(u32 start = 100000) {
        now = start;
        enet_time_set_source(&ManualClock::read);
    }
    ~ManualClock() { enet_time_set_source(nullptr); }
    void advance(u32 milliseconds) { now += milliseconds; }
};

inline ENetAddress loopback(u16 port = 0, const char* ip = "127.0.0.1") {
    return ENetAddress{inet_addr(ip), port};
}

inline u16 portOf(const ENetHost* host) {
    ENetAddress address{};
    enet_socket_get_address(host->socket, &address);
    return address.port;
}

struct HostDeleter {
    void operator()(ENetHost* host) const { enet_host_destroy(host); }
};
using HostPtr = std::unique_ptr<ENetHost, HostDeleter>;

inline HostPtr makeHost(u32 peerCount = 8) {
    const ENetAddress address = loopback();
    return HostPtr(enet_host_create(&address, peerCount));
}

// Big-endian byte builder for datagrams written by hand.
struct Wire {
    Bytes bytes;
    Wire& b(u32 value) {
        bytes.push_back(static_cast<u8>(value));
        return *this;
    }
    Wire& w(u32 value) { return b(value >> 8).b(value); }
    Wire& l(u32 value) { return w(value >> 16).w(value); }
    Wire& data(const Bytes& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Wire& zeros(std::size_t count) {
        bytes.insert(bytes.end(), count, 0);
        return *this;
    }
};

inline u16 be16(const Bytes& bytes, std::size_t at) {
    return static_cast<u16>(bytes.at(at) << 8 | bytes.at(at + 1));
}
inline u32 be32(const Bytes& bytes, std::size_t at) {
    return u32(be16(bytes, at)) << 16 | be16(bytes, at + 2);
}

// A plain UDP socket on loopback. What the host under test sends has arrived once its service
// step returned, so a non-blocking read tells whether an answer came.
class RawPeer {
public:
    explicit RawPeer(const char* ip = "127.0.0.1") {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = inet_addr(ip);
        bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof(sin));
        socklen_t length = sizeof(sin);
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &length);
        address = ENetAddress{sin.sin_addr.s_addr, ntohs(sin.sin_port)};
    }
    ~RawPeer() { close(fd); }
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    void send(u16 port, const Bytes& datagram) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
    }
    // Every datagram waiting, oldest first.
    std::vector<Bytes> receiveAll() const {
        std::vector<Bytes> datagrams;
        Bytes buffer(65536);
        for (;;) {
            const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
            if (got < 0) return datagrams;
            datagrams.emplace_back(buffer.begin(), buffer.begin() + got);
        }
    }

    ENetAddress address{};

private:
    int fd = -1;
};

// A command inside a received datagram: its offset, its first byte and the data behind it.
struct SeenCommand {
    std::size_t offset;
    u8 command;
    std::size_t dataOffset;
    u32 dataLength;
};

// Splits a datagram sent by our host into its commands, using their sizes and data lengths.
inline std::vector<SeenCommand> commandsOf(const Bytes& datagram) {
    std::vector<SeenCommand> commands;
    std::size_t at = (be16(datagram, 0) & 0x8000) ? 4 : 2;
    while (at + 4 <= datagram.size()) {
        const u8 command = datagram[at];
        const u32 size = enet_protocol_command_size(command);
        if (size == 0 || at + size > datagram.size()) break;
        u32 dataLength = 0;
        switch (command & 0x0F) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
        case ENET_PROTOCOL_COMMAND_UNCONNECTED:
            dataLength = be16(datagram, at + 4);
            break;
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            dataLength = be16(datagram, at + 6);
            break;
        default:
            break;
        }
        commands.push_back({at, command, at + size, dataLength});
        at += size + dataLength;
    }
    return commands;
}

inline std::vector<ENetEvent> drainEvents(ENetHost* host) {
    std::vector<ENetEvent> events;
    ENetEvent event{};
    while (enet_host_check_events(host, &event) == 1) {
        events.push_back(event);
        event = ENetEvent{};
    }
    return events;
}

inline Bytes packetBytes(const ENetPacket* packet) {
    return Bytes(packet->data, packet->data + packet->dataLength);
}

// The bytes of a datagram given as buffers, as one.
inline Bytes joinBuffers(const ENetBuffer* buffers, std::size_t bufferCount) {
    Bytes datagram;
    for (std::size_t i = 0; i < bufferCount; ++i) {
        const auto* data = static_cast<const u8*>(buffers[i].data);
        datagram.insert(datagram.end(), data, data + buffers[i].dataLength);
    }
    return datagram;
}

// Drops, repeats and reorders datagrams on their way out, decided by a seeded generator. A held
// datagram leaves behind the next one, or at the host's next receive at the latest, so
// reordering never turns into a long delay.
//
// With a shared count, the loss is a fixed share instead: every (1 / loss)th datagram of all
// paths that share it is dropped. Hosts serviced in real time need that: under random loss some
// command is now and then lost many times in a row, its retransmission timeout doubling each
// time, and the transport's timeout rule then ends the connection, more often the busier the
// machine (its first timeout grows with the measured round-trip time).
class LossyPath : public IDatagramFilter {
public:
    LossyPath(unsigned seed, double loss, double duplicate, double reorder,
              std::atomic<u32>* sharedCount = nullptr)
        : random(seed), loss(loss), duplicate(duplicate), reorder(reorder),
          sharedCount(sharedCount) {}

    int send(ENetSocket socket, const ENetAddress& address, const ENetBuffer* buffers,
             std::size_t bufferCount) override {
        Bytes datagram = joinBuffers(buffers, bufferCount);
        const int length = static_cast<int>(datagram.size());
        if (lost()) return length;
        if (held.empty() && chance(reorder)) {
            held.push_back({address, std::move(datagram)});
            return length;
        }
        transmit(socket, address, datagram);
        if (chance(duplicate)) transmit(socket, address, datagram);
        releaseHeld(socket);
        return length;
    }

    int receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffer) override {
        releaseHeld(socket);
        return enet_socket_receive(socket, address, buffer);
    }

private:
    bool lost() {
        if (sharedCount == nullptr) return chance(loss);
        const u32 every = static_cast<u32>(1 / loss + 0.5);
        return sharedCount->fetch_add(1) % every == every - 1;
    }
    bool chance(double probability) {
        return std::uniform_real_distribution<double>(0, 1)(random) < probability;
    }
    static void transmit(ENetSocket socket, const ENetAddress& address, const Bytes& datagram) {
        ENetBuffer buffer{const_cast<u8*>(datagram.data()), datagram.size()};
        enet_socket_send(socket, address, &buffer, 1);
    }
    void releaseHeld(ENetSocket socket) {
        for (const auto& [address, datagram] : held)
            transmit(socket, address, datagram);
        held.clear();
    }

    std::mt19937 random;
    double loss, duplicate, reorder;
    std::atomic<u32>* sharedCount;
    std::vector<std::pair<ENetAddress, Bytes>> held;
};

inline Bytes connectCommand(u16 outgoingPeerID, u32 channelCount, u32 connectID, u32 data,
                            u32 mtu = 1400) {
    return Wire{}
        .b(0x82)
        .b(0xFF)
        .w(1)
        .w(outgoingPeerID)
        .b(0xFF)
        .b(0xFF)
        .l(mtu)
        .l(32768)
        .l(channelCount)
        .l(0)
        .l(0)
        .l(5000)
        .l(2)
        .l(2)
        .l(connectID)
        .l(data)
        .bytes;
}

// Plays the connecting side by hand against one of our hosts: after connect() the host holds a
// CONNECTED peer whose datagrams come to this socket.
class RawClient : public RawPeer {
public:
    using RawPeer::RawPeer;

    // Sends a CONNECT, reads the VERIFY_CONNECT and acknowledges it. False when no verify came.
    bool connect(ENetHost* host, u32 connectID = 0x11223344, u32 data = 0x99, u32 channels = 2) {
        hostPort = portOf(host);
        send(hostPort,
             Wire{}.w(0x9FFF).w(0).data(connectCommand(5, channels, connectID, data)).bytes);
        enet_host_service(host);
        const std::vector<Bytes> answers = receiveAll();
        if (answers.size() != 1) return false;
        verify = answers[0];
        hostPeerID = be16(verify, 8);
        generation = verify[11];
        sendCommands(host, Wire{}.b(0x01).b(0xFF).w(1).w(1).w(be16(verify, 2)).bytes);
        return true;
    }

    // One datagram to the host's peer, with a sent time; then one service step of the host.
    void sendCommands(ENetHost* host, const Bytes& commands, u16 sentTime = 0) {
        send(hostPort, datagram(commands, sentTime, generation));
        enet_host_service(host);
    }

    Bytes datagram(const Bytes& commands, u16 sentTime, u8 withGeneration) const {
        const u16 peerField = 0x8000 | (withGeneration & 3) << 13 | hostPeerID;
        return Wire{}.w(peerField).w(sentTime).data(commands).bytes;
    }

    u16 hostPort = 0;
    u16 hostPeerID = 0;
    u8 generation = 0;
    Bytes verify;
};

// A datagram of one CONNECT without peer, as a connecting host sends it first.
inline Bytes connectDatagram(u32 connectID, u32 data = 0, u32 channelCount = 2) {
    return Wire{}.w(0x9FFF).w(0).data(connectCommand(1, channelCount, connectID, data)).bytes;
}

// Whether any peer of the host holds the connect of this id (as the CONNECT carried it).
inline bool holdsConnect(const ENetHost* host, u32 connectID) {
    for (u32 i = 0; i < host->peerCount; ++i)
        if (host->peers[i].state != ENET_PEER_STATE_DISCONNECTED &&
            host->peers[i].connectID == htonl(connectID))
            return true;
    return false;
}

inline bool isVerifyConnect(const Bytes& datagram) {
    return datagram.size() >= 4 + 44 &&
           (datagram[4] & 0x0F) == ENET_PROTOCOL_COMMAND_VERIFY_CONNECT;
}

// Acknowledges the VERIFY_CONNECT that answered a CONNECT the client sent by hand to port, as
// a connecting host does; the host's peer is the client's from then on.
inline void acknowledgeVerify(RawClient& client, u16 port, const Bytes& verify) {
    client.hostPort = port;
    client.verify = verify;
    client.hostPeerID = be16(verify, 8);
    client.generation = verify[11];
    client.send(port, client.datagram(Wire{}.b(0x01).b(0xFF).w(1).w(1).w(be16(verify, 2)).bytes, 0,
                                      client.generation));
}

#include <chrono>
#include <thread>

// A ConnectAttack's plan: from where, how many, whether the connects are acknowledged, the
// password they carry, and how many of its connects the host keeps at once.
struct AttackPlan {
    const char* name;
    std::vector<const char*> addresses;
    u32 connectsPerAddress;
    bool acknowledges;
    const char* password;
    std::size_t held;
};

// An attack of CONNECTs on a host served by its own thread, sent in rounds, each CONNECT from
// a socket of its own, until the attack is stopped: the first round at once, then one every
// RoundInterval. A connect the host still holds is a repetition that the host ignores; one
// that lost its slot takes a slot again. With acknowledges, each VERIFY_CONNECT is
// acknowledged (and nothing else), so that the host's peer connects.
class ConnectAttack {
public:
    static constexpr std::chrono::seconds RoundInterval{3};

    ConnectAttack(u16 port, const std::vector<const char*>& addresses, u32 connectsPerAddress,
                  bool acknowledges, u32 word)
        : port(port), acknowledges(acknowledges), word(word) {
        for (const char* address : addresses)
            for (u32 i = 0; i < connectsPerAddress; ++i)
                clients.push_back(std::make_unique<RawClient>(address));
        answered.assign(clients.size(), false);
        taken.assign(clients.size(), false);
        thread = std::thread([this] { run(); });
    }
    ~ConnectAttack() { stop(); }
    void stop() {
        stopping = true;
        if (thread.joinable()) thread.join();
    }
    // The connects the host has answered; with acknowledges, those whose peer connected (the
    // host sent something after the VERIFY_CONNECT).
    std::size_t heldCount() const { return held.load(); }

private:
    void run() {
        auto nextRound = std::chrono::steady_clock::now();
        while (!stopping) {
            if (std::chrono::steady_clock::now() >= nextRound) {
                for (std::size_t i = 0; i < clients.size(); ++i)
                    clients[i]->send(port, connectDatagram(FirstConnectID + u32(i), word));
                nextRound += RoundInterval;
            }
            for (std::size_t i = 0; i < clients.size(); ++i)
                for (const Bytes& datagram : clients[i]->receiveAll())
                    take(i, datagram);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void take(std::size_t i, const Bytes& datagram) {
        if (!isVerifyConnect(datagram)) {
            if (acknowledges && answered[i] && !taken[i]) ++held;
            taken[i] = taken[i] || answered[i];
            return;
        }
        if (!acknowledges && !answered[i]) ++held;
        answered[i] = true;
        if (acknowledges) acknowledgeVerify(*clients[i], port, datagram);
    }

    static constexpr u32 FirstConnectID = 1000;
    const u16 port;
    const bool acknowledges;
    const u32 word;
    std::vector<std::unique_ptr<RawClient>> clients;
    std::vector<bool> answered, taken;
    std::atomic<std::size_t> held{0};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Whether a command of the host acknowledges our reliable command number on the channel.
inline bool acknowledges(const Bytes& datagram, const SeenCommand& command, u8 channel,
                         u16 number) {
    return (command.command & 0x0F) == ENET_PROTOCOL_COMMAND_ACKNOWLEDGE &&
           datagram[command.offset + 1] == channel && be16(datagram, command.offset + 4) == number;
}

// Plays the connecting side by hand against a host serviced by its own thread (a network
// manager's, or another program's): the answers are waited for instead of stepped.
class LiveRawClient : public RawPeer {
public:
    using RawPeer::RawPeer;
    // Whether a command of the host (the datagram it came in, the command) is the one awaited.
    using Awaited = std::function<bool(const Bytes&, const SeenCommand&)>;

    // Sends a CONNECT with the word (again now and then, as a client does while no answer
    // comes) and acknowledges the VERIFY_CONNECT; false when the host did not take the
    // connection within the wait (only a hung host lets it pass).
    bool connect(u16 port, u32 word, u32 channels, std::chrono::milliseconds wait) {
        hostPort = port;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        Bytes verify;
        const Awaited verified = [&](const Bytes& datagram, const SeenCommand& command) {
            if ((command.command & 0x0F) != ENET_PROTOCOL_COMMAND_VERIFY_CONNECT ||
                command.offset != 4)
                return false;
            verify = datagram;
            return true;
        };
        do {
            send(hostPort,
                 Wire{}.w(0x9FFF).w(0).data(connectCommand(5, channels, 0x5EED, word)).bytes);
        } while (!await(verified, std::chrono::milliseconds(250)) &&
                 std::chrono::steady_clock::now() < deadline);
        if (verify.empty()) return false;
        hostPeerID = be16(verify, 8);
        generation = verify[11];
        sendCommands(Wire{}.b(0x01).b(0xFF).w(1).w(1).w(be16(verify, 2)).bytes);
        // The host takes data only once its side has seen the connection (its service
        // dispatched it): a ping it acknowledges shows that it has.
        do {
            sendCommands(Wire{}.b(0x85).b(0xFF).w(2).bytes);
            if (await(acknowledged(0xFF, 2), std::chrono::milliseconds(10))) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // Sends a DISCONNECT after connect(), again now and then as a client does while no
    // answer comes, until it is acknowledged or the host tells the client to go (it had
    // dropped the client meanwhile); false when neither happened within the wait.
    bool leave(std::chrono::milliseconds wait) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        const Awaited answered = [](const Bytes& datagram, const SeenCommand& command) {
            return acknowledges(datagram, command, 0xFF, 3) ||
                   (command.command & 0x0F) == ENET_PROTOCOL_COMMAND_DISCONNECT;
        };
        do {
            sendCommands(Wire{}.b(0x84).b(0xFF).w(3).l(0).bytes);
            if (await(answered, std::chrono::milliseconds(100))) return true;
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    static Awaited acknowledged(u8 channel, u16 number) {
        return [=](const Bytes& datagram, const SeenCommand& command) {
            return acknowledges(datagram, command, channel, number);
        };
    }

    // Reads the host's datagrams until one holds a command that wanted accepts; false when none
    // did within the wait.
    bool await(const Awaited& wanted, std::chrono::milliseconds wait) const {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Bytes& datagram : receiveAll())
                for (const SeenCommand& command : commandsOf(datagram))
                    if (wanted(datagram, command)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    void sendCommands(const Bytes& commands, u16 sentTime = 1) const {
        const u16 peerField = 0x8000 | (generation & 3) << 13 | hostPeerID;
        send(hostPort, Wire{}.w(peerField).w(sentTime).data(commands).bytes);
    }

    u16 hostPort = 0;
    u16 hostPeerID = 0;
    u8 generation = 0;
};

// Data commands on channel 0, built by hand.
inline Bytes unreliableFragment(u16 r, u16 start, u32 count, u32 number, u32 total, u32 offset,
                                const Bytes& data) {
    return Wire{}
        .b(0x0C)
        .b(0)
        .w(r)
        .w(start)
        .w(static_cast<u32>(data.size()))
        .l(count)
        .l(number)
        .l(total)
        .l(offset)
        .data(data)
        .bytes;
}
inline Bytes unreliableCommand(u16 r, u16 u, u8 payload) {
    return Wire{}.b(0x07).b(0).w(r).w(u).w(1).b(payload).bytes;
}
inline Bytes reliableCommand(u16 r, u8 payload) {
    return Wire{}.b(0x86).b(0).w(r).w(1).b(payload).bytes;
}
