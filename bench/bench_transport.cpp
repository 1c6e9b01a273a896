// Reliable traffic between two hosts on loopback: ours side by side with two hosts of Debian's
// libenet doing the same. libenet is loaded at run time with its own symbol scope, since both
// libraries use the same function names; its few public records used here are declared below
// as its 1.3 ABI lays them out.

#include "LoopbackHostPair.h"

#include "base/network/ENetHost.h"
#include "base/network/ENetTime.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Both transports use this packet size and batch, 256 KiB of payload per iteration, so their rates
// compare directly.
constexpr u32 PacketSize = 1024;
constexpr int BatchSize = 256;

// ---- our transport ----

using OurPair = LoopbackHostPair;

void BM_Ours_Reliable1KiB(benchmark::State& state) {
    // The clock is set before the pair is made, so the hosts do not see it jump back during a
    // connection.
    enet_time_set(0);
    OurPair pair;
    const std::vector<u8> payload(PacketSize, 0xA5);
    for (auto _ : state) {
        for (int i = 0; i < BatchSize; ++i)
            enet_peer_send(
                pair.toServer, 0,
                enet_packet_create(payload.data(), PacketSize, ENET_PACKET_FLAG_RELIABLE));
        int received = 0;
        // One thread drives both ends, so the client has to be serviced in the loop too: it sends
        // the queued packets and takes in the acknowledgements. Only the server's receive events
        // count, each adding 1.
        while (received < BatchSize) {
            OurPair::service(pair.client, nullptr);
            OurPair::service(pair.server, [&](const ENetEvent& e) {
                received += e.type == ENET_EVENT_TYPE_RECEIVE;
            });
        }
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
    state.SetBytesProcessed(state.iterations() * BatchSize * PacketSize);
}
// Wall clock time, since the time a packet spends under way counts as well as the processor time.
BENCHMARK(BM_Ours_Reliable1KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Only one ping is under way at a time, so this measures latency, where the batch benchmark
// measures throughput.
void BM_Ours_RoundTrip(benchmark::State& state) {
    enet_time_set(0);
    OurPair pair;
    for (auto _ : state) {
        enet_peer_send(pair.toServer, 0, enet_packet_create("ping", 4, ENET_PACKET_FLAG_RELIABLE));
        bool answered = false;
        while (!answered) {
            OurPair::service(pair.client, [&](const ENetEvent& e) {
                // Or-ing keeps the answer once seen, even if the same service call reports another
                // event after it.
                answered |= e.type == ENET_EVENT_TYPE_RECEIVE;
            });
            OurPair::service(pair.server, [&](const ENetEvent& e) {
                if (e.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_peer_send(pair.toClient, 0,
                                   enet_packet_create("pong", 4, ENET_PACKET_FLAG_RELIABLE));
            });
            // libenet sends what was queued while handling its events in its next service
            // call; the flush does the same here.
            enet_host_flush(pair.server);
        }
    }
}
BENCHMARK(BM_Ours_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- libenet, through dlopen ----

struct LibAddress {
    // Network byte order, as inet_addr returns it, while the port below is in host order and so
    // goes through ntohs first.
    u32 host;
    u16 port;
};
// The library makes and frees these records; here only pointers pass through, from packetCreate to
// peerSend and from an event to packetDestroy.
struct LibPacket {
    std::size_t referenceCount;
    u32 flags;
    u8* data;
    std::size_t dataLength;
    void* freeCallback;
    void* userData;
};
// The library writes into this record, so the order and types of its fields must match the
// library's own.
struct LibEvent {
    int type; // 1 connect, 2 disconnect, 3 receive
    void* peer;
    u8 channelID;
    u32 data;
    LibPacket* packet;
};

// The function pointers are set only when the library opens, so callers must check loaded() before
// they build a LibPair or call through the table.
struct LibEnet {
    void* library = nullptr;
    int (*initialize)();
    void* (*hostCreate)(const LibAddress*, std::size_t, std::size_t, u32, u32);
    void (*hostDestroy)(void*);
    void* (*hostConnect)(void*, const LibAddress*, std::size_t, u32);
    int (*hostService)(void*, LibEvent*, u32);
    LibPacket* (*packetCreate)(const void*, std::size_t, u32);
    void (*packetDestroy)(LibPacket*);
    int (*peerSend)(void*, u8, LibPacket*);

    // The library is opened and initialised once, on the first call.
    static LibEnet& get() {
        static LibEnet instance;
        return instance;
    }

    bool loaded() const { return library != nullptr; }

private:
    template <typename F>
    void bind(F& function, const char* name) {
        // One missing function is enough to refuse the library: the handle becomes null, no later
        // bind sets it again, and loaded() stays false.
        function = reinterpret_cast<F>(dlsym(library, name));
        if (function == nullptr) library = nullptr;
    }

    LibEnet() {
        // RTLD_LOCAL keeps the library's names from serving other lookups, and RTLD_DEEPBIND makes
        // its internal calls find its own functions before ours of the same name.
        library = dlopen("libenet.so.7", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (library == nullptr) return;
        bind(initialize, "enet_initialize");
        bind(hostCreate, "enet_host_create");
        bind(hostDestroy, "enet_host_destroy");
        bind(hostConnect, "enet_host_connect");
        bind(hostService, "enet_host_service");
        bind(packetCreate, "enet_packet_create");
        bind(packetDestroy, "enet_packet_destroy");
        bind(peerSend, "enet_peer_send");
        if (library != nullptr) initialize();
    }
};

// Two connected libenet hosts, the counterpart of our pair. The peer pointers belong to their
// hosts and end with them.
struct LibPair {
    LibEnet& lib = LibEnet::get();
    void* server;
    void* client;
    void* toServer = nullptr;
    void* toClient = nullptr;

    LibPair() {
        // Port 0 lets the system pick a free port, so the server's real one has to be read back
        // from its socket before the client can connect.
        const LibAddress address{inet_addr("127.0.0.1"), 0};
        server = lib.hostCreate(&address, 4, 1, 0, 0);
        client = lib.hostCreate(&address, 4, 1, 0, 0);
        // The socket is the first member of a libenet host.
        sockaddr_in sin{};
        socklen_t length = sizeof(sin);
        getsockname(*static_cast<int*>(server), reinterpret_cast<sockaddr*>(&sin), &length);
        const LibAddress serverAddress{address.host, ntohs(sin.sin_port)};
        toServer = lib.hostConnect(client, &serverAddress, 1, 0);
        bool clientConnected = false;
        // The handshake needs both hosts serviced in turn. It is finished when each side has
        // reported its connect event; the server's also supplies the peer for replies.
        while (toClient == nullptr || !clientConnected) {
            service(client, [&](const LibEvent& e) { clientConnected |= e.type == 1; });
            service(server, [&](const LibEvent& e) {
                if (e.type == 1) toClient = e.peer;
            });
        }
    }
    ~LibPair() {
        lib.hostDestroy(client);
        lib.hostDestroy(server);
    }

    template <typename OnEvent>
    void service(void* host, OnEvent onEvent) {
        LibEvent event{};
        // A zero timeout polls without waiting, and the loop ends when no event is left or the
        // call fails. The packet is destroyed right after the callback, which must not keep it.
        while (lib.hostService(host, &event, 0) > 0) {
            onEvent(event);
            if (event.packet != nullptr) lib.packetDestroy(event.packet);
            // Clears the old packet pointer, so it cannot be destroyed a second time.
            event = LibEvent{};
        }
    }
};

void BM_LibEnet_Reliable1KiB(benchmark::State& state) {
    if (!LibEnet::get().loaded()) {
        state.SkipWithError("libenet.so.7 is not installed");
        return;
    }
    LibPair pair;
    const std::vector<u8> payload(PacketSize, 0xA5);
    for (auto _ : state) {
        // The flag 1 asks for reliable delivery, as the named flag does on our side.
        for (int i = 0; i < BatchSize; ++i)
            pair.lib.peerSend(pair.toServer, 0,
                              pair.lib.packetCreate(payload.data(), PacketSize, 1));
        int received = 0;
        while (received < BatchSize) {
            pair.service(pair.client, [](const LibEvent&) {});
            pair.service(pair.server, [&](const LibEvent& e) { received += e.type == 3; });
        }
    }
    state.SetItemsProcessed(state.iterations() * BatchSize);
    state.SetBytesProcessed(state.iterations() * BatchSize * PacketSize);
}
BENCHMARK(BM_LibEnet_Reliable1KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibEnet_RoundTrip(benchmark::State& state) {
    if (!LibEnet::get().loaded()) {
        state.SkipWithError("libenet.so.7 is not installed");
        return;
    }
    LibPair pair;
    for (auto _ : state) {
        pair.lib.peerSend(pair.toServer, 0, pair.lib.packetCreate("ping", 4, 1));
        bool answered = false;
        while (!answered) {
            pair.service(pair.client, [&](const LibEvent& e) { answered |= e.type == 3; });
            pair.service(pair.server, [&](const LibEvent& e) {
                // The pong goes out without a flush, because the service loop calls hostService
                // again after this callback.
                if (e.type == 3)
                    pair.lib.peerSend(pair.toClient, 0, pair.lib.packetCreate("pong", 4, 1));
            });
        }
    }
}
BENCHMARK(BM_LibEnet_RoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
