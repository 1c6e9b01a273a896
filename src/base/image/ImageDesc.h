#pragma once

#include "base/image/ImageLayout.h"
#include "base/util/Types.h"

enum ImageTextureType : u32 {
    ImageTexturePlain = 0,
    ImageTextureCube = 1, // six faces in the order +X, -X, +Y, -Y, +Z, -Z
};

// A decoded image as loadImage returns it. The pixel buffer holds, for each face, the top
// level followed by every smaller mipmap level, packed without row padding; it was
// allocated with std::malloc and belongs to the receiver, who frees it with std::free (or
// with deleteImageData when the record itself is on the heap). A failed load has
// valid = false and every other field 0.
struct ImageDesc {
    bool valid = false;
    u32 numMipMaps = 0; // levels below the top level
    u32 width = 0;
    u32 height = 0;
    u32 channels = 0;
    u8* data = nullptr;
    u32 layout = 0; // ImageLayout
    u32 bytesPerChannel = 0;
    u32 textureType = ImageTexturePlain;
};
