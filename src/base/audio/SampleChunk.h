#pragma once

#include "base/audio/AudioBufferDesc.h"
#include "base/core/Resource.h"

class IAudioBuffer;

// The decoded content of one sound file, shared by every sample that plays it through one
// device buffer. Decoded on any thread (load), handed to the device on the main thread
// (streamIn), after which the decoded data is freed.
class SampleChunk : public Resource {
public:
    SampleChunk(const std::string& name, u32 type, StreamQueue* queue);
    ~SampleChunk() override;

    bool load() override;
    // Creates the device buffer. A file that decoded to nothing (an unreadable Ogg file)
    // streams in without a buffer: its samples stay silent.
    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void releaseStreamed() override;
    void unload() override;

    IAudioBuffer* getBuffer() const { return buffer; }
    const AudioBufferDesc& getDescription() const { return description; }

private:
    IAudioBuffer* buffer = nullptr;
    bool downmix = false;
    AudioBufferDesc description;
};
