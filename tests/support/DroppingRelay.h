#pragma once

// A UDP relay on loopback between one client and a server port, on a thread of its own until
// destroyed: the client sends to the relay's port, and the relay drops the server's datagrams
// that hold a transport command of a chosen number. The transport's framing travels in the
// clear, so a datagram is walked command by command: a dropped reliable command is sent
// again, an unreliable one is lost for good.

#include "base/network/ENetProtocol.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class DroppingRelay {
public:
    DroppingRelay(unsigned short serverPort, unsigned char droppedCommand)
        : droppedCommand(droppedCommand) {
        server = loopback(serverPort);
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in own = loopback(0);
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof(own)) != 0) return;
        socklen_t length = sizeof(own);
        getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
        relayPort = ntohs(own.sin_port);
        worker = std::thread([this] { run(); });
    }
    ~DroppingRelay() {
        stop = true;
        if (worker.joinable()) worker.join();
        if (fd >= 0) close(fd);
    }
    DroppingRelay(const DroppingRelay&) = delete;
    DroppingRelay& operator=(const DroppingRelay&) = delete;

    // The port the client sends to; 0 when the relay could not start.
    unsigned short port() const { return relayPort; }
    unsigned dropped() const { return droppedCount; }

    // Whether the datagram holds a command of the number, as far as its framing is whole.
    static bool holdsCommand(const unsigned char* data, std::size_t length, unsigned char number) {
        if (length < 2) return false;
        std::size_t at = (data[0] & 0x80) ? 4 : 2; // with or without the sent time
        while (at + sizeof(ENetProtocolCommandHeader) <= length) {
            const unsigned char command = data[at] & ENET_PROTOCOL_COMMAND_MASK;
            const std::size_t size = enet_protocol_command_size(command);
            if (size == 0 || at + size > length) return false;
            if (command == number) return true;
            at += size + dataLength(data + at, command);
        }
        return false;
    }

private:
    static sockaddr_in loopback(unsigned short port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    // The length of the data that follows a command's fields.
    static std::size_t dataLength(const unsigned char* command, unsigned char number) {
        switch (number) {
        case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
            return command[4] << 8 | command[5];
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
        case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
        case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
        case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
            return command[6] << 8 | command[7];
        default:
            return 0;
        }
    }

    void run() {
        sockaddr_in client{};
        unsigned char datagram[65536];
        while (!stop) {
            pollfd ready{fd, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t size = recvfrom(fd, datagram, sizeof(datagram), 0,
                                          reinterpret_cast<sockaddr*>(&from), &length);
            if (size < 0) continue;
            const bool fromServer = from.sin_port == server.sin_port;
            if (!fromServer) client = from;
            if (fromServer && holdsCommand(datagram, size, droppedCommand)) {
                ++droppedCount;
                continue;
            }
            const sockaddr_in& to = fromServer ? client : server;
            sendto(fd, datagram, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
    }

    const unsigned char droppedCommand;
    sockaddr_in server{};
    int fd = -1;
    unsigned short relayPort = 0;
    std::atomic<bool> stop{false};
    std::atomic<unsigned> droppedCount{0};
    std::thread worker;
};
