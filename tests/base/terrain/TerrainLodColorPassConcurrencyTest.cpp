// The terrain's whole-map passes on worker pools of several sizes: the LOD colour map and the
// weight normalisation must give the bytes of one thread, however the rows or pixels are cut
// into chunks and whichever thread takes a chunk.

#include "base/image/ImageDesc.h"
#include "base/terrain/TerrainLayer.h"
#include "base/terrain/TerrainLodColorPass.h"
#include "base/terrain/TerrainWeights.h"
#include "base/util/WorkerPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

constexpr u32 WeightSide = 37;
constexpr u32 GlobalSide = 23;

// Random weights with stretches where the layer has none (so that whole vectors of texels
// skip it) and pixels where no layer has any.
std::vector<u8> randomWeights(std::mt19937& random, u32 side, u32 layer) {
    std::vector<u8> weights(size_t{side} * side);
    std::uniform_int_distribution<u32> byte(0, 255);
    for (u32 i = 0; i < weights.size(); ++i) {
        const u32 row = i / side;
        const bool empty = (row + layer * 5) % 9 < 3 || i % 97 == 0;
        weights[i] = empty ? 0 : static_cast<u8>(byte(random));
    }
    return weights;
}

// Layers of one colour and tiled distance colour maps (odd sizes, several repeats).
std::vector<TerrainLayer> randomLayers(u32 count) {
    std::mt19937 random(41);
    std::uniform_int_distribution<u32> byte(0, 255);
    std::vector<TerrainLayer> layers(count);
    for (u32 k = 0; k < count; ++k) {
        TerrainLayer& layer = layers[k];
        layer.weights = randomWeights(random, WeightSide, k);
        layer.distanceColorWidth = k % 3 == 1 ? 3 : 1;
        layer.distanceColorHeight = k % 3 == 1 ? 1 + k : 1;
        layer.distanceRepeat = static_cast<i32>(1 + k);
        layer.distanceColor.resize(size_t{layer.distanceColorWidth} * layer.distanceColorHeight * 3);
        for (u8& value : layer.distanceColor) value = static_cast<u8>(byte(random));
    }
    return layers;
}

struct GlobalMap {
    GlobalMap() : bytes(GlobalSide * GlobalSide * 3) {
        std::mt19937 random(7);
        for (u8& value : bytes) value = static_cast<u8>(random());
        image.valid = true;
        image.width = image.height = GlobalSide;
        image.channels = 3;
        image.bytesPerChannel = 1;
        image.data = bytes.data();
    }
    std::vector<u8> bytes;
    ImageDesc image;
};

struct LodMap {
    std::vector<u8> rgb, rgba;
};

LodMap lodMap(const std::vector<TerrainLayer>& layers, const ImageDesc* global, u32 size,
              WorkerPool& pool, u32 chunkRows) {
    LodMap map{std::vector<u8>(size_t{size} * size * 3), std::vector<u8>(size_t{size} * size * 4)};
    TerrainLodColorPass(layers, WeightSide, WeightSide, global, 0.3f, size)
        .run(pool, map.rgb.data(), map.rgba.data(), chunkRows);
    return map;
}

TEST(TerrainLodColorPassConcurrency, MapEqualsOneThreadForAnyPoolAndChunkRows) {
    std::vector<TerrainLayer> layers = randomLayers(5);
    WorkerPool serial(0);
    normalizeTerrainWeights(layers, WeightSide * WeightSide, serial);
    const GlobalMap global;
    // Enlarged (as loading terrains mostly are) and reduced, with and without the global map.
    for (const u32 size : {200u, 24u}) {
        for (const ImageDesc* map : {&global.image, static_cast<const ImageDesc*>(nullptr)}) {
            const LodMap expected = lodMap(layers, map, size, serial, size);
            for (size_t i = 0; i < size_t{size} * size; ++i) {
                ASSERT_TRUE(std::equal(&expected.rgb[i * 3], &expected.rgb[i * 3 + 3],
                                       &expected.rgba[i * 4]));
                ASSERT_EQ(expected.rgba[i * 4 + 3], 0);
            }
            for (const u32 workers : {0u, 1u, 3u, 7u}) {
                WorkerPool pool(workers);
                for (const u32 chunkRows : {1u, 7u, 8u, 64u}) {
                    const LodMap map2 = lodMap(layers, map, size, pool, chunkRows);
                    EXPECT_EQ(map2.rgb, expected.rgb)
                        << size << " texels, " << workers << " workers, " << chunkRows << " rows";
                    EXPECT_EQ(map2.rgba, expected.rgba);
                }
            }
        }
    }
}

// w * (1 / (sum / 255)) truncated, and 255 for the first layer where no layer has weight.
std::vector<std::vector<u8>> normalizedOnePixelAtATime(const std::vector<TerrainLayer>& layers,
                                                       size_t pixels) {
    std::vector<std::vector<u8>> out;
    for (const TerrainLayer& layer : layers) out.push_back(layer.weights);
    for (size_t i = 0; i < pixels; ++i) {
        u32 sum = 0;
        for (const std::vector<u8>& weights : out) sum += weights[i];
        if (sum == 0) out[0][i] = 255;
        for (std::vector<u8>& weights : out)
            if (sum != 0)
                weights[i] = static_cast<u8>(std::min(
                    static_cast<f32>(weights[i]) * (1.0f / (static_cast<f32>(sum) / 255.0f)),
                    255.0f));
    }
    return out;
}

TEST(TerrainLodColorPassConcurrency, WeightNormalisationEqualsThePixelRuleOnAnyPool) {
    // Several chunks of pixels and a last one cut short.
    constexpr u32 Side = 301;
    std::mt19937 random(5);
    std::vector<TerrainLayer> layers(6);
    for (u32 k = 0; k < layers.size(); ++k) layers[k].weights = randomWeights(random, Side, k);
    const std::vector<std::vector<u8>> expected = normalizedOnePixelAtATime(layers, Side * Side);
    for (const u32 workers : {0u, 1u, 3u, 7u}) {
        WorkerPool pool(workers);
        std::vector<TerrainLayer> normalized = layers;
        normalizeTerrainWeights(normalized, Side * Side, pool);
        for (size_t k = 0; k < layers.size(); ++k)
            EXPECT_EQ(normalized[k].weights, expected[k]) << workers << " workers, layer " << k;
    }
}

} // namespace
