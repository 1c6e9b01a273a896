#pragma once

#include "base/audio/IAudioSource.h"
#include "platform/xaudio2/SpatialTypes.h"

#include <array>

class SourceVoice;
class SpatialAudio;
class XAudioBuffer;
class XAudioDevice;
struct AudioSourceDesc;

// A source of the XAudio2 device: its own voice, made at play and destroyed at stop.
// Volume, pitch and 3D placement reach the voice in the device's update (apply3D), all
// in one operation set that the device commits once per frame.
class XAudioSource : public IAudioSource {
public:
    using DistanceCurve = std::array<CurvePoint, 6>;

    XAudioSource(XAudioDevice* device, const AudioSourceDesc& desc);
    ~XAudioSource() override;

    // Static sources: loop non-zero loops for ever; the start offset is not used.
    void play(f32 gain, f32 pitch, u32 loop, f32 startOffset) override;
    // True from play or resume until pause or stop; the end of the sound does not clear it.
    bool isPlaying() override { return playing; }
    u32 getSampleOffset() override;
    void pause() override;
    void stop() override;
    void resume() override;
    // The setters store; the values reach the voice at the next update.
    void setGain(f32 value) override { gain = value; }
    f32 getGain() const override { return gain; }
    void setPosition(const f32* position) override;
    const f32* getPosition() const override { return &emitter.position.x; }
    void setVelocity(const f32* velocity) override;
    const f32* getVelocity() const override { return &emitter.velocity.x; }
    void setDirection(const f32* direction) override;
    const f32* getDirection() const override { return &emitter.forward.x; }
    void setRange(f32 inner, f32 outer) override;
    f32 getInnerRange() const override { return innerRange; }
    f32 getRange() const override { return range; }
    void setPitch(f32 value) override { pitch = value; }
    f32 getPitch() const override { return pitch; }
    IAudioBuffer* getBuffer() const override;

    // Gives the voice its volume (gain × master gain) and, for a positional source with a
    // range beyond its inner range, the output matrix and the Doppler-shifted pitch; else
    // the pitch alone. The changes wait in the operation set.
    void apply3D(u32 operationSet, f32 masterGain, const SpatialListener& listener,
                 const SpatialAudio& spatial);
    // Per-frame streaming work; a static source has none.
    virtual void updateStreaming() {}

    SourceVoice* getVoice() const { return voice; }
    // The volume over the world distance: full to the inner range, then the samples of the
    // OpenAL device's curve 1 / (1 + 19k) at k = 1/4, 1/2, 3/4 and 1 of the way to the range.
    static DistanceCurve makeDistanceCurve(f32 innerRange, f32 range);

protected:
    // Makes the voice; false when it cannot be made.
    bool createVoice(VoiceCallback* callback);
    // Sets gain and pitch, places the voice at once and starts it.
    void startVoice(f32 newGain, f32 newPitch);
    void destroyVoice();

    XAudioDevice* const device;
    XAudioBuffer* const buffer;
    SourceVoice* voice = nullptr;
    bool playing = false;

private:
    const bool positional;
    f32 pitch = 1.0f;
    f32 gain = 1.0f;
    SpatialEmitter emitter;
    f32 innerRange = 1.0f;
    f32 range = 10.0f;
};
