// The network manager beside what it is made of: the process's CPU time (all threads) for
// protected reliable packets between two managers on loopback against the raw transport
// plus packet protection of the same packets; dispatching a full queue against handing the
// same packets over from a deque.
//
// The managers' side has a game loop that the raw side has not: its main thread waits for
// the next frame between dispatches. That wait is the loop's, not the network's, and a game
// pays it whether or not it talks to anyone; the CPU time the main thread is charged while
// it waits (about 11 us per wake on this machine) is left out of the figure and shown as the
// counter frame_wait_us. Both sides read the same process CPU clock.
// (The service thread's work for one server handshake is beside the key agreement in
// bench_crypto.)

#include "LoopbackHostPair.h"

#include "base/network/ClientHandshake.h"
#include "base/network/DefaultServerKey.h"
#include "base/network/ENetHost.h"
#include "base/network/ENetworkManager.h"
#include "base/network/PacketProtection.h"
#include "base/network/ServerHandshake.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

namespace {

// glibc's allocator takes cheaper paths in a process that never had a second thread. The
// managers bring threads along, and they stay in that state once a thread has been made, so
// a reference that happened to run before the first manager allocated more cheaply than one
// run after it. A thread made and joined at start puts every benchmark in the same state.
const bool processHadAThread = [] {
    std::thread([] {}).join();
    return true;
}();

constexpr int BatchSize = 256;

// Each comparison runs in many short parts that scripts/bench-processes.py interleaves at
// random with its reference's, and the medians are compared: the load of the other cores
// changes over seconds and so falls on both sides alike. (Run whole, one after the other,
// a side could get a quiet second and the other a busy one: the same build read 0.94x to
// 1.63x.)
void shortRepetitions(benchmark::internal::Benchmark* b) {
    b->Repetitions(10)->MinTime(0.08);
}

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct CountingListener : NetworkManager::PacketReceivedListener {
    bool onPacketReceived(NetworkPacket&) override {
        ++count;
        return false;
    }
    std::size_t count = 0;
};

// ---- protected reliable packets ----

struct ManagerPair {
    ENetworkManager server, client;
    CountingListener received, events;
    NetworkAddress serverAddress{};

