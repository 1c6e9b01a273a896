/*
 * Collects received bytes in one growing buffer and cuts length-prefixed frames out of it without
 * copying payloads. The receiver calls prepareReceive, fills part of the room, reports the count
 * to commitReceive and then calls nextFrame until it no longer returns Frame.
 */
#include "base/script/DebuggerFrameReader.h"

#include "base/script/DebuggerProtocol.h"

#include <cstring>

u8* DebuggerFrameReader::prepareReceive(std::size_t& room) {
    if (begin != 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    // The buffer never holds more than one largest frame plus one receive.
    if (buffer.size() - end < ReceiveChunkBytes) buffer.resize(end + ReceiveChunkBytes);
    room = buffer.size() - end;
    return buffer.data() + end;
}

void DebuggerFrameReader::commitReceive(std::size_t count) {
    // A count beyond the offered room is cut, so end stays inside the buffer.
    end += count < buffer.size() - end ? count : buffer.size() - end;
}

DebuggerFrameReader::Status DebuggerFrameReader::nextFrame(const u8*& payload, u32& size) {
    if (bad) return Status::Bad;
    const std::size_t available = end - begin;
    if (available < DebugFrameHeaderBytes) return Status::NeedMore;
    const u8* const header = buffer.data() + begin;
    // Little-endian: the bytes 5, 1, 0, 0 give 5 + 256 = 261.
    const u32 length = static_cast<u32>(header[0]) | static_cast<u32>(header[1]) << 8 |
                       static_cast<u32>(header[2]) << 16 | static_cast<u32>(header[3]) << 24;
    if (length == 0 || length > MaxDebugPayloadBytes) {
        bad = true;
        return Status::Bad;
    }
    if (available - DebugFrameHeaderBytes < length) return Status::NeedMore;
    payload = header + DebugFrameHeaderBytes;
    size = length;
    // Just the index moves; the payload bytes stay where they are.
    begin += DebugFrameHeaderBytes + length;
    return Status::Frame;
}
