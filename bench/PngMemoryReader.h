#pragma once

#include <png.h>

#include <cstddef>
#include <cstring>

// Feeds libpng from bytes in memory, for the benchmarks' plain libpng decodes.
struct PngMemoryReader {
    const unsigned char* bytes;
    std::size_t position;
};

inline void readPngMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* const reader = static_cast<PngMemoryReader*>(png_get_io_ptr(png));
    std::memcpy(out, reader->bytes + reader->position, count);
    reader->position += count;
}
