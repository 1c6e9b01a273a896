/*
 * Keeps outgoing traffic in public vectors and takes its answers from public fields. A test sets
 * now, the local addresses and connectResult, runs the code under test, and then reads connects
 * and closes or empties sent through takeSent. Nothing ever arrives through
 * dispatchReceivedPackets, so a test has to hand incoming messages to the code under test by
 * itself.
 */
#pragma once

// A network manager without a network: it records what is sent and connected, answers
// connect with a set result, and has a clock and local addresses that the test sets.

#include "base/network/NetworkManager.h"

#include <arpa/inet.h>
#include <cstdio>
#include <string>
#include <vector>

class FakeNetworkManager : public NetworkManager {
public:
    struct Sent {
        NetworkAddress to;
        std::vector<u8> bytes; // after the app-id byte
        bool unconnected;
        // The value of now at the moment of sending, so a test that moves the clock can tell when
        // each message went out.
        u32 sentAt;
    };

    // Startup always succeeds, and what is passed here and to the next four methods is dropped, so
    // a test cannot check it later.
    bool startup(u16, u32, u16, const char*) override { return true; }
    void setMaximumIncomingConnections(u16) override {}
    void setIncomingPassword(const void*, std::size_t) override {}
    void addBannedAddress(const char*) override {}
    void removeBannedAddress(const char*) override {}
    bool connect(const char* host, u16 port, const void*, std::size_t) override {
        // The attempt is recorded even when connectResult makes it fail.
        connects.push_back(std::string(host) + ":" + std::to_string(port));
        return connectResult;
    }
    void closeConnection(const NetworkAddress& peer, bool, u32) override { closes.push_back(peer); }
    void shutdown(u32, u32) override {}
    // A timestamped message: the prefix (5 bytes) and the app-id byte are left out.
    bool send(const BitStream& stream, u32, u32, u8, const NetworkAddress& peer, bool) override {
        const u8* const bytes = stream.getBuffer();
        // The stream must hold at least 6 bytes, or the range would end before it starts. A stream
        // of 20 bytes is recorded as 14.
        sent.push_back({peer, {bytes + 6, bytes + stream.getNumberOfBytesUsed()}, false, now});
        return true;
    }
    bool sendUnconnected(const BitStream& stream, u32 address, u16 port) override {
        const u8* const bytes = stream.getBuffer();
        // Only the app-id byte comes before the message here, so one byte is skipped instead of
        // six.
        sent.push_back({{address, port},
                        {bytes + 1, bytes + stream.getNumberOfBytesUsed()},
                        true,
                        now});
        return true;
    }
    void dispatchReceivedPackets() override {}
    u32 getTime() const override { return now; }
    NetworkAddress getLocalAddress(u32 index) const override {
        return index < 4 ? local[index] : UnassignedNetworkAddress;
    }
    bool isLocalAddress(const NetworkAddress& address) const override {
        for (const NetworkAddress& entry : local)
            if (entry == address) return true;
        return false;
    }
    bool getDefaultLocalIp(char* out, std::size_t size) const override {
        std::snprintf(out, size, "%s", defaultIp.c_str());
        // With an empty defaultIp, out becomes an empty string and the result is false.
        return !defaultIp.empty();
    }
    const char* getHostByAddr(const char*) const override { return "Unknown hostname"; }
    // Stays false even after connect has returned true.
    bool hasConnection(const NetworkAddress&) const override { return false; }

    // The messages (not datagrams) sent so far, and then none.
    std::vector<Sent> takeSent() {
        std::vector<Sent> taken;
        // The swap hands over the messages in sending order and leaves sent empty, so the next
        // call returns only newer ones.
        taken.swap(sent);
        return taken;
    }

    bool connectResult = true;
    u32 now = 1000;
    std::string defaultIp = "10.0.0.5";
    NetworkAddress local[4] = {UnassignedNetworkAddress, UnassignedNetworkAddress,
                               UnassignedNetworkAddress, UnassignedNetworkAddress};
    std::vector<std::string> connects;
    std::vector<NetworkAddress> closes;
    std::vector<Sent> sent;
};

inline NetworkAddress ipv4(const char* dotted, u16 port) {
    // inet_addr gives the address in network byte order and turns malformed text into INADDR_NONE.
    return {inet_addr(dotted), port};
}
