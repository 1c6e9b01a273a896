/*
 * Opens the default OpenAL device, makes the buffers and sources and keeps the counters about
 * them. Buffers and sources report their creation or deletion back to the device, which adjusts
 * the current figures and raises the peaks. Sources are listed but not owned; streamed ones have a
 * second list that update() walks. Errors during set-up set a flag that hasFailed() returns, so a
 * caller has to ask after construction.
 */
#include "base/audio/OpenALAudioDevice.h"

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioSourceDesc.h"
#include "base/audio/OpenALAudioStaticBuffer.h"
#include "base/audio/OpenALAudioStaticSource.h"
#include "base/audio/OpenALAudioStreamedBuffer.h"
#include "base/audio/OpenALAudioStreamedSource.h"
#include "base/audio/OpenALErrors.h"
#include "base/core/Log.h"

#include <AL/al.h>
#include <algorithm>

namespace {

void raise(u32& maximum, u32 value) {
    maximum = std::max(maximum, value);
}

} // namespace

// A failed open leaves a constructed object behind, and its destructor closes whatever was opened.
OpenALAudioDevice::OpenALAudioDevice(u32 kind) : kind(kind) {
    if (!open()) {
        failed = true;
        return;
    }
    // Needs the current context made by open(), because counting the sources calls AL.
    logDeviceReport();
    if (checkAlcError()) {
        Log::getInstance().writeText("Error: OpenAL is not available \n");
        failed = true;
        return;
    }
    // The rolloff computed in OpenALAudioBaseSource::applyRange() holds only under this model.
    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    if (checkAlcError()) failed = true;
    alDopplerFactor(1.0f);
    if (checkAlError()) failed = true;
    initialised = true;
}

bool OpenALAudioDevice::open() {
    device = alcOpenDevice(nullptr);
    if (device == nullptr) return false;
    // Pairs of attribute and value, ended by 0. The counts are requests that the implementation
    // may not meet, which is why the report counts the sources.
    const ALCint attributes[] = {ALC_STEREO_SOURCES, 256, ALC_MONO_SOURCES, 256, 0};
    context = alcCreateContext(device, attributes);
    return context != nullptr && alcMakeContextCurrent(context) == ALC_TRUE;
}

void OpenALAudioDevice::logDeviceReport() {
    int major = 0, minor = 0;
    getVersion(&major, &minor);
    const char* const name = alcGetString(device, ALC_DEVICE_SPECIFIER);
    Log::getInstance()
        .writeText("Sound System\n")
        .writeText("  Driver: OpenAL\n")
        .writeText("  Version: ")
        .writeInt(major)
        .writeText(".")
        .writeInt(minor)
        .writeText("\n")
        .writeText("  Device:  ")
        .writeText(name != nullptr ? name : "")
        .writeText("\n")
        .writeText("  Max. sources: ")
        .writeUInt(countMaxSources())
        .writeText("\n");
}

// Finds the limit by generating sources until AL refuses or the pool's capacity is reached, then
// deletes them all. It must run before real sources exist, or those would lower the result.
u32 OpenALAudioDevice::countMaxSources() {
    std::vector<ALuint> names;
    // Clears an older error, which would otherwise end the loop at the first source.
    alGetError();
    while (names.size() < OpenALSourcePool::Capacity) {
        ALuint name = 0;
        alGenSources(1, &name);
        if (alGetError() != AL_NO_ERROR) break;
        names.push_back(name);
    }
    if (!names.empty()) alDeleteSources(static_cast<ALsizei>(names.size()), names.data());
    return static_cast<u32>(names.size());
}

OpenALAudioDevice::~OpenALAudioDevice() {
    if (context != nullptr) {
        // The order matters: a context must not be current when destroyed, and a device cannot be
        // closed while it still has a context.
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device != nullptr) alcCloseDevice(device);
}

IAudioBuffer* OpenALAudioDevice::createBuffer(const AudioBufferDesc& desc) {
    if (desc.stream != nullptr) return new OpenALAudioStreamedBuffer(this, desc);
    return new OpenALAudioStaticBuffer(this, desc);
}

IAudioSource* OpenALAudioDevice::createSource(const AudioSourceDesc& desc) {
    raise(maxSources, ++numSources);
    // Unchecked cast: the buffer must have been made by an OpenAL device.
    auto* const buffer = static_cast<OpenALAudioBaseBuffer*>(desc.buffer);
    OpenALAudioBaseSource* source;
    // A null buffer takes the streamed branch, as the static source reads its buffer without a
    // test.
    if (buffer != nullptr && buffer->getKind() == OpenALAudioBaseBuffer::Static) {
        source = new OpenALAudioStaticSource(this, desc);
    } else {
        auto* const streamed = new OpenALAudioStreamedSource(this, desc);
        // Each streamed source is charged for two chunks: a chunk size of 4096 adds 8192 bytes.
        // streamedSourceDeleted() takes the same amount off, so the chunk size must not change in
        // between.
        addBufferMemory(2 * streamed->getChunkSize());
        streamedSources.push_back(streamed);
        source = streamed;
    }
    sources.push_back(source);
    return source;
}

