#pragma once

#include "base/util/Types.h"

#include <string>

// The records the voice engine speaks in: PCM formats, submitted buffers, voice states and
// the output device's details.

// Interleaved PCM: 8-bit unsigned or 16-bit signed little-endian, mono or stereo.
struct WaveFormat {
    u32 channels = 0;
    u32 bitsPerSample = 0;
    u32 sampleRate = 0;

    u32 blockAlign() const { return channels * bitsPerSample / 8; }
    bool isSupported() const {
        return (channels == 1 || channels == 2) && (bitsPerSample == 8 || bitsPerSample == 16) &&
               sampleRate > 0;
    }
};

// Loop counts: n plays a buffer n + 1 times; this one loops it until the voice is destroyed.
constexpr u32 VoiceLoopInfinite = 255;
// Changes made with this operation set apply at once; any other set waits for its commit.
constexpr u32 VoiceCommitNow = 0;
// Frequency ratios are clamped to this floor and to the voice's own maximum.
constexpr f32 VoiceMinFrequencyRatio = 1.0f / 1024.0f;
// Source voices carry at most two channels; outputs at most eight.
constexpr u32 VoiceMaxSourceChannels = 2;
constexpr u32 VoiceMaxOutputChannels = 8;

// A buffer handed to a source voice. The bytes stay the caller's and must live until the
// voice reports the buffer's end (or is destroyed); context comes back with that report.
struct VoiceBuffer {
    const u8* data = nullptr;
    u32 bytes = 0;
    bool endOfStream = false;
    u32 loopCount = 0; // 0 plays once; VoiceLoopInfinite loops for ever
    void* context = nullptr;
};

struct VoiceState {
    u64 samplesPlayed = 0; // source frames played since the voice was created
    u32 buffersQueued = 0; // including the one playing
};

struct OutputDeviceDetails {
    std::string displayName;
    u32 channelMask = 0; // speaker bits: 0x1 front left, 0x2 front right, 0x4 front centre
    u32 outputChannels = 0;
    u32 sampleRate = 0;
};

// Told by the mixer thread when a source voice has played a buffer out. It runs with the
// engine locked: it must return quickly and must not call the engine.
class VoiceCallback {
public:
    virtual ~VoiceCallback() = default;
    virtual void onBufferEnd(void* context) = 0;
};
