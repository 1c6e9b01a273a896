#pragma once

#include "base/util/Types.h"

// The pull side of PCM produced piece by piece (streamed music, a video's sound track).
// Format and rate are those of the AudioBufferDesc that carries the stream.
class IStreamedData {
public:
    virtual ~IStreamedData() = default;
    // True when data can be read now.
    virtual bool isReady() = 0;
    // Copies up to bytes bytes; fewer than asked means the end of the data, 0 nothing left.
    virtual int read(int bytes, void* destination) = 0;
    // The size of the pieces in which devices read: a whole number of frames, in bytes.
    virtual u32 getChunkSize() = 0;
    // Back to the first frame.
    virtual void rewind() = 0;
};
