/*
 * Runs both ends of an ENet connection on one thread: the constructor services the two hosts in
 * turn until each side holds its peer, and afterwards traffic moves only when the caller runs
 * service on a host.
 */
#pragma once

// Two hosts of our transport on loopback, the client connected to the server, serviced by
// hand on the calling thread.

#include "base/network/ENetHost.h"

#include <arpa/inet.h>
#include <type_traits>

struct LoopbackHostPair {
    ENetHost* server;
    ENetHost* client;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;

    LoopbackHostPair() {
        const ENetAddress address{inet_addr("127.0.0.1"), 0};
        server = enet_host_create(&address, 4);
        client = enet_host_create(&address, 4);
        ENetAddress bound{};
        // Both hosts bind port 0, so the system picks the port, which must be read back before the
        // client can connect.
        enet_socket_get_address(server->socket, &bound);
        toServer = enet_host_connect(client, bound, 0);
        while (toClient == nullptr || toServer->state != ENET_PEER_STATE_CONNECTED) {
            service(client, nullptr);
            service(server, [&](const ENetEvent& e) {
                if (e.type == ENET_EVENT_TYPE_CONNECT) toClient = e.peer;
            });
        }
    }
    ~LoopbackHostPair() {
        enet_host_destroy(client);
        enet_host_destroy(server);
    }

    template <typename OnEvent>
    static void service(ENetHost* host, OnEvent onEvent) {
        enet_host_service(host);
        ENetEvent event{};
        while (enet_host_check_events(host, &event) == 1) {
            if constexpr (!std::is_same_v<OnEvent, std::nullptr_t>) onEvent(event);
            // The packet is gone once onEvent returns, so a callback must copy the bytes it wants
            // to keep.
            if (event.packet != nullptr) enet_packet_destroy(event.packet);
            event = ENetEvent{};
        }
    }
};
