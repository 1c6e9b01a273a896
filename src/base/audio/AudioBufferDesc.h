#pragma once

#include "base/util/Types.h"

class IStreamedData;

// PCM layouts: interleaved samples, 8-bit unsigned, 16-bit signed little-endian.
enum AudioFormat : u32 {
    AudioFormatMono8 = 0,
    AudioFormatStereo8 = 1,
    AudioFormatMono16 = 2,
    AudioFormatStereo16 = 3,
};

// What IAudioDevice::createBuffer builds a buffer from. The data stays the filler's: every
// device copies what it keeps. A stream asks for a streamed buffer (data and dataSize are
// then ignored); the buffer does not own the stream.
struct AudioBufferDesc {
    u32 format = AudioFormatMono16; // an AudioFormat
    u32 frequency = 0;              // Hz
    u32 channels = 1;               // informational only
    u32 frameCount = 0;
    const void* data = nullptr;
    u32 dataSize = 0; // bytes at data
    IStreamedData* stream = nullptr;
};
