#pragma once

#include "base/audio/IAudioBuffer.h"

#include <AL/al.h>

class OpenALAudioDevice;
struct AudioBufferDesc;

// What the OpenAL buffers share: the layout as an AL format and the rate. A static buffer
// holds an AL buffer with the whole sample; a streamed one only the stream.
class OpenALAudioBaseBuffer : public IAudioBuffer {
public:
    enum Kind : u32 { Static = 0, Streamed = 1 };

    u32 getFormat() const override { return static_cast<u32>(alFormat); }
    u32 getBytesPerFrame() const override { return bytesPerFrame; }
    u32 getFrequency() const override { return frequency; }
    // Milliseconds.
    f32 getDuration() const override;
    u32 getDataSize() const override { return dataSize; }

    Kind getKind() const { return kind; }
    ALuint getAlBuffer() const { return alBuffer; }

protected:
    OpenALAudioBaseBuffer(OpenALAudioDevice* device, Kind kind, const AudioBufferDesc& desc);

    OpenALAudioDevice* device; // the device that made the buffer
    ALuint alBuffer = 0;       // 0: none
    u32 dataSize = 0;

private:
    Kind kind;
    ALenum alFormat;
    u32 frequency;
    u32 bytesPerFrame;
};
