/*
 * Keeps a source's settings and forwards them to AL while an AL source name is held. Setters store
 * the value even without a name, so that a derived class can send it once it acquires one. The
 * derived classes obtain and free the name; this one only uses it.
 */
#include "base/audio/OpenALAudioBaseSource.h"

#include "base/audio/AudioSourceDesc.h"
#include "base/audio/OpenALAudioDevice.h"
#include "base/audio/OpenALErrors.h"
#include "base/core/Log.h"

#include <algorithm>

// The pool is a reference into the device, so the device must outlive the source. The buffer is
// borrowed.
OpenALAudioBaseSource::OpenALAudioBaseSource(OpenALAudioDevice* device, const AudioSourceDesc& desc)
    : device(device), pool(device->getPool()), buffer(desc.buffer), positional(desc.positional) {}

// Only the device's list is updated here. A derived destructor must already have freed the AL
// source, since the virtual calls no longer reach it at this point.
OpenALAudioBaseSource::~OpenALAudioBaseSource() {
    device->sourceDeleted(this);
}

// Reports AL_INITIAL without an AL source, so such a source counts as neither playing nor paused.
ALint OpenALAudioBaseSource::getState() {
    ALint state = AL_INITIAL;
    if (hasSource) alGetSourcei(alSource, AL_SOURCE_STATE, &state);
    return state;
}

bool OpenALAudioBaseSource::isPlaying() {
    return hasSource && getState() == AL_PLAYING;
}

u32 OpenALAudioBaseSource::getSampleOffset() {
    if (!hasSource) return 0;
    ALint offset = 0;
    alGetSourcei(alSource, AL_SAMPLE_OFFSET, &offset);
    // Clamped first, because a negative value would turn into a huge unsigned offset.
    return static_cast<u32>(std::max(offset, 0));
}

// Without an AL source there is nothing to pause or stop; asking AL would only log errors.
void OpenALAudioBaseSource::pause() {
    if (!hasSource) return;
    alSourcePause(alSource);
    alFailed("Error: pausing on source (OpenAL)\n");
}

void OpenALAudioBaseSource::stop() {
    if (hasSource) {
        alSourceStop(alSource);
        alFailed("Error: Setting AL_STOP on source (OpenAL)\n");
    }
    // The AL source name is kept after a stop; marking the source idle offers the name to the pool
    // for reclaiming.
    pool.markIdle(this);
}

void OpenALAudioBaseSource::setGain(f32 value) {
    // Negative gains become 0; there is no upper limit here.
    gain = std::max(0.0f, value);
    if (!hasSource) return;
    alSourcef(alSource, AL_GAIN, gain);
    alFailed("Error: Setting AL_GAIN on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setPitch(f32 value) {
    // Kept within an octave either way: 3.0 is stored as 2.0. The log below shows the value as it
    // was asked for.
    pitch = std::clamp(value, 0.5f, 2.0f);
    if (!hasSource) return;
    alSourcef(alSource, AL_PITCH, pitch);
    if (checkAlError())
        Log::getInstance()
            .writeText("Error: Setting pitch properties (OpenAL), value: ")
            .writeFloat(value)
            .writeText("\n");
}

void OpenALAudioBaseSource::setVector(Vector3& stored, const f32* value, ALenum parameter,
                                      const char* message) {
    // Sources that are not positional keep their zero vectors, which places them at the listener
    // once they are set up as listener-relative.
    if (!positional || value == nullptr) return;
    if (hasSource) {
        alSourcefv(alSource, parameter, value);
        alFailed(message);
    }
    stored = {value[0], value[1], value[2]};
}

void OpenALAudioBaseSource::setPosition(const f32* value) {
    setVector(position, value, AL_POSITION, "Error: Setting AL_POSITION on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setVelocity(const f32* value) {
    setVector(velocity, value, AL_VELOCITY, "Error: Setting AL_VELOCITY on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setDirection(const f32* value) {
    setVector(direction, value, AL_DIRECTION, "Error: Setting AL_DIRECTION on source (OpenAL)\n");
}

void OpenALAudioBaseSource::setRange(f32 newInnerRange, f32 newRange) {
    innerRange = newInnerRange;
    range = newRange;
    // Does nothing yet without an AL source; the stored values are applied when one is acquired.
    applyRange();
}

void OpenALAudioBaseSource::applyRange() {
    if (!positional || !hasSource) return;
    // Under the inverse-distance-clamped model the gain is then exactly 0.05 at the range.
    const f32 rolloff =
        range > innerRange ? (innerRange / 0.05f - innerRange) / (range - innerRange) : 0.0f;
    alSourcef(alSource, AL_REFERENCE_DISTANCE, innerRange);
    alSourcef(alSource, AL_MAX_DISTANCE, range);
    alSourcef(alSource, AL_ROLLOFF_FACTOR, rolloff);
    alFailed("Error: Setting range values on source (OpenAL)\n");
}
