#pragma once

#include "platform/xaudio2/VoiceTypes.h"

class VoiceEngine;

// The engine's output: SDL 1.2's audio device, opened as 16-bit PCM whose callback asks
// the engine for the mix. Only one can be open in a process.
class MasteringVoice {
public:
    // Opens the output; isOpen tells whether it worked.
    MasteringVoice(VoiceEngine& engine, u32 channels, u32 sampleRate);
    // Closes the output; the mixer thread has ended when this returns.
    ~MasteringVoice();

    MasteringVoice(const MasteringVoice&) = delete;
    MasteringVoice& operator=(const MasteringVoice&) = delete;

    bool isOpen() const { return open; }
    u32 getChannels() const { return channels; }
    u32 getSampleRate() const { return sampleRate; }
    const OutputDeviceDetails& getDetails() const { return details; }
    // Destroys this voice through its engine.
    void destroy();

private:
    static void fill(void* engine, u8* stream, int bytes);

    VoiceEngine& engine;
    u32 channels;
    u32 sampleRate;
    bool open = false;
    OutputDeviceDetails details;
};
