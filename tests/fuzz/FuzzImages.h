#pragma once

// Small PNG images of any size, grey or RGB, 8 or 16 bits a channel, with a fixed pattern,
// written at a harness's start as the files its scenes name.

#include "base/image/PngImage.h"

#include <string>
#include <vector>

inline void writeFuzzImage(const std::string& name, u32 width, u32 height, u32 channels,
                           u32 bytes) {
    std::vector<u8> pixels(static_cast<size_t>(width) * height * channels * bytes);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<u8>(i * 37);
    RawImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bytesPerChannel = bytes;
    image.layout = channels == 1 ? ImageLayoutGrey : ImageLayoutRgb;
    image.data = pixels.data();
    image.dataSize = static_cast<u32>(pixels.size());
    writePngImage(name.c_str(), image);
}
