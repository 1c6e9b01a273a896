/*
 * Resolves host names to IPv4 addresses and opens TCP connections with a bounded, cancellable
 * wait. connectTcpSocket looks the host up, makes the socket non-blocking and starts the connect,
 * then leaves the waiting to waitForConnect. The name lookup itself blocks; the timeout and the
 * cancel flag apply only to the wait after it.
 */
#include "base/network/SocketUtil.h"

#include "base/core/Log.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The old flags are read first so that adding O_NONBLOCK keeps the others.
bool setNonBlocking(int socket) {
    const int flags = fcntl(socket, F_GETFL, 0);
    return flags != -1 && fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

// A non-blocking connect finishes when the socket becomes writable; its outcome is the
// socket's pending error. The wait is cut into slices so that a cancel request is seen.
bool waitForConnect(int socket, i32 timeoutMs, const std::atomic<bool>* cancel) {
    constexpr i32 SliceMs = 100;
    pollfd entry{socket, POLLOUT, 0};
    int ready = 0;
    // A timeout of 250 polls for up to 100, 100 and 50 ms; one of 0 never polls and fails.
    for (i32 waited = 0; ready == 0 && waited < timeoutMs; waited += SliceMs) {
        if (cancel != nullptr && cancel->load(std::memory_order_acquire)) return false;
        do {
            ready = poll(&entry, 1, std::min(SliceMs, timeoutMs - waited));
        } while (ready < 0 && errno == EINTR);
    }
    if (ready <= 0) return false;
    // A refused connect also ends the poll, so only a pending error of 0 means success.
    int error = 0;
    socklen_t length = sizeof(error);
    return getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

} // namespace

// getaddrinfo rather than gethostbyname: it is safe to call from the download and debugger
// threads at once.
bool lookUpIpv4Address(const char* host, u32& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* results = nullptr;
    if (host == nullptr || getaddrinfo(host, nullptr, &hints, &results) != 0) return false;
    bool found = false;
    for (const addrinfo* entry = results; entry != nullptr && !found; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET) continue;
        // Copied out before freeaddrinfo releases the list; s_addr is already in network byte
        // order.
        address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        found = true;
    }
    freeaddrinfo(results);
    return found;
}

void addressToString(const ENetAddress& address, char* out) {
    in_addr ip{};
    ip.s_addr = address.host;
    if (inet_ntop(AF_INET, &ip, out, INET_ADDRSTRLEN) == nullptr) out[0] = '\0';
}

void resolveHostAddress(ENetAddress& address, const char* host, u16 port) {
    // Set before the lookup, so the port changes even when the host does not resolve.
    address.port = port;
    if (!lookUpIpv4Address(host, address.host))
        Log::getInstance().writeText("Warning: getaddrinfo() failed\n");
}

bool connectTcpSocket(int socket, const char* host, u16 port, i32 timeoutMs,
                      const std::atomic<bool>* cancel) {
    if (socket < 0 || host == nullptr || std::strlen(host) > MaxHostNameLength) return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    if (!lookUpIpv4Address(host, peer.sin_addr.s_addr) || !setNonBlocking(socket)) return false;
    if (connect(socket, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer)) == 0) return true;
    // EINPROGRESS is the normal reply of a non-blocking connect that is under way; any other error
    // is final.
    return errno == EINPROGRESS && waitForConnect(socket, timeoutMs, cancel);
}

void closeTcpSocket(int& socket) {
    // Resetting the variable afterwards keeps a second call from closing a descriptor number the
    // system has since reused.
    if (socket >= 0) close(socket);
    socket = ENET_SOCKET_NULL;
}
