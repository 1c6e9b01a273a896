#pragma once

// Helpers for the network manager tests: listeners that record what they get, a log sink
// safe to read while the service thread writes, a datagram filter that records or delays
// what a manager sends, and managers started on loopback.

#include "base/core/ILogSink.h"
#include "base/core/Log.h"
#include "base/network/ENetHost.h"
#include "base/network/ENetworkManager.h"
#include "base/network/NetworkManager.h"
#include "TransportTestSupport.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A received packet or event as a listener saw it.
struct Seen {
    u32 type;
    u32 address;
    u16 port;
    u32 timestamp;
    Bytes payload;
};

class RecordingListener : public NetworkManager::PacketReceivedListener {
public:
    explicit RecordingListener(bool consumes = false) : consumes(consumes) {}
    bool onPacketReceived(NetworkPacket& packet) override {
        Seen seen{packet.type, packet.address, packet.port, packet.timestamp, {}};
        if (packet.stream != nullptr)
            seen.payload.assign(packet.stream->getBuffer(),
                                packet.stream->getBuffer() + packet.stream->getNumberOfBytesUsed());
        packets.push_back(std::move(seen));
        if (onPacket) onPacket(packet);
        return consumes;
    }
    std::vector<u32> types() const {
        std::vector<u32> all;
        for (const Seen& seen : packets)
            all.push_back(seen.type);
        return all;
    }
    bool has(u32 type) const {
        for (const Seen& seen : packets)
            if (seen.type == type) return true;
        return false;
    }

    bool consumes;
    std::vector<Seen> packets;
    std::function<void(NetworkPacket&)> onPacket;
};

// Keeps what the log writes; read from the test thread while the service thread writes.
class LockedLogSink : public ILogSink {
public:
    LockedLogSink() { Log::getInstance().addSink(this); }
    ~LockedLogSink() override { Log::getInstance().removeSink(this); }
    void write(const char* text) override {
        std::lock_guard<std::mutex> guard(lock);
        kept += text;
    }
    std::string text() const {
        std::lock_guard<std::mutex> guard(lock);
        return kept;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        kept.clear();
    }

private:
    mutable std::mutex lock;
    std::string kept;
};

inline u32 loopbackAddress() {
    return inet_addr("127.0.0.1");
}

// A manager started on a loopback port (by default an ephemeral one) with a recording
// listener on kind 2. A test that binds the port again after a shutdown passes one it
// reserved: an ephemeral port can be handed to any other socket in between.
struct TestNode {
    explicit TestNode(u16 maximumConnections = 8, u16 fixedPort = 0) {
        manager.setListener(NetworkManager::KindScript, &listener);
        started = manager.startup(maximumConnections, 0, fixedPort, "127.0.0.1");
        port = manager.getBoundPort();
    }
    ~TestNode() { manager.shutdown(0, 0); }
    NetworkAddress address() const { return {loopbackAddress(), port}; }

    ENetworkManager manager;
    RecordingListener listener;
    bool started = false;
    u16 port = 0;
};

// How long a network test waits for what it expects: only a program that hangs reaches it,
// since on a busy machine with the sanitizers a handshake or a retransmission can take
// seconds.
inline constexpr std::chrono::seconds NetworkWaitLimit{120};

// Dispatches on every node until done() or the time-out; the result of done().
inline bool pumpUntil(std::initializer_list<TestNode*> nodes, const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = NetworkWaitLimit) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (TestNode* node : nodes)
            node->manager.dispatchReceivedPackets();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Dispatches for a while, for checks that nothing (more) arrives.
inline void pumpFor(std::initializer_list<TestNode*> nodes, std::chrono::milliseconds time) {
    pumpUntil(nodes, [] { return false; }, time);
}

// Connects client to server with the password and waits until both sides have seen the
// handshake's events.
inline bool connectNodes(TestNode& client, TestNode& server, const std::string& password = "") {
    if (!client.manager.connect("127.0.0.1", server.port, password.data(), password.size()))
        return false;
    return pumpUntil({&client, &server}, [&] {
        return client.listener.has(NetworkPacket::TypeConnectionRequestAccepted) &&
               server.listener.has(NetworkPacket::TypeNewIncomingConnection);
    });
}

inline std::unique_ptr<BitStream> scriptPacket(const std::string& text) {
    std::unique_ptr<BitStream> stream(NetworkManager::getInstance().createPacket(2, false));
    stream->writeAlignedBytes(text.data(), static_cast<u32>(text.size()));
    return stream;
}

// Passes datagrams through, recording the payload of every command with data (reliable,
// unreliable, unsequenced, fragment, unconnected) in the order they leave; optionally holds
// back those that a predicate picks until release().
class RecordingFilter : public IDatagramFilter {
public:
    int send(ENetSocket socket, const ENetAddress& address, const ENetBuffer* buffers,
             std::size_t bufferCount) override {
        const Bytes datagram = joinBuffers(buffers, bufferCount);
        std::lock_guard<std::mutex> guard(lock);
        datagrams.push_back(datagram);
        recordPayloads(datagram);
        if (hold && hold(datagram)) {
            held.push_back({address, datagram});
            return static_cast<int>(datagram.size());
        }
        return enet_socket_send(socket, address, buffers, bufferCount);
    }
    // Sends what was held back at the next service turn.
    int receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffer) override {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (releasing) {
                for (auto& [to, datagram] : held) {
                    ENetBuffer out{datagram.data(), datagram.size()};
                    enet_socket_send(socket, to, &out, 1);
                }
                held.clear();
                releasing = false;
            }
        }
        return enet_socket_receive(socket, address, buffer);
    }
    void release() {
        std::lock_guard<std::mutex> guard(lock);
        hold = nullptr;
        releasing = true;
    }
    std::size_t heldCount() {
        std::lock_guard<std::mutex> guard(lock);
        return held.size();
    }
    std::vector<Bytes> sentPayloads() {
        std::lock_guard<std::mutex> guard(lock);
        return payloads;
    }
    std::vector<Bytes> sentDatagrams() {
        std::lock_guard<std::mutex> guard(lock);
        return datagrams;
    }

    // Set before the filter is installed; cleared by release.
    std::function<bool(const Bytes&)> hold;

private:
    // Retransmissions of a reliable command (same channel and number) are recorded once.
    void recordPayloads(const Bytes& datagram) {
        for (const SeenCommand& command : commandsOf(datagram)) {
            if (command.dataLength == 0) continue;
            const bool reliable = command.command & ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE;
            const u32 key = u32(datagram[command.offset + 1]) << 16 | be16(datagram, command.offset + 2);
            if (reliable && !reliableSeen.insert(key).second) continue;
            const std::size_t end =
                std::min<std::size_t>(command.dataOffset + command.dataLength, datagram.size());
            payloads.emplace_back(datagram.begin() + command.dataOffset, datagram.begin() + end);
        }
    }

    std::mutex lock;
    std::vector<Bytes> datagrams;
    std::vector<Bytes> payloads;
    std::set<u32> reliableSeen;
    std::vector<std::pair<ENetAddress, Bytes>> held;
    bool releasing = false;
};
