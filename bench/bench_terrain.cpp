// The terrain side by side with plain code over the same data: building a terrain of 2049 x
// 2049 16-bit heights with 8 layers and a 4096 x 4096 LOD colour map after the image decode,
// against libpng decoding the same heightmap (row pointers into one buffer); the LOD colour
// pass (a terrain of one patch) against a memcpy of the map's bytes; and a million
// getHeightAtPixel queries against a plain bilinear lookup over the same samples.

#include "base/core/ResourceManager.h"
#include "base/core/StreamQueue.h"
#include "base/image/PngImage.h"
#include "PngMemoryReader.h"
#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/render/TextureLoader.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/TerrainDesc.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr u32 HeightmapSide = 2049;
constexpr u32 LodSize = 4096;
constexpr u32 LayerCount = 8;
constexpr u32 WeightSide = 512;

std::vector<u16> heightSamples() {
    std::vector<u16> heights(size_t{HeightmapSide} * HeightmapSide);
    for (u32 z = 0; z < HeightmapSide; ++z)
        for (u32 x = 0; x < HeightmapSide; ++x)
            heights[size_t{z} * HeightmapSide + x] = static_cast<u16>(
                32768 + 20000 * std::sin(x / 91.0) * std::cos(z / 67.0) + (x * 7 + z * 3) % 97);
    return heights;
}

void writeFixture(const std::string& name, const RawImage& image) {
    if (writePngImage(name.c_str(), image)) return;
    std::fprintf(stderr, "Error: could not write the fixture %s\n", name.c_str());
    std::exit(1);
}

// The fixture folder: a 16-bit PNG heightmap, 8 weight maps and a detail texture, written
// once through the engine's PNG writer and served under plain names.
const std::string& fixtures() {
    static const std::string folder = [] {
        const std::string path = (std::filesystem::temp_directory_path() / "bench_terrain").string();
        std::filesystem::create_directories(path);
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(path + "/"));
        ResourceManager::getInstance().addLoader(std::make_unique<TextureLoader>());
        std::vector<u16> heights = heightSamples();
        RawImage image;
        image.width = image.height = HeightmapSide;
        image.channels = 1;
        image.bytesPerChannel = 2;
        image.layout = ImageLayoutGrey;
        image.data = reinterpret_cast<u8*>(heights.data());
        image.dataSize = static_cast<u32>(heights.size() * sizeof(u16));
        writeFixture("heights.png", image);
        std::vector<u8> weights(size_t{WeightSide} * WeightSide);
        for (u32 k = 0; k < LayerCount; ++k) {
            for (size_t i = 0; i < weights.size(); ++i)
                weights[i] = static_cast<u8>((i / WeightSide * 8 / WeightSide) == k ? 255 : k * 3);
            RawImage map;
            map.width = map.height = WeightSide;
            map.channels = map.bytesPerChannel = 1;
            map.layout = ImageLayoutGrey;
            map.data = weights.data();
            map.dataSize = static_cast<u32>(weights.size());
            writeFixture("weights" + std::to_string(k) + ".png", map);
        }
        std::vector<u8> detail(16 * 16 * 3, 90);
        RawImage texture;
        texture.width = texture.height = 16;
        texture.channels = 3;
        texture.bytesPerChannel = 1;
        texture.layout = ImageLayoutRgb;
        texture.data = detail.data();
        texture.dataSize = static_cast<u32>(detail.size());
        writeFixture("detail.png", texture);
        return path;
    }();
    return folder;
}

// Where the terrains, their patches and layer textures wait for device objects that these
// benchmarks never make.
StreamQueue& streamQueue() {
    static StreamQueue queue;
    return queue;
}

std::vector<u8> fileBytes(const std::string& path) {
    std::vector<u8> bytes(std::filesystem::file_size(path));
    FILE* const file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
        std::fclose(file);
    }
    return bytes;
}

void addLayers(GeoMipMappingTerrain& terrain) {
    for (u32 k = 0; k < LayerCount; ++k) {
        TerrainLayerDesc layer;
        layer.detailMapFile = "detail.png";
        layer.weightMapFile = "weights" + std::to_string(k) + ".png";
        layer.distanceColor = {static_cast<u8>(k * 30), 100, 200};
        layer.distanceWidth = layer.distanceHeight = 1;
        terrain.addLayer(layer);
    }
}

