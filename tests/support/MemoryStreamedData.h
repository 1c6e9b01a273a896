/*
 * Keeps the whole stream in one vector and a position that read moves forward and rewind sets back
 * to zero.
 */
#pragma once

// Streamed PCM served from memory in chunks of a given size, counting reads and rewinds.

#include "base/audio/IStreamedData.h"

#include <algorithm>
#include <cstring>
#include <vector>

class MemoryStreamedData : public IStreamedData {
public:
    MemoryStreamedData(std::vector<u8> bytes, u32 chunkSize)
        : bytes(std::move(bytes)), chunkSize(chunkSize) {}

    bool isReady() override { return true; }
    int read(int count, void* destination) override {
        ++reads;
        // The last read comes up short: with 10 bytes, position 8 and count 4 it copies 2, and
        // further reads return 0 until a rewind.
        const size_t n = std::min(bytes.size() - position, static_cast<size_t>(count));
        std::memcpy(destination, bytes.data() + position, n);
        position += n;
        return static_cast<int>(n);
    }
    u32 getChunkSize() override { return chunkSize; }
    void rewind() override {
        ++rewinds;
        position = 0;
    }

    std::vector<u8> bytes;
    u32 chunkSize;
    size_t position = 0;
    int reads = 0;
    int rewinds = 0;
};
