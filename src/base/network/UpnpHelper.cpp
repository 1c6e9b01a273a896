/*
 * Finds the local Internet gateway and creates or deletes port mappings on it through miniupnpc.
 * discover fills gatewayUrls, gatewayData and lanAddress and sets valid; addPortMapping and
 * removePortMapping work on that stored state and refuse to run without it. forgetGateway releases
 * the URLs before a new search, after an unsuitable device and on destruction.
 */
#include "base/network/UpnpHelper.h"

#include <algorithm>

#include "base/core/Log.h"

#include <arpa/inet.h>
#include <cstdio>
#include <miniupnpc/upnpcommands.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Results of UPNP_GetValidIGD that name an Internet gateway.
constexpr int ConnectedGateway = 1;
constexpr int DisconnectedGateway = 2;
constexpr unsigned char MulticastTtl = 2;
constexpr u16 SsdpPort = 1900;
constexpr char SsdpGroup[] = "239.255.255.250";

// Any value other than Tcp counts as UDP.
const char* protocolText(i32 protocol) {
    return protocol == UpnpHelper::Tcp ? "TCP" : "UDP";
}

} // namespace

UpnpHelper& UpnpHelper::getInstance() {
    static UpnpHelper instance;
    return instance;
}

UpnpHelper::UpnpHelper() = default;

UpnpHelper::~UpnpHelper() {
    forgetGateway();
}

// FreeUPNPUrls frees strings the library allocated; the fresh struct holds null pointers, so a
// repeated call has nothing left to free. lanAddress keeps its last text, so valid tells whether
// it is current.
void UpnpHelper::forgetGateway() {
    FreeUPNPUrls(&gatewayUrls);
    gatewayUrls = UPNPUrls{};
    valid = false;
}

bool UpnpHelper::discover(i32 timeoutMilliseconds) {
    // The old gateway goes first, so each failing return below leaves valid false.
    forgetGateway();
    // A negative wait is no wait (the library would wait for ever); gateways answer a
    // search within its MX of at most 5 seconds, so waiting longer finds nothing more.
    const i32 wait = std::clamp(timeoutMilliseconds, 0, MaxDiscoverMilliseconds);
    if (!canReachSearchGroup()) return false;
    int error = 0;
    UPNPDev* const devices = upnpDiscover(wait, nullptr, nullptr,
                                          UPNP_LOCAL_PORT_ANY, 0, MulticastTtl, &error);
    if (devices == nullptr) return false;
    // The URLs and data do not point into the device list, so the list can be freed right after
    // this call.
    const int found = UPNP_GetValidIGD(devices, &gatewayUrls, &gatewayData, lanAddress,
                                       sizeof(lanAddress));
    freeUPNPDevlist(devices);
    // Another kind of UPnP device cannot map ports.
    if (found == ConnectedGateway || found == DisconnectedGateway)
        valid = true;
    else
        forgetGateway();
    return valid;
}

bool UpnpHelper::canReachSearchGroup() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(SsdpPort);
    inet_pton(AF_INET, SsdpGroup, &group.sin_addr);
    // A datagram socket's connect sends nothing: it only finds the route.
    const bool routed = connect(fd, reinterpret_cast<const sockaddr*>(&group), sizeof(group)) == 0;
    close(fd);
    return routed;
}

// A null word also gives UDP.
i32 UpnpHelper::protocolOfWord(const char* word) {
    return word != nullptr && strcasecmp(word, "tcp") == 0 ? Tcp : Udp;
}

bool UpnpHelper::isSafeDescription(const char* description) {
    for (const char* c = description; *c != '\0'; ++c) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the test below 0x20;
        // the cast lets UTF-8 text pass.
        const auto byte = static_cast<unsigned char>(*c);
        if (byte < 0x20 || byte == 0x7F || byte == '<' || byte == '>' || byte == '&') return false;
    }
    return true;
}

i32 UpnpHelper::addPortMapping(u16 externalPort, u16 internalPort, const char* description,
                               i32 protocol) {
    if (!valid) return AddPortFailed;
    if (description == nullptr) description = "";
    // The library copies the description into its SOAP request as it is.
    if (!isSafeDescription(description)) {
        Log::getInstance().writeText(
            "Warning: UpnpHelper: a port mapping description may not hold markup or control "
            "characters\n");
        return AddPortFailed;
    }
    // A u16 has at most five digits (65535), so eight bytes hold it with its terminator.
    char external[8], internal[8];
    std::snprintf(external, sizeof(external), "%d", externalPort);
    std::snprintf(internal, sizeof(internal), "%d", internalPort);
    const char* const proto = protocolText(protocol);
    // The two null arguments leave the remote host open and the lease duration at the library's
    // default.
    const int added = UPNP_AddPortMapping(gatewayUrls.controlURL, gatewayData.first.servicetype,
                                          external, internal, lanAddress, description, proto,
                                          nullptr, nullptr);
    // Only the conflict is told apart, so a caller can react to a taken port by trying another.
    if (added != UPNPCOMMAND_SUCCESS)
        return added == ConflictError ? AddPortConflict : AddPortFailed;
    // The read-back asks only whether an entry exists for this external port and protocol. The
    // library is not told the size of these buffers, so they must not shrink below what it writes.
    char client[40], port[8], readDescription[80], enabled[8], lease[16];
    return UPNP_GetSpecificPortMappingEntry(gatewayUrls.controlURL, gatewayData.first.servicetype,
                                            external, proto, nullptr, client, port,
                                            readDescription, enabled,
                                            lease) == UPNPCOMMAND_SUCCESS
               ? AddPortSuccess
               : AddPortFailed;
}

// The gateway identifies a mapping by external port and protocol, so both must match those given
// to addPortMapping.
bool UpnpHelper::removePortMapping(u16 externalPort, i32 protocol) {
    if (!valid) return false;
    char external[8];
    std::snprintf(external, sizeof(external), "%d", externalPort);
    return UPNP_DeletePortMapping(gatewayUrls.controlURL, gatewayData.first.servicetype, external,
                                  protocolText(protocol), nullptr) == UPNPCOMMAND_SUCCESS;
}
