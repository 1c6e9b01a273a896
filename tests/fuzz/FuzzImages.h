#pragma once

// Small PNG fixtures that the scene fuzzers write beside their input at start: grey or RGB,
// 8 or 16 bits a channel, filled with a repeating ramp; and the input's folder served by a
// native loader.

#include "FuzzFile.h"

#include "base/image/PngImage.h"
#include "base/image/RawImage.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"

#include <memory>
#include <string>
#include <vector>

// The fuzz file's name relative to its scratch folder, which a native loader serves from
// this call on (the fixtures are written there by plain names). Call once.
inline std::string serveFuzzFolder(const char* suffix) {
    const std::string& path = fuzzFilePath(suffix);
    const std::size_t slash = path.rfind('/');
    FileSystem::getInstance().addFileLoader(
        std::make_unique<NativeFileLoader>(path.substr(0, slash + 1)));
    return path.substr(slash + 1);
}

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
