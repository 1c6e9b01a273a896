/*
 * Plays a stream through a queue of two AL buffers. play fills them and starts the source; update
 * then takes the played-out ones, refills them through refillBuffer and queues them again.
 * loopsLeft counts the passes still to finish and falls when a read comes back short, which also
 * rewinds the stream. desiredState holds what was last asked for, so update can tell a queue that
 * ran dry from a pause or a stop. stop empties the queue and rewinds, ready for the next play.
 */
#include "base/audio/OpenALAudioStreamedSource.h"

#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IStreamedData.h"
#include "base/audio/OpenALAudioDevice.h"
#include "base/audio/OpenALAudioStreamedBuffer.h"
#include "base/audio/OpenALErrors.h"
#include "base/audio/OpenALSourcePool.h"
#include "base/core/Log.h"

#include <cstring>

OpenALAudioStreamedSource::OpenALAudioStreamedSource(OpenALAudioDevice* device,
                                                     const AudioSourceDesc& desc)
    : OpenALAudioBaseSource(device, desc) {
    auto* const streamed = static_cast<OpenALAudioStreamedBuffer*>(desc.buffer);
    if (streamed == nullptr || streamed->getStream() == nullptr) {
        // The flag makes play return at once and keeps the destructor from deleting buffers that
        // were never generated.
        noStream = true;
        Log::getInstance().writeText("Error: no streamreader available ");
        return;
    }
    stream = streamed->getStream();
    alGenBuffers(2, alBuffers);
    alFormat = static_cast<ALenum>(streamed->getFormat());
    frequency = streamed->getFrequency();
    chunk.assign(stream->getChunkSize(), 0);
    // For example, 16384 bytes in 4-byte frames give 4096 frames.
    framesPerChunk = getChunkSize() / streamed->getBytesPerFrame();
    // Nothing is read ahead here: the first play starts at the stream's first frame.
}

OpenALAudioStreamedSource::~OpenALAudioStreamedSource() {
    // This rewinds the stream, so the stream must outlive the source.
    stop();
    device->streamedSourceDeleted(this);
    // The source goes before its buffers, as AL refuses to delete a buffer still attached to a
    // source.
    if (hasSource) {
        alSourcei(alSource, AL_BUFFER, 0);
        alDeleteSources(1, &alSource);
    }
    if (!noStream) alDeleteBuffers(2, alBuffers);
    pool.forget(this);
}

bool OpenALAudioStreamedSource::acquireSource() {
    if (hasSource) return false;
    // Clears an older error so that the check below speaks only for alGenSources.
    alGetError();
    alGenSources(1, &alSource);
    // The result is true here as well, which is why play also tests hasSource.
    if (alFailed("Error: Creating Source-Id (OpenALAudioStreamedSource::load)\n")) return true;
    hasSource = true;
    if (positional) {
        applyRange();
    } else {
        // Mono music plays at the listener like any other non-positional sound.
        alSourcei(alSource, AL_SOURCE_RELATIVE, AL_TRUE);
        alSourcef(alSource, AL_ROLLOFF_FACTOR, 0.0f);
    }
    return true;
}

bool OpenALAudioStreamedSource::refillBuffer(ALuint alBuffer) {
    const u32 size = getChunkSize();
    const int read = stream->read(static_cast<int>(size), chunk.data());
    const u32 got = read > 0 ? static_cast<u32>(read) : 0;
    if (got > 0 || loopsLeft > 0) {
        // Zeroes the tail so that samples of an earlier chunk are not heard again.
        std::memset(chunk.data() + got, 0, size - got);
        alBufferData(alBuffer, alFormat, chunk.data(), static_cast<ALsizei>(size),
                     static_cast<ALsizei>(frequency));
        alSourceQueueBuffers(alSource, 1, &alBuffer);
    }
    // A short read ends a pass. With loops 2, the first one sets loopsLeft to 1 and reading goes
    // on from the start; the second sets it to 0 and the result is false.
    if (got < size && keepsStreaming()) {
        --loopsLeft; // a source that loops forever wraps round, which it never reads
        stream->rewind();
    }
    return got == size || loopsLeft > 0;
}

void OpenALAudioStreamedSource::play(f32 newGain, f32 newPitch, u32 loops, f32) {
    if (noStream) return;
    if (!hasSource) {
        // Idle sources give theirs up first, which may bring the pool below its capacity.
        pool.reclaimIdle();
        if (pool.isFull() || !acquireSource() || !hasSource) return;
        pool.registerInUse(this);
    }
    loopsLeft = loops;
    setPitch(newPitch);
    setGain(newGain);
    loopForever = loops == 0;
    const ALint state = getState();
    // A source that is already playing only takes the new loop count, pitch and gain.
    if (state == AL_PLAYING) return;
    // A paused source still has its chunks queued and is simply started again.
    if (desiredState != AL_PAUSED && state != AL_PAUSED) {
        if (refillBuffer(alBuffers[0])) refillBuffer(alBuffers[1]);
        if (alFailed("Error: Creating buffer (OpenALStreamedSample::play)\n")) return;
    }
    alSourcePlay(alSource);
    desiredState = AL_PLAYING;
    alFailed("Error: Playing buffers (OpenALStreamedSample::play)\n");
}

void OpenALAudioStreamedSource::pause() {
    OpenALAudioBaseSource::pause();
    desiredState = AL_PAUSED;
}

void OpenALAudioStreamedSource::resume() {
    play(gain, pitch, loopsLeft, 0.0f);
}

void OpenALAudioStreamedSource::stop() {
    // AL unqueues only processed buffers, and a stopped source counts its whole queue as
    // processed, so stopping comes first.
    OpenALAudioBaseSource::stop();
    if (hasSource) {
        ALint queued = 0;
        alGetSourcei(alSource, AL_BUFFERS_QUEUED, &queued);
        for (ALint i = 0; i < queued; ++i) {
            ALuint unqueued = 0;
            alSourceUnqueueBuffers(alSource, 1, &unqueued);
            if (alFailed("Error: Unqueueing buffers (OpenAL)\n")) break;
        }
    }
    desiredState = AL_STOPPED;
    if (stream != nullptr) stream->rewind();
    playedFrames = 0;
}

u32 OpenALAudioStreamedSource::getSampleOffset() {
    return playedFrames + OpenALAudioBaseSource::getSampleOffset();
}

void OpenALAudioStreamedSource::update() {
    if (!hasSource) return;
    ALint processed = 0;
    alGetSourcei(alSource, AL_BUFFERS_PROCESSED, &processed);
    if (keepsStreaming()) {
        for (ALint i = 0; i < processed; ++i) {
            playedFrames += framesPerChunk;
            ALuint done = 0;
            alSourceUnqueueBuffers(alSource, 1, &done);
            refillBuffer(done);
        }
        // The buffers counted here have left the queue, so they must not be set against the queue
        // length below.
        processed = 0;
    }
    if (desiredState != AL_PLAYING || isPlaying()) return;
    ALint queued = 0;
    alGetSourcei(alSource, AL_BUFFERS_QUEUED, &queued);
    // A queue that ran dry is restarted while it holds chunks not yet heard; once the last
    // pass has played out the source stops, which resets it.
    if (queued > processed)
        alSourcePlay(alSource);
    else if (!keepsStreaming())
        stop();
}
