// Feeds arbitrary bytes to the DDS reader; the last byte picks the row order and the levels
// to skip.
#include "base/image/DdsImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0xFFFFFFFFu) return 0;
    const u8 options = data[size - 1];
    RawImage image;
    image.flip = options & 1;
    if (readDdsImage("fuzz.dds", data, static_cast<u32>(size), image, (options >> 1) & 7))
        std::free(image.data);
    return 0;
}
