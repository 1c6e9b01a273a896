/*
 * Ties a sound to a scene node: the range becomes the node's bounding sphere, and position updates
 * carry the world position and velocity to the sample and, when there is one, to its audio source.
 * Both constructors end in initialize, which needs innerRange and sample to be set already. The
 * started flag limits the sound to one play attempt; stopPlayback and the first streamIn clear it,
 * so that the next update tries again. The node owns its sample, which may be null.
 */
#include "base/scene/AudioSource.h"

#include "base/scene/Sample.h"
#include "base/scene/SceneCulling.h"
#include "base/util/FrameTimer.h"
#include "base/util/VectorMath.h"

AudioSource::AudioSource(const char* name, const char* sampleFile, f32 range, f32 innerRange,
                         f32 volume, u32 loops, StreamQueue* streamQueue)
    : CulledTransformGroup(name, ScriptClassId, PendingAudioSources,
                           SceneCulling::getInstance().audioGrid),
      Streamable(streamQueue), volume(volume), innerRange(innerRange), loops(loops),
      sample(new Sample(name)) {
    sample->load(sampleFile, true, streamQueue);
    initialize(range);
}

AudioSource::AudioSource(const char* name, Sample* sample, f32 range, f32 innerRange, f32 volume,
                         u32 loops)
    : CulledTransformGroup(name, ScriptClassId, PendingAudioSources,
                           SceneCulling::getInstance().audioGrid),
      volume(volume), innerRange(innerRange), loops(loops), sample(sample) {
    initialize(range);
}

AudioSource::~AudioSource() {
    delete sample;
}

void AudioSource::initialize(f32 newRange) {
    addClassBits(EntityClassAudioSource);
    setRange(newRange);
    stopSample();
}

void AudioSource::stopSample() {
    if (sample != nullptr && sample->getSource() != nullptr) sample->getSource()->stop();
}

void AudioSource::stopPlayback() {
    stopSample();
    started = false;
}

void AudioSource::setRange(f32 newRange) {
    range = newRange;
    // The range is also the sphere's radius, so both the bounds and the culling entry are stale.
    // That holds without a sample too, so the null test comes only afterwards.
    setFlags(NodeFlagCullingEntryDirty | NodeFlagBoundsDirty, true);
    queue();
    if (sample == nullptr) return;
    if (sample->getSource() != nullptr) sample->getSource()->setRange(innerRange, range);
    sample->innerRange = innerRange;
    sample->range = range;
}

bool AudioSource::streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem*) {
    if (!streamed) {
        // Hands the stored ranges over again, as the sample may have its audio source only by now.
        setRange(range);
        stopSample();
        started = false;
        streamed = true;
    }
    return streamed;
}

void AudioSource::updateBoundingSphere() {
    if (!hasFlags(NodeFlagBoundsDirty)) return;
    setFlags(NodeFlagBoundsDirty, false);
    const Matrix4& world = getWorldTransform();
    bounds.centre = {world[12], world[13], world[14]};
    bounds.radius = range;
}

void AudioSource::updateSoundPosition() {
    updateSoundPosition(FrameTimer::getInstance().getFrameTime());
}

void AudioSource::updateSoundPosition(f32 frameTime) {
    const Matrix4& world = getWorldTransform();
    const Vector3 position = {world[12], world[13], world[14]};
    lastFrameTime = frameTime;
    IAudioSource* const source = sample != nullptr ? sample->getSource() : nullptr;
    // A frame time of zero would divide by zero below, so position and velocity then stay as they
    // were.
    if (lastFrameTime > 0.0f && sample != nullptr) {
        sample->position = position;
        if (source != nullptr) source->setPosition(&position.x);
        // The first update only records a position. After that, a move of 0.5 units in 20 ms gives
        // 1000 / 20 = 50 and so 25 units per second.
        if (hasLastPosition) {
            // Frame times are milliseconds; sources take units per second.
            const f32 perSecond = 1000.0f / lastFrameTime;
            const Vector3 moved = position - lastPosition;
            sample->velocity = {moved.x * perSecond, moved.y * perSecond, moved.z * perSecond};
            if (source != nullptr) source->setVelocity(&sample->velocity.x);
        }
        lastPosition = position;
        hasLastPosition = true;
    }
    if (!started) {
        if (source != nullptr && sample->isLoaded())
            source->play(volume, sample->pitch, loops == 0 ? 1 : 0, 0.0f);
        // Set even when nothing could play: started means tried, not sounding.
        started = true;
    }
}

void AudioSource::setVolume(f32 newVolume) {
    volume = newVolume;
    IAudioSource* const source = sample != nullptr ? sample->getSource() : nullptr;
    if (source != nullptr) source->setGain(newVolume);
}

AudioSource* AudioSource::clone() {
    // The copy needs a sample of its own, since each node deletes its sample.
    Sample* const copySample = sample != nullptr ? sample->clone() : nullptr;
    AudioSource* const copy =
        new AudioSource(getName(), copySample, range, innerRange, volume, loops);
    copyPropertiesTo(*this, *copy);
    return copy;
}
