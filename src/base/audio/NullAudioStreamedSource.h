#pragma once

#include "base/audio/NullAudioSource.h"

#include <vector>

class IStreamedData;
class NullAudioDevice;
class NullAudioStreamedBuffer;

// A streamed voice of the null device. Like a real streamed source it reads the stream's
// first chunk at construction, so a stream behaves the same on every device. It stays
// entered in its device's streamed-source list until it is deleted.
class NullAudioStreamedSource : public NullAudioSource {
public:
    // buffer may be null: the source then has no stream.
    NullAudioStreamedSource(NullAudioDevice* device, NullAudioStreamedBuffer* buffer);
    ~NullAudioStreamedSource() override;

    // Only records whether the stream is to loop forever (loop count 0).
    void play(f32 gain, f32 pitch, u32 loop, f32 startOffset) override;

    bool hasStream() const { return stream != nullptr; }
    bool isLoopingForever() const { return loopForever; }
    const std::vector<u8>& getChunk() const { return chunk; }

private:
    NullAudioDevice* device;
    IStreamedData* stream = nullptr;
    std::vector<u8> chunk;
    bool loopForever = false;
};
