#pragma once

#include "base/util/Types.h"

// Sample data on an audio device, or a handle on a stream. Deleted before the device and
// after every source that plays it.
class IAudioBuffer {
public:
    virtual ~IAudioBuffer() = default;
    // The device's own code of the layout (an OpenAL format constant for OpenAL buffers,
    // the AudioFormat code for the others).
    virtual u32 getFormat() const = 0;
    virtual u32 getBytesPerFrame() const = 0;
    virtual u32 getFrequency() const = 0;
    // In the unit of the device that made the buffer.
    virtual f32 getDuration() const = 0;
    virtual u32 getDataSize() const = 0; // bytes
};
