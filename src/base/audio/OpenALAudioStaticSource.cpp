/*
 * Plays a buffer held whole by AL, taking an AL source name only when play() needs one. play()
 * asks the pool for room, acquires and sets up the name, applies the settings and starts. The name
 * is kept until the pool reclaims it through releaseSource() or the source is deleted. A one-shot
 * sound becomes idle as soon as it starts, a looping one only through stop().
 */
#include "base/audio/OpenALAudioStaticSource.h"

#include "base/audio/AudioSourceDesc.h"
#include "base/audio/OpenALAudioBaseBuffer.h"
#include "base/audio/OpenALErrors.h"
#include "base/audio/OpenALSourcePool.h"
#include "base/core/Log.h"

// The buffer must not be null here; createSource() sees to that. Its AL name is copied once, so
// the buffer must outlive the source.
OpenALAudioStaticSource::OpenALAudioStaticSource(OpenALAudioDevice* device,
                                                 const AudioSourceDesc& desc)
    : OpenALAudioBaseSource(device, desc),
      alBuffer(static_cast<OpenALAudioBaseBuffer*>(desc.buffer)->getAlBuffer()) {}

OpenALAudioStaticSource::~OpenALAudioStaticSource() {
    // Frees directly, because releaseSource() would refuse while the sound plays.
    if (hasSource) {
        alSourceStop(alSource);
        freeSource();
    }
    // Last, so that the pool keeps no pointer to the deleted source.
    pool.forget(this);
}

bool OpenALAudioStaticSource::acquireSource() {
    if (hasSource) return false;
    // A stale error would make the new source look like a failure.
    alGetError();
    alGenSources(1, &alSource);
    if (alFailed("Error (alGenSources): Creating source (OpenAL)\n")) return false;
    hasSource = true;
    if (!setUpSource()) return true; // it holds the name, so the pool must know it
    // Sends the distances stored while there was no AL source; setUpSource() leaves them out.
    applyRange();
    return true;
}

bool OpenALAudioStaticSource::setUpSource() {
    alSourcei(alSource, AL_BUFFER, static_cast<ALint>(alBuffer));
    if (alFailed("Error (alSourcei - AL_BUFFER): Creating source (OpenAL)\n")) return false;
    // Pitch and gain are only neutral starting values; play() sets the real ones afterwards.
    alSourcef(alSource, AL_PITCH, 1.0f);
    if (alFailed("Error (alSourcef - AL_PITCH): Creating source (OpenAL)\n")) return false;
    alSourcef(alSource, AL_GAIN, 1.0f);
    if (alFailed("Error (alSourcef - AL_GAIN): Creating source (OpenAL)\n")) return false;
    // A source that is not positional is placed relative to the listener at (0, 0, 0), and with
    // the rolloff of 0 below it does not fade with distance.
    alSourcei(alSource, AL_SOURCE_RELATIVE, positional ? AL_FALSE : AL_TRUE);
    if (alFailed("Error (alSourcei - AL_SOURCE_RELATIVE): Creating source (OpenAL)\n"))
        return false;
    alSourcefv(alSource, AL_POSITION, &position.x);
    alSourcefv(alSource, AL_VELOCITY, &velocity.x);
    alSourcefv(alSource, AL_DIRECTION, &direction.x);
    alSourcei(alSource, AL_LOOPING, AL_FALSE);
    if (!positional) alSourcef(alSource, AL_ROLLOFF_FACTOR, 0.0f);
    alSourcef(alSource, AL_MIN_GAIN, 0.0f);
    return !alFailed("Error (alSourcei - AL_MIN_GAIN): Creating source (OpenAL)\n");
}

// True means that no name is held any more. A playing source refuses, so being marked idle never
// cuts off a sound.
bool OpenALAudioStaticSource::releaseSource() {
    if (!hasSource) return true;
    if (isPlaying()) return false;
    return freeSource();
}

bool OpenALAudioStaticSource::freeSource() {
    // AL does not allow the buffer of a playing source to be changed, so stop comes before detach.
    // Detaching also lets the buffer be deleted later.
    alSourceStop(alSource);
    alSourcei(alSource, AL_BUFFER, 0);
    if (alFailed("Error: Detaching buffer from device (OpenAL)\n")) return false;
    alDeleteSources(1, &alSource);
    if (alFailed("Error: Deleting source (OpenAL)\n")) return false;
    // Reached only once AL has deleted the name; after a failure the source still holds it.
    hasSource = false;
    alSource = 0;
    return true;
}

void OpenALAudioStaticSource::play(f32 newGain, f32 newPitch, u32 loop, f32 startOffset) {
    looping = loop != 0;
    if (!hasSource) {
        // Idle sources are reclaimed before the test for room, so that finished sounds make way
        // for this one.
        pool.reclaimIdle();
        if (!pool.isFull() && acquireSource()) pool.registerInUse(this);
        alFailed("Error: Playing source (OpenAL) \n");
    }
    // Has to follow the acquisition, whose set-up resets pitch and gain to 1.
    setPitch(newPitch);
    setGain(newGain);
    alSourcei(alSource, AL_LOOPING, looping ? AL_TRUE : AL_FALSE);
    // In seconds, and set before the start so that playback begins there.
    alSourcef(alSource, AL_SEC_OFFSET, startOffset);
    if (checkAlError())
        Log::getInstance()
            .writeText("Error: setting source offset with a value of: ")
            .writeFloat(startOffset)
            .writeText(" \n");
    alSourcePlay(alSource);
    alFailed("Error: Playing source (OpenAL) \n");
    // Marked idle while still sounding: releaseSource() refuses until the sound has ended, and
    // after that the name can be reclaimed without a call to stop().
    if (!looping) pool.markIdle(this);
}

void OpenALAudioStaticSource::resume() {
    // Only from a pause: alSourcePlay() on a playing source would start it again from the
    // beginning.
    if (getState() == AL_PAUSED) alSourcePlay(alSource);
}
