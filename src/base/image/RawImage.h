#pragma once

#include "base/image/ImageDesc.h"

// The record that the image readers fill and the writers read; the pixel buffer is laid out
// as described for ImageDesc and is allocated by the reader with std::malloc (the record
// does not free it).
struct RawImage {
    u32 width = 0;
    u32 height = 0;
    u32 numMipMaps = 0;
    u32 channels = 0;
    u32 bytesPerChannel = 0;
    u32 textureType = ImageTexturePlain;
    u32 dataSize = 0;
    u8* data = nullptr;
    u32 layout = 0;
    // Set before reading: 1 stores the rows bottom-up. For the writers, 1 says that the
    // rows are stored bottom-up.
    u32 flip = 0;
};
