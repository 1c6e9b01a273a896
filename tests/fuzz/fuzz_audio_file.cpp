// Feeds arbitrary bytes to the sound file readers through a scratch file: the first byte
// picks the WAV reader (with or without downmix), the whole-file Ogg Vorbis decode, or the
// Ogg stream read chunk by chunk with a rewind in between.
#include "FuzzFile.h"
#include "base/audio/AudioBufferDesc.h"
#include "base/audio/AudioFileDecoding.h"
#include "base/audio/AudioOGGLoader.h"
#include "base/audio/StreamedOggVorbis.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

const std::string& scratchPath() {
    static const std::string& path = [&]() -> const std::string& {
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("/"));
        return fuzzFilePath(".snd");
    }();
    return path;
}

void readStream(const char* path) {
    auto loader = std::make_unique<AudioOGGLoader>();
    if (!openOggStream(*loader, path)) return;
    StreamedOggVorbis stream(std::move(loader));
    std::vector<u8> chunk(stream.getChunkSize());
    for (int pass = 0; pass < 2; ++pass) {
        while (stream.read(static_cast<int>(chunk.size()), chunk.data()) > 0) {
        }
        stream.rewind();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const std::string& path = scratchPath();
    writeFuzzFile(path, data + 1, size - 1);
    AudioBufferDesc desc;
    switch (data[0] % 4) {
    case 0:
    case 1:
        loadWavFile(path.c_str(), desc, data[0] % 4 == 1);
        break;
    case 2: {
        AudioOGGLoader loader;
        decodeOggFile(loader, path.c_str(), desc);
        break;
    }
    default:
        readStream(path.c_str());
        break;
    }
    freeAudioData(desc);
    return 0;
}
