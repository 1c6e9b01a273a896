#pragma once

#include "base/util/Types.h"

#include <cstddef>

using ENetSocket = int;

enum : int { ENET_SOCKET_NULL = -1 };

enum : u32 {
    ENET_HOST_ANY = 0,
    ENET_HOST_BROADCAST = 0xFFFFFFFFu,
};

// IPv4 address in network byte order, port in host byte order.
struct ENetAddress {
    u32 host;
    u16 port;
};

struct ENetBuffer {
    void* data;
    std::size_t dataLength;
};

// Results of enet_socket_receive besides a datagram's length.
enum : int {
    ENET_SOCKET_RECEIVE_NOTHING = 0,
    ENET_SOCKET_RECEIVE_ERROR = -1,
    // A datagram arrived that did not fit the buffer, or an empty one: it is gone, the
    // caller goes on with the next.
    ENET_SOCKET_RECEIVE_DROPPED = -2,
};

// Stands between a host and its socket; tests put a lossy path here.
class IDatagramFilter {
public:
    virtual ~IDatagramFilter() = default;
    // As enet_socket_send.
    virtual int send(ENetSocket socket, const ENetAddress& address, const ENetBuffer* buffers,
                     std::size_t bufferCount) = 0;
    // As enet_socket_receive.
    virtual int receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffer) = 0;
};

// A non-blocking IPv4 UDP socket that may broadcast, with 256 KiB buffers each way.
ENetSocket enet_socket_create();
void enet_socket_destroy(ENetSocket socket);
// Null address: any address, port 0. 0 or -1.
int enet_socket_bind(ENetSocket socket, const ENetAddress* address);
// The bound address of the socket. 0 or -1.
int enet_socket_get_address(ENetSocket socket, ENetAddress* address);
// Sends the buffers as one datagram: bytes sent, 0 when the socket would block, -1 on error.
int enet_socket_send(ENetSocket socket, const ENetAddress& address, const ENetBuffer* buffers,
                     std::size_t bufferCount);
// Receives one datagram into buffer: its length, or one of the ENET_SOCKET_RECEIVE_ results.
int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffer);
