#pragma once

// A path between a host and its socket that swallows everything the host sends; the
// harnesses say what the host receives.

#include "base/network/ENetSocket.h"

class SwallowingPath : public IDatagramFilter {
public:
    int send(ENetSocket, const ENetAddress&, const ENetBuffer* buffers,
             std::size_t bufferCount) override {
        int length = 0;
        for (std::size_t i = 0; i < bufferCount; ++i)
            length += static_cast<int>(buffers[i].dataLength);
        return length;
    }
};
