#pragma once

// A port on loopback kept for one test for as long as the object lives. It lies below the
// kernel's ephemeral range, so no socket bound to port 0 (a client's, another test's relay)
// can be handed it, and it is locked against the other test processes by an flock on a file
// per port in /tmp (ports belong to the machine, so not in a TMPDIR that a process may have
// of its own); a port that some other program holds is passed over.

#include <arpa/inet.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

class ReservedPort {
public:
    ReservedPort() {
        unsigned first = 0;
        std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
        if (first <= LowestPort) return;
        // Processes start their search at different places, so that they seldom meet.
        const unsigned span = first - LowestPort;
        const unsigned start = static_cast<unsigned>(getpid()) * 7919u % span;
        for (unsigned i = 0; i < span && lock < 0; ++i)
            take(static_cast<unsigned short>(LowestPort + (start + i) % span));
    }
    ~ReservedPort() {
        if (lock >= 0) close(lock);
    }
    ReservedPort(ReservedPort&& other) noexcept
        : port(std::exchange(other.port, 0)), lock(std::exchange(other.lock, -1)) {}
    ReservedPort& operator=(ReservedPort&& other) noexcept {
        std::swap(port, other.port);
        std::swap(lock, other.lock);
        return *this;
    }

    // 0 when no port could be had.
    unsigned short number() const { return port; }

private:
    static constexpr unsigned LowestPort = 16384;

    void take(unsigned short candidate) {
        const std::string path = "/tmp/brennick-test-port-" + std::to_string(candidate);
        const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (file < 0) return;
        if (flock(file, LOCK_EX | LOCK_NB) != 0 || !isFree(candidate, SOCK_DGRAM) ||
            !isFree(candidate, SOCK_STREAM)) {
            close(file);
            return;
        }
        lock = file;
        port = candidate;
    }

    // Whether a socket of the type can be bound to the port on every address.
    static bool isFree(unsigned short candidate, int type) {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(candidate);
        const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address),
                                           sizeof(address)) == 0;
        if (fd >= 0) close(fd);
        return bound;
    }

    unsigned short port = 0;
    int lock = -1;
};
