// Feeds arbitrary bytes to the PNG reader, in both row orders. Chunk CRCs are recomputed
// first, so that mutations reach the decoding instead of failing the CRC check.
#include "base/image/PngImage.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

u32 readBigEndian(const u8* p) {
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
}

void fixChunkCrcs(std::vector<u8>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const u64 length = readBigEndian(&png[at]);
        if (length > png.size() - at - 12) return;
        const u32 crc = static_cast<u32>(crc32(0, &png[at + 4], static_cast<uInt>(length + 4)));
        u8* const out = &png[at + 8 + length];
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<u8>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<u8> png(data, data + size);
    fixChunkCrcs(png);
    RawImage image;
    image.flip = size & 1;
    if (readPngImage(png.data(), static_cast<u32>(png.size()), image)) std::free(image.data);
    return 0;
}
