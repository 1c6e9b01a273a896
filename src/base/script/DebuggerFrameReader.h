#pragma once

#include "base/util/Types.h"

#include <cstddef>
#include <vector>

// Cuts the debugger's byte stream into frames. Bytes are received straight into the
// reader's buffer; a frame is handed out once all its bytes are there. A length above
// MaxDebugPayloadBytes (or 0, which cannot hold a message type) makes the stream bad for
// good: nothing after it can be trusted to start a frame.
class DebuggerFrameReader {
public:
    // The least room offered to one receive.
    static constexpr std::size_t ReceiveChunkBytes = 65536;

    enum class Status { NeedMore, Frame, Bad };

    // Room for the next receive (at least ReceiveChunkBytes), made by dropping the
    // consumed bytes first; commitReceive tells how many of them were filled.
    u8* prepareReceive(std::size_t& room);
    void commitReceive(std::size_t count);

    // The next complete frame's payload, valid until the next prepareReceive.
    Status nextFrame(const u8*& payload, u32& size);

private:
    std::vector<u8> buffer;
    std::size_t begin = 0; // first unconsumed byte
    std::size_t end = 0;   // one past the last received byte
    bool bad = false;
};
