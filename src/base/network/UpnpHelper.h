#pragma once

#include "base/util/Types.h"

#include <miniupnpc/miniupnpc.h>

// Asks the home router, through UPnP (miniupnpc), to forward an external port to this
// machine. Main thread only; every operation blocks for its network exchange.
class UpnpHelper {
public:
    enum AddResult : i32 { AddPortSuccess = 0, AddPortFailed = 1, AddPortConflict = 2 };
    enum Protocol : i32 { Tcp = 1, Udp = 0 };
    // The gateway's error for a port that another client mapped already.
    static constexpr int ConflictError = 718;

    static UpnpHelper& getInstance();
    UpnpHelper();
    ~UpnpHelper();
    UpnpHelper(const UpnpHelper&) = delete;
    UpnpHelper& operator=(const UpnpHelper&) = delete;

    // Searches the network for an Internet gateway for at most timeout milliseconds; true
    // when one was found (connected or not). Replaces the previous discovery's gateway.
    static constexpr i32 MaxDiscoverMilliseconds = 5000;
    bool discover(i32 timeoutMilliseconds);
    // One of AddResult; the mapping is read back before it counts as made.
    i32 addPortMapping(u16 externalPort, u16 internalPort, const char* description,
                       i32 protocol);
    bool removePortMapping(u16 externalPort, i32 protocol);

    bool isValid() const { return valid; }
    const char* getLanAddress() const { return lanAddress; }

    // The protocol a script's word names: "tcp" in any case is TCP, any other word UDP.
    static i32 protocolOfWord(const char* word);

    // A description may travel into the request as it is: no markup characters, no
    // control characters.
    static bool isSafeDescription(const char* description);

    // Whether a search can leave this host: with no route to the SSDP multicast group the
    // library sends nothing, yet waits its whole delay for answers.
    static bool canReachSearchGroup();

private:
    void forgetGateway();

    bool valid = false;
    UPNPUrls gatewayUrls{};
    IGDdatas gatewayData{};
    char lanAddress[64] = {};
};
