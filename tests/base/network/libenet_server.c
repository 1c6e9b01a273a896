/* A server built on Debian's libenet for the interoperability test: it prints its port,
 * echoes every packet back reliably with "echo:" in front, and reports connects, receipts and
 * the disconnect on its standard output. It ends after the disconnect, or after two minutes:
 * longer than its client waits for all of the exchange, however busy the machine. */
#include <enet/enet.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    if (enet_initialize() != 0) return 2;
    ENetAddress address;
    enet_address_set_host(&address, "127.0.0.1");
    address.port = 0;
    ENetHost* host = enet_host_create(&address, 4, 2, 0, 0);
    if (host == NULL) return 3;
    ENetAddress bound;
    enet_socket_get_address(host->socket, &bound);
    printf("port %u\n", bound.port);
    fflush(stdout);

    int result = 4;
    const enet_uint32 start = enet_time_get();
    while (result != 0 && enet_time_get() - start < 120000) {
        ENetEvent event;
        if (enet_host_service(host, &event, 10) <= 0) continue;
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            printf("connect %u\n", event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            const size_t length = event.packet->dataLength;
            printf("receive %u %u\n", event.channelID, (unsigned)length);
            ENetPacket* reply = enet_packet_create(NULL, length + 5, ENET_PACKET_FLAG_RELIABLE);
            memcpy(reply->data, "echo:", 5);
            memcpy(reply->data + 5, event.packet->data, length);
            enet_peer_send(event.peer, event.channelID, reply);
            enet_packet_destroy(event.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT:
            printf("disconnect %u\n", event.data);
            result = 0;
            break;
        default:
            break;
        }
        fflush(stdout);
    }
    enet_host_destroy(host);
    enet_deinitialize();
    return result;
}
