#pragma once

#include "base/audio/AudioBufferDesc.h"
#include "base/audio/VorbisFileWrap.h"

#include <memory>
#include <vorbis/vorbisfile.h>

// The state of one Ogg Vorbis reader: the file, vorbisfile's stream, and the description
// of the PCM it yields. Used once for a whole-file decode, or kept by a StreamedOggVorbis.
class AudioOGGLoader {
public:
    AudioOGGLoader() = default;
    ~AudioOGGLoader(); // clears the stream, frees the description's data, closes the file
    AudioOGGLoader(const AudioOGGLoader&) = delete;
    AudioOGGLoader& operator=(const AudioOGGLoader&) = delete;

    // Opens path for reading through vorbisfile; false when it is no Vorbis stream.
    bool open(const char* path);
    void close();
    bool isOpen() const { return opened; }

    // Decodes up to size bytes of 16-bit little-endian PCM; the bytes delivered.
    u32 readPcm(void* destination, u32 size);
    // Back to the first frame.
    void rewind();

    OggVorbis_File vorbisFile{};
    vorbis_info* info = nullptr;
    AudioBufferDesc desc;
    u32 chunkSize = 0;

private:
    std::unique_ptr<VorbisFileWrap> wrap;
    bool opened = false;
};
