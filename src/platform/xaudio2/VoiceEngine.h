#pragma once

#include "platform/xaudio2/SourceVoice.h"
#include "platform/xaudio2/VoiceTypes.h"

#include <memory>
#include <mutex>
#include <vector>

class MasteringVoice;

// The voice engine: source voices mixed into one mastering voice, which plays through
// SDL 1.2's audio output. SDL's callback thread is the mixer thread: it plays the voices
// by the output's clock and tells their callbacks of finished buffers. Voice changes
// made with an operation set wait for commitChanges of that set and then apply together.
//
// The output driver is SDL's: SDL_AUDIODRIVER=disk writes the mix to the file named by
// SDL_DISKAUDIOFILE (at the pace SDL_DISKAUDIODELAY sets, milliseconds per block),
// SDL_AUDIODRIVER=dummy plays into nothing without a sound card.
class VoiceEngine {
public:
    // Starts SDL's audio subsystem; null when it cannot start (no driver, or the one named
    // by SDL_AUDIODRIVER does not exist).
    static std::unique_ptr<VoiceEngine> create();
    // Destroys the mastering voice and every source voice left, then stops the subsystem
    // when this engine started it.
    ~VoiceEngine();

    VoiceEngine(const VoiceEngine&) = delete;
    VoiceEngine& operator=(const VoiceEngine&) = delete;

    // Channel count and rate 0 ask for the output's defaults (stereo, 44100 Hz). Opens the
    // output and starts mixing; null when the output cannot be opened or is already open.
    MasteringVoice* createMasteringVoice(u32 channels, u32 sampleRate);
    // Details of output device 0; false before the mastering voice is open.
    bool getDeviceDetails(u32 index, OutputDeviceDetails& details) const;
    // A stopped voice for the format; null for an unsupported format, a maximum ratio
    // below the engine's floor, or without a mastering voice.
    SourceVoice* createSourceVoice(const WaveFormat& format, f32 maxFrequencyRatio,
                                   VoiceCallback* callback);
    // Applies every change waiting in the operation set, in the order made.
    void commitChanges(u32 operationSet);

    // Mixes frames of interleaved 16-bit output of the mastering voice's layout; the mixer
    // thread calls it.
    void render(i16* out, u32 frames, u32 channels, u32 sampleRate);

    // Voice side.
    std::mutex& getLock() { return lock; }
    void destroyVoice(SourceVoice* voice);
    void destroyMasteringVoice();
    void queueVolume(SourceVoice* voice, u32 operationSet, f32 volume);
    void queueFrequencyRatio(SourceVoice* voice, u32 operationSet, f32 ratio);
    void queueOutputMatrix(SourceVoice* voice, u32 operationSet, const SourceVoice::Matrix& m);
    void queueRunning(SourceVoice* voice, u32 operationSet, bool running);

private:
    enum class ChangeKind { Running, Volume, FrequencyRatio, OutputMatrix };
    struct Change {
        SourceVoice* voice;
        u32 operationSet;
        ChangeKind kind;
        f32 value;
        SourceVoice::Matrix matrix;
    };

    explicit VoiceEngine(bool ownsSubsystem);
    void queue(const Change& change);
    static void apply(const Change& change);

    const bool ownsSubsystem;
    std::mutex lock; // guards the voices, their state and the changes
    std::unique_ptr<MasteringVoice> mastering;
    std::vector<std::unique_ptr<SourceVoice>> voices;
    std::vector<Change> changes;
    std::vector<f32> mixBuffer;
    std::vector<SourceVoice::EndedBuffer> ended;
};
