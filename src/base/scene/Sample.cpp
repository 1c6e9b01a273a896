/*
 * A sound is held as a shared chunk from the resource manager and played through a device source
 * built over the chunk's buffer. Loading obtains the chunk, then either leaves the device work to
 * a queue or does it at once; both ways end in streamIn, which builds the source and hands it
 * stored settings. A failed step leaves the sample without a source, and the code that reads the
 * source allows for that.
 */
#include "base/scene/Sample.h"

#include "base/audio/AudioSourceDesc.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/SampleChunk.h"
#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/core/StreamQueue.h"

#include <mutex>

Sample::Sample(const char* name) : Entity(name, true, ScriptClassId) {}

Sample::~Sample() {
    source.reset(); // before the chunk's buffer goes
    releaseChunk();
}

// The chunk goes back to the manager instead of being deleted, because other samples of the same
// file may share it. Clearing the pointer makes a second call do nothing.
void Sample::releaseChunk() {
    if (chunk != nullptr) ResourceManager::getInstance().releaseResource(chunk);
    chunk = nullptr;
}

bool Sample::load(const char* name, bool isPositional, StreamQueue* queue) {
    if (loaded) {
        Log::getInstance().writeText(
            "Error: Sample file already loaded, unload before loading another file.\n");
        return false;
    }
    fileName = name != nullptr ? name : "";
    ResourceManager& manager = ResourceManager::getInstance();
    {
        // One lock covers both release and load, so no other thread that takes it can get in
        // between.
        const std::lock_guard<std::recursive_mutex> guard(manager.getLock());
        // A chunk can still be held here: setSource with null clears loaded but keeps the chunk.
        releaseChunk();
        chunk = static_cast<SampleChunk*>(
            manager.loadResource(queue, fileName, Resource::SampleChunkType, nullptr, true));
    }
    if (chunk == nullptr) {
        Log::getInstance()
            .writeText("Error: Can't load sample ")
            .writeText(fileName.c_str())
            .writeText(".\n");
        return false;
    }
    positional = isPositional;
    loaded = true;
    streamed = false;
    if (queue != nullptr) {
        if (getOwner() != nullptr) getOwner()->removeStreamable(this);
        queue->addStreamable(this);
        return true;
    }
    const StreamTargets& targets = getStreamTargets();
    // The result is not passed on: without an audio device load still returns true, and since
    // streamed stays false a later streamIn can create the source.
    streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    return true;
}

bool Sample::streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                      LuaScriptSystem* scriptHost) {
    if (streamed || chunk == nullptr || audioDevice == nullptr) return streamed;
    // The chunk may wait in a queue that is worked off later than this sample's.
    if (!chunk->isStreamed()) chunk->streamIn(renderDevice, audioDevice, scriptHost);
    if (chunk->getBuffer() == nullptr) return streamed; // nothing to play
    source.reset(audioDevice->createSource({chunk->getBuffer(), positional}));
    source->setGain(gain);
    source->setRange(innerRange, range);
    source->setPosition(&position.x);
    source->setVelocity(&velocity.x);
    source->setPitch(pitch);
    streamed = true;
    return streamed;
}

// The caller owns the copy, which is returned even when loading fails. Loading without a queue may
// create the source at once, with the copy's default settings, so the settings are copied into the
// fields and then pushed to that source as well.
Sample* Sample::clone() const {
    Sample* const copy = new Sample(getName());
    if (!copy->load(fileName.c_str(), positional, nullptr)) {
        Log::getInstance()
            .writeText("Error: Can't clone sample ")
            .writeText(getName())
            .writeText(".\n");
        return copy;
    }
    copy->gain = gain;
    copy->direction = direction;
    copy->position = position;
    copy->velocity = velocity;
    copy->innerRange = innerRange;
    copy->range = range;
    copy->pitch = pitch;
    if (IAudioSource* const copySource = copy->getSource()) {
        copySource->setGain(gain);
        copySource->setDirection(&direction.x);
        copySource->setPosition(&position.x);
        copySource->setVelocity(&velocity.x);
        copySource->setRange(innerRange, range);
        copySource->setPitch(pitch);
    }
    return copy;
}

f32 Sample::getPlayOffset() const {
    if (source == nullptr || source->getBuffer() == nullptr) return 0.0f;
    const u32 frequency = source->getBuffer()->getFrequency();
    if (frequency == 0) return 0.0f;
    // For example, sample offset 22050 at frequency 44100 gives 0.5 * 1000 = 500 ms.
    return static_cast<f32>(source->getSampleOffset()) / static_cast<f32>(frequency) * 1000.0f;
}

void Sample::setSource(std::unique_ptr<IAudioSource> newSource) {
    source = std::move(newSource);
    loaded = source != nullptr;
}
