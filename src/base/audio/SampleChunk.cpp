/*
 * Takes a sound from file to device buffer: load decodes into the description, and streamIn makes
 * the buffer from it and drops the decoded data, so loaded turns false as streamed turns true.
 */
#include "base/audio/SampleChunk.h"

#include "base/audio/AudioFileDecoding.h"
#include "base/audio/IAudioBuffer.h"
#include "base/audio/IAudioDevice.h"

SampleChunk::SampleChunk(const std::string& name, u32 type, StreamQueue* queue)
    : Resource(name, type, queue) {}

SampleChunk::~SampleChunk() {
    delete buffer;
    freeAudioData(description);
}

bool SampleChunk::load() {
    if (!loaded) loaded = loadAudioFile(getName().c_str(), description, downmix);
    return loaded;
}

bool SampleChunk::streamIn(IRenderDevice*, IAudioDevice* audioDevice, LuaScriptSystem*) {
    if (loaded && !streamed && audioDevice != nullptr) {
        if (description.data != nullptr && description.frequency != 0)
            buffer = audioDevice->createBuffer(description);
        // Data with frequency 0, or a device that returns no buffer, leaves this false.
        streamed = buffer != nullptr || description.data == nullptr;
        unload(); // every device keeps its own copy
    }
    return streamed;
}

// The decoded data is normally gone by now, so load must run again before streamIn.
void SampleChunk::releaseStreamed() {
    delete buffer;
    buffer = nullptr;
    streamed = false;
}

void SampleChunk::unload() {
    freeAudioData(description);
    loaded = false;
}
