#pragma once

#include "base/audio/IAudioBuffer.h"
#include "platform/xaudio2/VoiceTypes.h"

#include <memory>

class IStreamedData;
struct AudioBufferDesc;

// A buffer of the XAudio2 device: a copy of the sample data, or the stream of a streamed
// buffer (no data then). Durations are seconds.
class XAudioBuffer : public IAudioBuffer {
public:
    explicit XAudioBuffer(const AudioBufferDesc& desc);

    u32 getFormat() const override { return format; }
    u32 getBytesPerFrame() const override;
    u32 getFrequency() const override { return frequency; }
    f32 getDuration() const override { return duration; }
    u32 getDataSize() const override { return dataSize; }

    const u8* getData() const { return data.get(); }
    IStreamedData* getStream() const { return stream; }
    // The PCM layout of the format; no channels for a format the device does not know,
    // which no voice accepts.
    const WaveFormat& getWaveFormat() const { return waveFormat; }

private:
    u32 format;
    u32 frequency;
    u32 dataSize = 0;
    f32 duration = 0.0f;
    std::unique_ptr<u8[]> data;
    IStreamedData* stream;
    WaveFormat waveFormat;
};
