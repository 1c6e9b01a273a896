#pragma once

// Watches the UDP datagrams on the loopback interface that come from or go to one port,
// through a packet socket (needs CAP_NET_RAW), on a thread of its own until destroyed.

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <linux/if_packet.h>
#include <mutex>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class LoopbackCapture {
public:
    struct Datagram {
        unsigned short from;
        unsigned short to;
        std::vector<unsigned char> payload;
    };

    explicit LoopbackCapture(unsigned short port) : port(port) {
        fd = socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        if (fd < 0) return;
        // Every program's loopback traffic queues here: room for a good while of it, for
        // when the reader thread waits its turn on a busy machine.
        const int room = 16 << 20;
        if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof(room)) != 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_IP);
        link.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof(link));
        reader = std::thread([this] { run(); });
    }
    ~LoopbackCapture() {
        stop = true;
        if (reader.joinable()) reader.join();
        if (fd >= 0) close(fd);
    }
    LoopbackCapture(const LoopbackCapture&) = delete;
    LoopbackCapture& operator=(const LoopbackCapture&) = delete;

    bool usable() const { return fd >= 0; }

    std::vector<Datagram> datagrams() const {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

    // Every datagram that passed before the call, once the reader thread has caught up with
    // what the kernel kept for it (or the time-out has passed).
    std::vector<Datagram> datagramsSoFar(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!caughtUp() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return datagrams();
    }

    // The first datagram so far or within the time-out that accept takes.
    std::optional<Datagram> waitFor(const std::function<bool(const Datagram&)>& accept,
                                    std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const Datagram& datagram : datagrams())
                if (accept(datagram)) return datagram;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

private:
    void run() {
        std::vector<unsigned char> buffer(65536);
        while (!stop) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 10) <= 0) continue;
            std::lock_guard<std::mutex> guard(reading);
            sockaddr_ll from{};
            socklen_t length = sizeof(from);
            const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            // Loopback shows each datagram leaving and arriving: keep one.
            if (got <= 0 || from.sll_pkttype == PACKET_OUTGOING) continue;
            keep(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    // Whether nothing waits in the kernel and the reader keeps no datagram half-read.
    bool caughtUp() const {
        std::lock_guard<std::mutex> guard(reading);
        int waiting = 0;
        return ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0;
    }
    void keep(const unsigned char* packet, std::size_t size) {
        if (size < sizeof(iphdr)) return;
        const auto* ip = reinterpret_cast<const iphdr*>(packet);
        const std::size_t headerSize = ip->ihl * 4u;
        if (ip->protocol != IPPROTO_UDP || size < headerSize + sizeof(udphdr)) return;
        const auto* udp = reinterpret_cast<const udphdr*>(packet + headerSize);
        Datagram datagram{ntohs(udp->source), ntohs(udp->dest), {}};
        if (datagram.from != port && datagram.to != port) return;
        datagram.payload.assign(packet + headerSize + sizeof(udphdr), packet + size);
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(std::move(datagram));
    }

    unsigned short port;
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread reader;
    mutable std::mutex lock;
    mutable std::mutex reading; // held from taking a datagram off the socket to keeping it
    std::vector<Datagram> seen;
};
