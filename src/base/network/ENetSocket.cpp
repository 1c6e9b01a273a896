/*
 * Wraps IPv4 UDP sockets in a few free functions that hold no state of their own; the caller owns
 * the descriptor from create to destroy. Addresses cross into the system calls through one helper
 * on the way out and are unpacked by hand on the way back. Send and receive turn errno into small
 * result codes, so a socket that would block is not reported as an error.
 */
#include "base/network/ENetSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr int SocketBufferSize = 262144;

// Only the port is byte-swapped: host is already in network order, so converting it too would
// reverse the address on little-endian machines.
sockaddr_in toSockAddr(const ENetAddress& address) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(address.port);
    sin.sin_addr.s_addr = address.host;
    return sin;
}

} // namespace

ENetSocket enet_socket_create() {
    const ENetSocket socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return ENET_SOCKET_NULL;
    // Failures of these settings leave a working, if less capable, socket.
    const int flags = fcntl(socket, F_GETFL, 0);
    // Receive relies on this flag: without it, recvmsg would wait for a datagram instead of
    // failing with EAGAIN.
    if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &SocketBufferSize, sizeof(SocketBufferSize));
    setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &SocketBufferSize, sizeof(SocketBufferSize));
    return socket;
}

void enet_socket_destroy(ENetSocket socket) {
    if (socket != ENET_SOCKET_NULL) close(socket);
}

int enet_socket_bind(ENetSocket socket, const ENetAddress* address) {
    // With port 0 the kernel picks a free port, which enet_socket_get_address can then read back.
    const sockaddr_in sin = toSockAddr(address != nullptr ? *address : ENetAddress{0, 0});
    return bind(socket, reinterpret_cast<const sockaddr*>(&sin), sizeof(sin)) == 0 ? 0 : -1;
}

int enet_socket_get_address(ENetSocket socket, ENetAddress* address) {
    sockaddr_in sin{};
    socklen_t length = sizeof(sin);
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&sin), &length) != 0) return -1;
    address->host = sin.sin_addr.s_addr;
    address->port = ntohs(sin.sin_port);
    return 0;
}

int enet_socket_send(ENetSocket socket, const ENetAddress& address, const ENetBuffer* buffers,
                     std::size_t bufferCount) {
    sockaddr_in sin = toSockAddr(address);
    msghdr message{};
    message.msg_name = &sin;
    message.msg_namelen = sizeof(sin);
    // ENetBuffer has iovec's layout, so the buffer list goes to the kernel as it is.
    static_assert(sizeof(ENetBuffer) == sizeof(iovec));
    message.msg_iov = reinterpret_cast<iovec*>(const_cast<ENetBuffer*>(buffers));
    message.msg_iovlen = bufferCount;
    const ssize_t sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    return errno == EWOULDBLOCK || errno == EAGAIN ? 0 : -1;
}

int enet_socket_receive(ENetSocket socket, ENetAddress* address, ENetBuffer* buffer) {
    sockaddr_in sin{};
    iovec vector{buffer->data, buffer->dataLength};
    msghdr message{};
    message.msg_name = &sin;
    message.msg_namelen = sizeof(sin);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    const ssize_t received = recvmsg(socket, &message, 0);
    if (received < 0) {
        // ECONNREFUSED reflects an earlier send that was rejected, not a broken socket.
        if (errno == EWOULDBLOCK || errno == EAGAIN || errno == ECONNREFUSED) {
            return ENET_SOCKET_RECEIVE_NOTHING;
        }
        return ENET_SOCKET_RECEIVE_ERROR;
    }
    if (address != nullptr) {
        address->host = sin.sin_addr.s_addr;
        address->port = ntohs(sin.sin_port);
    }
    // An empty datagram's length of 0 would read as RECEIVE_NOTHING. A 1500-byte datagram in a
    // 1400-byte buffer returns 1400, so only MSG_TRUNC reveals the cut.
    if (received == 0 || (message.msg_flags & MSG_TRUNC)) return ENET_SOCKET_RECEIVE_DROPPED;
    return static_cast<int>(received);
}
