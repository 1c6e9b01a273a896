#pragma once

#include "base/util/Types.h"

#include <atomic>
#include <memory>

// One decoded piece of a streamed source's stream. The main thread decodes and submits it;
// the mixer thread marks it finished (release), after which the main thread, having read
// that state (acquire), may free it.
struct StreamChunk {
    enum State : u32 { Decoded = 0, Submitted = 1, Finished = 2 };

    StreamChunk(u32 size, u32 sequence) : data(std::make_unique<u8[]>(size)), sequence(sequence) {}

    u32 bytes = 0; // valid bytes of data
    std::unique_ptr<u8[]> data;
    std::atomic<u32> state{Decoded};
    bool endOfStream = false;
    u32 sequence;
};
