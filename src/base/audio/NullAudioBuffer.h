#pragma once

#include "base/audio/IAudioBuffer.h"

struct AudioBufferDesc;

// A buffer of the null device: it keeps the layout and rate, no data.
class NullAudioBuffer : public IAudioBuffer {
public:
    explicit NullAudioBuffer(const AudioBufferDesc& desc);

    u32 getFormat() const override { return format; }
    u32 getBytesPerFrame() const override { return 1; }
    u32 getFrequency() const override { return frequency; }
    f32 getDuration() const override { return 0.0f; }
    u32 getDataSize() const override { return 0; }

    bool isStreamed() const { return streamed; }

protected:
    NullAudioBuffer(const AudioBufferDesc& desc, bool streamed);

private:
    u32 format;
    u32 frequency;
    bool streamed;
};
