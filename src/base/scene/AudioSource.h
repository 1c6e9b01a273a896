#pragma once

#include "base/core/Streamable.h"
#include "base/scene/CulledTransformGroup.h"

class Sample;

// A transform group that plays a sample at its place in the world, kept in the audio
// culling grid by the sphere of its range. The renderer updates the sources near the
// listener each frame; the sample starts at the first update after it is ready.
class AudioSource : public CulledTransformGroup, public Streamable {
public:
    static constexpr u32 ScriptClassId = 19;
    // Found in hearing range by the renderer's last audio update.
    static constexpr u32 NodeFlagAudible = NodeFlagKindSpecific;

    // Loads sampleFile into a new sample named after the node. loops 0 loops forever, any
    // other value plays once.
    AudioSource(const char* name, const char* sampleFile, f32 range, f32 innerRange, f32 volume,
                u32 loops, StreamQueue* streamQueue);
    // Takes over sample (may be null).
    AudioSource(const char* name, Sample* sample, f32 range, f32 innerRange, f32 volume, u32 loops);
    ~AudioSource() override;

    void setRange(f32 range);
    // The gain of the next start, and of the playing sound at once.
    void setVolume(f32 newVolume);
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void updateBoundingSphere() override;

    // Moves the sample to the node's world position with the velocity since the last
    // update (units per second) and starts it if it has not been tried yet.
    void updateSoundPosition();
    void updateSoundPosition(f32 frameTime);
    // Out of hearing range: stops the sample, which starts again from the beginning at the
    // next update.
    void stopPlayback();

    Sample* getSample() const { return sample; }
    f32 getRange() const { return range; }
    f32 getInnerRange() const { return innerRange; }
    f32 getVolume() const { return volume; }
    u32 getLoops() const { return loops; }
    bool isStarted() const { return started; }

    AudioSource* clone();

private:
    void initialize(f32 newRange);
    void stopSample();

    f32 volume;
    f32 range = 0.0f;
    f32 innerRange;
    u32 loops;
    bool started = false;
    bool hasLastPosition = false;
    Sample* sample;
    Vector3 lastPosition = {0.0f, 0.0f, 0.0f};
    f32 lastFrameTime = 0.0f;
};