    ManagerPair() {
        server.setListener(NetworkManager::KindScript, &received);
        client.setListener(NetworkManager::KindScript, &events);
        server.setMaximumIncomingConnections(2);
        server.startup(4, 0, 0, "127.0.0.1");
        client.startup(4, 0, 0, "127.0.0.1");
        serverAddress = {inet_addr("127.0.0.1"), server.getBoundPort()};
        client.connect("127.0.0.1", serverAddress.port, "", 0);
        while (received.count == 0 || events.count == 0) {
            server.dispatchReceivedPackets();
            client.dispatchReceivedPackets();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        received.count = 0;
    }
    ~ManagerPair() {
        client.shutdown(0, 0);
        server.shutdown(0, 0);
    }
};

void BM_Manager_ProtectedReliable(benchmark::State& state) {
    const u32 size = static_cast<u32>(state.range(0));
    ManagerPair pair;
    std::unique_ptr<BitStream> packet(pair.client.createPacket(NetworkManager::KindScript, false));
    const std::vector<u8> payload(size - 1, 0xA5);
    packet->writeAlignedBytes(payload.data(), size - 1);
    double frameWaits = 0;
    for (auto _ : state) {
        const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        double frameWait = 0;
        pair.received.count = 0;
        for (int i = 0; i < BatchSize; ++i)
            pair.client.send(*packet, 2, NetworkManager::ReliableOrdered, 0, pair.serverAddress,
                             false);
        // The main thread looks once a millisecond, as often as the service threads turn.
        while (pair.received.count < BatchSize) {
            const double waitStart = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            frameWait += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - waitStart;
            pair.server.dispatchReceivedPackets();
        }
        state.SetIterationTime(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start - frameWait);
        frameWaits += frameWait;
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
    state.counters["frame_wait_us"] = frameWaits * 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Manager_ProtectedReliable)
    ->Apply(shortRepetitions)
    ->Arg(1024)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The raw transport between two hosts serviced on this thread, each packet protected
// before it is sent and its protection removed where it arrives.
struct ProtectedHosts : LoopbackHostPair {
    PacketProtection sending, receiving;

    ProtectedHosts() {
        ClientHandshake clientSide;
        ServerHandshake serverSide;
        u8 challenge[64], answer[128];
        clientSide.initialize(DefaultServerPublicKey, 64);
        serverSide.initialize(DefaultServerPublicKey, 64, DefaultServerPrivateKey, 32);
        clientSide.generateChallenge(challenge, sizeof(challenge));
        serverSide.processChallenge(challenge, sizeof(challenge), answer, sizeof(answer),
                                    receiving);
        clientSide.processAnswer(answer, sizeof(answer), sending);
    }
};

void BM_RawTransportWithProtection(benchmark::State& state) {
    const u32 size = static_cast<u32>(state.range(0));
    ProtectedHosts hosts;
    const std::vector<u8> payload(size, 0xA5);
    for (auto _ : state) {
        const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < BatchSize; ++i) {
            ENetPacket* const packet = enet_packet_create(
                nullptr, size + PacketProtection::Overhead, ENET_PACKET_FLAG_RELIABLE);
            std::memcpy(packet->data, payload.data(), size);
            std::size_t length = size;
            hosts.sending.encrypt(packet->data, packet->dataLength, length);
            enet_peer_send(hosts.toServer, 0, packet);
        }
        int received = 0;
        while (received < BatchSize) {
            LoopbackHostPair::service(hosts.client, nullptr);
            LoopbackHostPair::service(hosts.server, [&](ENetEvent& e) {
                if (e.type != ENET_EVENT_TYPE_RECEIVE) return;
                std::size_t length = e.packet->dataLength;
                received += hosts.receiving.decrypt(e.packet->data, length);
            });
        }
        state.SetIterationTime(cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start);
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
}
BENCHMARK(BM_RawTransportWithProtection)
    ->Apply(shortRepetitions)
    ->Arg(1024)
    ->Arg(64)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// ---- dispatch of a full queue ----

NetworkPacket datagramFrom(u16 port) {
    NetworkPacket packet;
    const u8 payload[16] = {1, 2, 3};
    packet.stream = std::make_unique<BitStream>(payload, 16, BitStream::Ownership::Copy);
    packet.address = inet_addr("127.0.0.1");
    packet.port = port;
    packet.type = NetworkPacket::TypeApplicationUnconnected;
    return packet;
}

void BM_Manager_DispatchFullQueue(benchmark::State& state) {
    ENetworkManager manager;
    CountingListener listener;
    manager.setListener(NetworkManager::KindScript, &listener);
    manager.startup(1, 0, 0, "127.0.0.1");
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < ENetworkManager::MaxQueuedUnconnected; ++i)
            manager.queueReceivedPacket(NetworkManager::KindScript, datagramFrom(u16(i)));
        state.ResumeTiming();
        manager.dispatchReceivedPackets();
    }
    state.SetItemsProcessed(state.iterations() * ENetworkManager::MaxQueuedUnconnected);
    manager.shutdown(0, 0);
}
BENCHMARK(BM_Manager_DispatchFullQueue)->Apply(shortRepetitions)->Unit(benchmark::kMicrosecond);

void BM_DequeHandOver(benchmark::State& state) {
    CountingListener counting;
    // Called through the interface, as the manager calls its listeners.
    NetworkManager::PacketReceivedListener* listener = &counting;
    benchmark::DoNotOptimize(listener);
    std::deque<std::pair<u8, NetworkPacket>> queue;
    for (auto _ : state) {
        state.PauseTiming();
        for (std::size_t i = 0; i < ENetworkManager::MaxQueuedUnconnected; ++i)
            queue.emplace_back(NetworkManager::KindScript, datagramFrom(u16(i)));
        state.ResumeTiming();
        while (!queue.empty()) {
            std::pair<u8, NetworkPacket> entry = std::move(queue.front());
            queue.pop_front();
            listener->onPacketReceived(entry.second);
        }
    }
    state.SetItemsProcessed(state.iterations() * ENetworkManager::MaxQueuedUnconnected);
}
BENCHMARK(BM_DequeHandOver)->Apply(shortRepetitions)->Unit(benchmark::kMicrosecond);

} // namespace