void BM_TerrainBuildAfterDecode(benchmark::State& state) {
    const std::vector<u8> png = fileBytes(fixtures() + "/heights.png");
    RawImage image;
    if (!readPngImage(png.data(), static_cast<u32>(png.size()), image))
        return state.SkipWithError("decode failed");
    for (auto _ : state) {
        GeoMipMappingTerrain terrain(&streamQueue());
        terrain.setHeightmapImage("heights.png", image);
        addLayers(terrain);
        if (terrain.getLayers().size() != LayerCount) return state.SkipWithError("layers refused");
        terrain.buildPatches(65, LodSize, false, 0.15f, 160.0f, &streamQueue());
        benchmark::DoNotOptimize(terrain.getLodColorRgb().data());
    }
    std::free(image.data);
}
// The build's weight normalisation and LOD colour pass use the worker pool: both sides are
// timed by the wall clock (the calling thread's processor time would leave the workers out).
BENCHMARK(BM_TerrainBuildAfterDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainHeightmapDecodeLibpng(benchmark::State& state) {
    const std::vector<u8> file = fileBytes(fixtures() + "/heights.png");
    for (auto _ : state) {
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        PngMemoryReader reader{file.data(), 0};
        png_set_read_fn(png, &reader, readPngMemory);
        png_read_info(png, info);
        const size_t rowBytes = png_get_rowbytes(png, info);
        u8* const pixels = static_cast<u8*>(std::malloc(rowBytes * HeightmapSide));
        std::vector<png_bytep> rows(HeightmapSide);
        for (u32 i = 0; i < HeightmapSide; ++i) rows[i] = pixels + i * rowBytes;
        png_read_image(png, rows.data());
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
}
BENCHMARK(BM_TerrainHeightmapDecodeLibpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// One patch over a small heightmap, its layers added once: what each pass repeats is the LOD
// colour pass of 8 layers (with the weight normalisation before it) into the map it made before
// (loading into fresh memory is part of the build above).
void BM_TerrainLodColors(benchmark::State& state) {
    fixtures();
    std::vector<u16> heights(65 * 65, 1000);
    RawImage image;
    image.width = image.height = 65;
    image.channels = 1;
    image.bytesPerChannel = 2;
    image.data = reinterpret_cast<u8*>(heights.data());
    GeoMipMappingTerrain terrain(&streamQueue());
    terrain.setHeightmapImage("flat", image);
    addLayers(terrain);
    if (terrain.getLayers().size() != LayerCount) return state.SkipWithError("layers refused");
    // The first pass makes the map: its pages are touched once, as memcpy's target is.
    terrain.buildPatches(65, LodSize, false, 0.15f, 160.0f, &streamQueue());
    for (auto _ : state) {
        terrain.buildPatches(65, LodSize, false, 0.15f, 160.0f, &streamQueue());
        benchmark::DoNotOptimize(terrain.getLodColorRgb().data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{LodSize} * LodSize * 3);
}
// The pass spreads its rows over the engine's worker pool: both sides are timed by the wall
// clock, which is what a loading terrain waits for.
BENCHMARK(BM_TerrainLodColors)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TerrainLodColorsMemcpy(benchmark::State& state) {
    const std::vector<u8> source(size_t{LodSize} * LodSize * 3, 7);
    std::vector<u8> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{LodSize} * LodSize * 3);
}
BENCHMARK(BM_TerrainLodColorsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::pair<f32, f32>> queryPoints() {
    std::mt19937 engine(3);
    std::uniform_real_distribution<f32> position(0.0f, HeightmapSide - 1.0f);
    std::vector<std::pair<f32, f32>> points(1000000);
    for (auto& p : points) p = {position(engine), position(engine)};
    return points;
}

void BM_TerrainHeightQueries(benchmark::State& state) {
    std::vector<u16> heights = heightSamples();
    RawImage image;
    image.width = image.height = HeightmapSide;
    image.channels = 1;
    image.bytesPerChannel = 2;
    image.data = reinterpret_cast<u8*>(heights.data());
    GeoMipMappingTerrain terrain(&streamQueue());
    terrain.setHeightmapImage("heights", image);
    terrain.setScales(300.0f / 65535.0f, 2.0f);
    const auto points = queryPoints();
    for (auto _ : state) {
        f32 sum = 0.0f;
        for (const auto& p : points) sum += terrain.getHeightAtPixel(p.first, p.second);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * points.size());
}
BENCHMARK(BM_TerrainHeightQueries)->Unit(benchmark::kMillisecond);

void BM_TerrainHeightQueriesPlain(benchmark::State& state) {
    const std::vector<u16> heights = heightSamples();
    const f32 scale = 300.0f / 65535.0f;
    const auto points = queryPoints();
    for (auto _ : state) {
        f32 sum = 0.0f;
        for (const auto& p : points) {
            const u32 ix = static_cast<u32>(p.first), iz = static_cast<u32>(p.second);
            const f32 fx = p.first - ix, fz = p.second - iz;
            const u16* const row = &heights[size_t{iz} * HeightmapSide + ix];
            const f32 top = row[0] * (1 - fx) + row[1] * fx;
            const f32 bottom = row[HeightmapSide] * (1 - fx) + row[HeightmapSide + 1] * fx;
            sum += (top * (1 - fz) + bottom * fz) * scale;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * points.size());
}
BENCHMARK(BM_TerrainHeightQueriesPlain)->Unit(benchmark::kMillisecond);

} // namespace
