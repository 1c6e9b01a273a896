#pragma once

#include "base/network/ENetSocket.h"
#include "base/util/Types.h"

#include <atomic>

// Small TCP/IP helpers shared by the network manager, the master-server client, the
// script debugger and the HTTP client.

// How long connectTcpSocket waits for the peer to accept before it gives up.
constexpr i32 TcpConnectTimeoutMs = 10000;
// Longer host texts are refused before any lookup.
constexpr std::size_t MaxHostNameLength = 256;

// The first IPv4 address that the host text (a name or a dotted address) resolves to, in
// network byte order. False when there is none.
bool lookUpIpv4Address(const char* host, u32& address);

// Writes the dotted decimal text of the IPv4 address into out (at least 16 characters).
void addressToString(const ENetAddress& address, char* out);

// Sets the port and stores the first IPv4 address the host text resolves to. Without one,
// logs a warning and leaves the address as it was.
void resolveHostAddress(ENetAddress& address, const char* host, u16 port);

// Connects the TCP socket to the first IPv4 address of host, waiting at most timeoutMs (and
// giving up soon after cancel reads true), and leaves it non-blocking. False on any failure.
bool connectTcpSocket(int socket, const char* host, u16 port, i32 timeoutMs = TcpConnectTimeoutMs,
                      const std::atomic<bool>* cancel = nullptr);

// Closes a valid socket and marks the variable invalid.
void closeTcpSocket(int& socket);
