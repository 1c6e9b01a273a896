// Feeds arbitrary bytes to the video decoder as an Ogg file: whatever the input, opening,
// decoding steps with pictures and sound, and positioning end without a crash. Seeds: the
// sample's intro video (scripts/fuzz.sh fuzz_theora_video).
#include "FuzzFile.h"

#include "base/io/NativeFileLoader.h"
#include "base/video/theora/TheoraVideoDecoder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string& path = fuzzFilePath(".ogv");
    writeFuzzFile(path, data, size);
    NativeFileLoader loader("/");
    TheoraVideoDecoder decoder(loader.openFile(path.c_str(), FileModeRead, true));
    if (!decoder.hasVideo() || !decoder.hasAudio() || !decoder.isPictureSizeValid()) return 0;
    // Pictures of up to 4 megapixels, as a game would accept.
    if (u64{decoder.getWidth()} * decoder.getHeight() > (u64{1} << 22)) return 0;
    std::vector<u8> image(std::size_t{decoder.getWidth()} * decoder.getHeight() * 4);
    std::vector<u8> chunk(decoder.getAudioChunkSize());
    for (u32 step = 1; step < 64 && decoder.decodeNextFrame(); ++step) {
        decoder.readAudioChunk(chunk.data());
        decoder.setAudioPosition(step * decoder.getSamplesPerFrame());
        decoder.getFrameImage(image.data());
    }
    decoder.setPosition(0.5f);
    decoder.setPosition(0.0f);
    return 0;
}
