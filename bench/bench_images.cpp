// PNG decoding of a 2048 x 2048 RGBA picture through the engine's reader side by side with
// libpng driven directly (row pointers into one buffer, no engine code), and the engine's
// box-filtered mipmap chain of the same picture.

#include "PngMemoryReader.h"
#include "base/image/PixelFormat.h"
#include "base/image/PngImage.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Side of the square picture in pixels. It sets the buffer sizes, the row count and the item
// totals, so one iteration counts 2048 * 2048 = 4,194,304 items, each a pixel.
constexpr u32 size = 2048;

// A photo-like picture: smooth gradients with a little noise, so that the PNG filters and
// deflate work as on real textures.
std::vector<u8> texturePixels() {
    // The fixed seed gives the same pixels on each call, so results from separate runs compare.
    std::mt19937 engine(7);
    std::vector<u8> pixels(size_t{size} * size * 4);
    for (u32 y = 0; y < size; ++y) {
        for (u32 x = 0; x < size; ++x) {
            u8* const p = &pixels[(size_t{y} * size + x) * 4];
            // One noise value of 0 to 7 is shared by red, green and alpha. With x = 100, y = 40
            // and noise 5 the pixel is 17, 10, 8, 250. At x = 2047 red can reach 255 + 7 = 262,
            // which the mask wraps to 6.
            const u32 noise = engine() % 8;
            p[0] = static_cast<u8>((x / 8 + noise) & 0xFF);
            p[1] = static_cast<u8>((y / 8 + noise) & 0xFF);
            p[2] = static_cast<u8>(((x + y) / 16) & 0xFF);
            p[3] = static_cast<u8>(255 - noise);
        }
    }
    return pixels;
}

std::vector<u8> encodedPng() {
    const std::vector<u8> pixels = texturePixels();
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = size;
    image.height = size;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t bytes = 0;
    // With a null buffer libpng only reports the size needed in bytes; the second call fills the
    // buffer and sets bytes to the length written.
    png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr);
    std::vector<u8> png(bytes);
    png_image_write_to_memory(&image, png.data(), &bytes, 0, pixels.data(), 0, nullptr);
    png.resize(bytes);
    return png;
}

// Encoded once, on the first call, which both decoders make before their timed loops, so they read
// the same bytes and encoding is not measured.
const std::vector<u8>& testPng() {
    static const std::vector<u8> png = encodedPng();
    return png;
}

void BM_PngDecodeEngine(benchmark::State& state) {
    const std::vector<u8>& png = testPng();
    for (auto _ : state) {
        RawImage image;
        if (!readPngImage(png.data(), static_cast<u32>(png.size()), image))
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.data);
        // The pixels belong to the caller, so each iteration frees its own.
        std::free(image.data);
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_PngDecodeEngine)->Unit(benchmark::kMillisecond);

void BM_PngDecodeLibpng(benchmark::State& state) {
    const std::vector<u8>& file = testPng();
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngMemoryReader reader{file.data(), 0};
        png_set_read_fn(png, &reader, readPngMemory);
        png_read_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        u8* const pixels = static_cast<u8*>(std::malloc(rowBytes * size));
        std::vector<png_bytep> rows(size);
        // With four bytes a pixel rowBytes is 8192, so row 3 starts at byte 24,576 of the block.
        for (u32 i = 0; i < size; ++i)
            rows[i] = pixels + i * rowBytes;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_PngDecodeLibpng)->Unit(benchmark::kMillisecond);

void BM_GenerateMipMapsRgba(benchmark::State& state) {
    const std::vector<u8> pixels = texturePixels();
    // The levels from 1024 down to 1 take 5,592,404 bytes; a third of the picture's 16,777,216
    // bytes rounds down to 5,592,405, and 64 more are spare.
    std::vector<u8> levels(pixels.size() / 3 + 64);
    for (auto _ : state) {
        generateMipMaps(1, levels.data(), pixels.data(), size, size, 1, 4, 11);
        benchmark::DoNotOptimize(levels.data());
    }
    state.SetItemsProcessed(state.iterations() * size * size);
}
BENCHMARK(BM_GenerateMipMapsRgba)->Unit(benchmark::kMillisecond);

} // namespace
