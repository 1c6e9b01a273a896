#pragma once

#include "base/network/BitStream.h"
#include "base/util/Types.h"

#include <memory>

// One received packet or connection event on its way to a listener.
struct NetworkPacket {
    // The value of every timestamp that is not known.
    static constexpr u32 NoTimestamp = 0xFFFFFFFFu;

    // Types of the script table "Network".
    enum Type : u32 {
        TypeApplication = 0,
        TypeConnectionRequestAccepted = 1,
        TypeConnectionAttemptFailed = 2,
        TypeNewIncomingConnection = 4,
        TypeNoFreeIncomingConnections = 5,
        TypeDisconnectionNotification = 6,
        TypeConnectionLost = 7,
        TypeRsaPublicKeyMismatch = 8,
        TypeConnectionBanned = 9,
        TypeInvalidPassword = 10,
        TypeApplicationUnconnected = 26,
    };

    std::unique_ptr<BitStream> stream; // the payload after the app-id byte; null for events
    u32 address = 0;                    // IPv4, network byte order
    u16 port = 0;
    u32 type = TypeApplication;
    u32 timestamp = NoTimestamp; // the sender's time in local network time
};
