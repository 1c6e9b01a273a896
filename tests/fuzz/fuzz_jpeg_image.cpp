// Feeds arbitrary bytes to the JPEG reader, in both row orders.
#include "base/image/JpegImage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    RawImage image;
    image.flip = size & 1;
    if (readJpegImage(data, static_cast<u32>(size), image)) std::free(image.data);
    return 0;
}
