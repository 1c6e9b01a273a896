#pragma once

#include "base/audio/IStreamedData.h"

#include <memory>

class AudioOGGLoader;

// Ogg Vorbis PCM served chunk by chunk while it is decoded.
class StreamedOggVorbis : public IStreamedData {
public:
    explicit StreamedOggVorbis(std::unique_ptr<AudioOGGLoader> loader);
    ~StreamedOggVorbis() override;

    bool isReady() override { return true; }
    int read(int bytes, void* destination) override;
    u32 getChunkSize() override;
    void rewind() override;

    AudioOGGLoader& getLoader() { return *loader; }

private:
    std::unique_ptr<AudioOGGLoader> loader;
};