// Reached from the base destructor, when the derived part is gone: the pointer may be compared but
// not used as a full source. An unknown source leaves the count alone.
void OpenALAudioDevice::sourceDeleted(OpenALAudioBaseSource* source) {
    const auto found = std::find(sources.begin(), sources.end(), source);
    if (found == sources.end()) return;
    sources.erase(found);
    --numSources;
}

// Must be called while the streamed part of the source is still alive, because its chunk size is
// read below.
void OpenALAudioDevice::streamedSourceDeleted(OpenALAudioStreamedSource* source) {
    const auto found = std::find(streamedSources.begin(), streamedSources.end(), source);
    if (found == streamedSources.end()) return;
    streamedSources.erase(found);
    bufferMemory -= 2 * source->getChunkSize();
}

void OpenALAudioDevice::addBufferMemory(u32 bytes) {
    bufferMemory += bytes;
    raise(maxBufferMemory, bufferMemory);
}

void OpenALAudioDevice::staticBufferCreated(u32 bytes) {
    addBufferMemory(bytes);
    raise(maxBuffers, ++numBuffers);
}

// The byte count must equal the one given at creation, or the unsigned total drifts or wraps.
void OpenALAudioDevice::staticBufferDeleted(u32 bytes) {
    bufferMemory -= bytes;
    --numBuffers;
}

void OpenALAudioDevice::streamedBufferCreated() {
    raise(maxStreamedBuffers, ++numStreamedBuffers);
}

void OpenALAudioDevice::streamedBufferDeleted() {
    --numStreamedBuffers;
}

void OpenALAudioDevice::setListenerPosition(const f32* position) {
    alListenerfv(AL_POSITION, position);
}

void OpenALAudioDevice::setListenerVelocity(const f32* velocity) {
    alListenerfv(AL_VELOCITY, velocity);
}

// Six floats: the forward vector, then the up vector.
void OpenALAudioDevice::setListenerOrientation(const f32* forwardAndUp) {
    alListenerfv(AL_ORIENTATION, forwardAndUp);
}

const char* OpenALAudioDevice::getVendor() {
    const char* const text = alGetString(AL_VENDOR);
    return text != nullptr ? text : "";
}

const char* OpenALAudioDevice::getRenderer() {
    const char* const text = alGetString(AL_RENDERER);
    return text != nullptr ? text : "";
}

void OpenALAudioDevice::getVersion(int* major, int* minor) {
    ALCint value = 0;
    alcGetIntegerv(device, ALC_MAJOR_VERSION, 1, &value);
    if (major != nullptr) *major = value;
    alcGetIntegerv(device, ALC_MINOR_VERSION, 1, &value);
    if (minor != nullptr) *minor = value;
}

// The peak is brought up to date only by this call, so it is the highest count found at any query.
u32 OpenALAudioDevice::getMaxActiveSources() {
    raise(maxActiveSources, getNumActiveSources());
    return maxActiveSources;
}

void OpenALAudioDevice::setMasterGain(f32 gain) {
    alListenerf(AL_GAIN, gain);
    if (checkAlError()) failed = true;
}

f32 OpenALAudioDevice::getMasterGain() {
    f32 gain = 0.0f;
    alGetListenerf(AL_GAIN, &gain);
    if (checkAlError()) failed = true;
    return gain;
}

void OpenALAudioDevice::setMuted(bool mute) {
    // Without this test a second mute would save the gain 0, and unmuting would stay silent. With
    // a gain of 0.8, muting saves 0.8 and sets 0, and unmuting restores 0.8.
    if (mute == muted) return;
    muted = mute;
    if (mute) {
        savedGain = getMasterGain();
        setMasterGain(0.0f);
    } else {
        setMasterGain(savedGain);
    }
}

void OpenALAudioDevice::update() {
    // A source must not be deleted from within its update(): that would erase from the list being
    // walked.
    for (OpenALAudioStreamedSource* const source : streamedSources)
        source->update();
}

// Types 0 and 1 trade places and any other value passes through. The caller owns the device.
IAudioDevice* makeOpenALAudioDevice(u32 type) {
    const u32 kind = type == 0 ? 1 : type == 1 ? 0 : type;
    return new OpenALAudioDevice(kind);
}
