/*
 * Passes the calls of the stream interface on to the Ogg loader it owns.
 */
#include "base/audio/StreamedOggVorbis.h"

#include "base/audio/AudioOGGLoader.h"

StreamedOggVorbis::StreamedOggVorbis(std::unique_ptr<AudioOGGLoader> loader)
    : loader(std::move(loader)) {}

// Defined here because deleting the loader needs its complete type.
StreamedOggVorbis::~StreamedOggVorbis() = default;

int StreamedOggVorbis::read(int bytes, void* destination) {
    // A negative count would become a huge one in the cast to u32.
    if (bytes <= 0) return 0;
    return static_cast<int>(loader->readPcm(destination, static_cast<u32>(bytes)));
}

u32 StreamedOggVorbis::getChunkSize() {
    return loader->chunkSize;
}

void StreamedOggVorbis::rewind() {
    loader->rewind();
}
