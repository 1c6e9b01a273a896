#pragma once

#include "platform/xaudio2/VoiceTypes.h"

#include <array>
#include <deque>
#include <vector>

class VoiceEngine;

// One playing voice of the engine: a queue of submitted buffers, played by the mixer
// thread by its output clock, resampled by the frequency ratio and spread over the output
// channels by the volume and the output matrix. Made and destroyed through the engine;
// every operation may be called from any thread but the mixer's.
class SourceVoice {
public:
    using Matrix = std::array<f32, VoiceMaxSourceChannels * VoiceMaxOutputChannels>;
    // A buffer the mixer has played out, with the voice's callback to tell.
    struct EndedBuffer {
        VoiceCallback* callback;
        void* context;
    };

    SourceVoice(VoiceEngine& engine, const WaveFormat& format, f32 maxFrequencyRatio,
                VoiceCallback* callback, u32 outputChannels);

    // Queues a buffer (a trailing part frame is not played); false for an empty buffer that
    // would loop.
    bool submitBuffer(const VoiceBuffer& buffer);
    void start(u32 operationSet = VoiceCommitNow);
    void stop(u32 operationSet = VoiceCommitNow);
    // False, and nothing changes, for a value that is no finite number: one such voice
    // would spoil the whole mix.
    bool setVolume(f32 volume, u32 operationSet = VoiceCommitNow);
    bool setFrequencyRatio(f32 ratio, u32 operationSet = VoiceCommitNow);
    // levels[destination * sourceChannels + source]; false when the counts are not the
    // voice's or a level is no finite number.
    bool setOutputMatrix(u32 sourceChannels, u32 destinationChannels, const f32* levels,
                         u32 operationSet = VoiceCommitNow);
    VoiceState getState() const;
    // The values in effect (committed), not those waiting in an operation set.
    f32 getVolume() const;
    f32 getFrequencyRatio() const;
    Matrix getOutputMatrix() const;
    bool isRunning() const;
    // Destroys the voice; no callback of it runs once this returns.
    void destroy();

    // Engine side, with the engine locked.
    void applyRunning(bool running);
    void applyVolume(f32 volume);
    void applyFrequencyRatio(f32 ratio);
    void applyOutputMatrix(const Matrix& levels);
    // Adds this voice's next frames to out (frames × the output channels, in sample units
    // of 16-bit PCM) and notes the buffers that ended.
    void mix(f32* out, u32 frames, u32 outputRate, std::vector<EndedBuffer>& ended);

private:
    struct Queued {
        VoiceBuffer buffer;
        u32 frames;
        u32 loopsLeft;
    };
    struct Gains {
        f32 level[VoiceMaxSourceChannels][VoiceMaxOutputChannels];
    };

    void resetMatrix();
    Gains currentGains() const;
    // Moves past the end of the front buffer: loops it, or pops it as ended.
    void finishPass(std::vector<EndedBuffer>& ended);
    // Mixes up to count frames while both neighbours lie in the front buffer; returns the
    // frames mixed.
    u32 mixInside(f32* out, u32 count, u64 step, const Gains& gains);
    // Mixes one frame whose right neighbour lies past the front buffer's end.
    void mixAtEdge(f32* out, u64 step, const Gains& gains);
    void advance(u64 step, u32 count);
    void frameAt(const Queued& queued, u32 index, f32* samples) const;

    VoiceEngine& engine;
    const WaveFormat format;
    const f32 maxFrequencyRatio;
    VoiceCallback* const callback;
    const u32 outputChannels;
    std::deque<Queued> queue;
    u64 position = 0; // in the front buffer, 32.32 fixed point frames
    u64 samplesPlayed = 0;
    bool running = false;
    f32 volume = 1.0f;
    f32 frequencyRatio = 1.0f;
    Matrix matrix{};
};
