#pragma once

#include "base/util/Types.h"

#include <compare>

// A peer of the network manager: IPv4 address in network byte order (as the socket layer
// gives it) and port in host byte order. Ordered by address, then port, both unsigned.
struct NetworkAddress {
    u32 address = 0;
    u16 port = 0;

    auto operator<=>(const NetworkAddress&) const = default;
};

// The address of an entry that holds none.
constexpr NetworkAddress UnassignedNetworkAddress{0xFFFFFFFFu, 0xFFFF};
