#pragma once

#include "base/core/Entity.h"

#include <memory>

class IAudioBuffer;
class IAudioSource;
class StreamedOggVorbis;

// Music or another long sound played from an Ogg Vorbis file while it is decoded, through
// a non-positional streamed source of the current audio device.
class StreamedSample : public Entity {
public:
    static constexpr u32 ScriptClassId = 11;

    explicit StreamedSample(const char* name);
    ~StreamedSample() override;

    // Opens an ".ogg"/".oga" file (any case); once only.
    bool load(const char* fileName);
    // loops 0 plays forever, n plays the music n times.
    bool play(u32 loops);
    bool pause();
    bool resume();
    bool stop();

    bool isLoaded() const { return loaded; }
    IAudioSource* getSource() const { return source.get(); }

private:
    // Destroyed in reverse order: the source, the buffer, then the stream.
    std::unique_ptr<StreamedOggVorbis> stream;
    std::unique_ptr<IAudioBuffer> buffer;
    std::unique_ptr<IAudioSource> source;
    bool loaded = false;
};
