#include "base/terrain/TerrainWeights.h"

#include "base/util/CpuFeatures.h"
#include "base/util/WorkerPool.h"

#include <algorithm>

namespace {

// Pixels a vector pass covers at a time, and pixels a chunk of the pool takes (with 8 layers
// 64 KiB of weights, so that the weights stay in the cache between the two passes over them).
constexpr std::size_t Stretch = 512;
constexpr std::size_t ChunkPixels = 8192;

// Weights times their pixels' factors, truncated. A weight is at most its pixel's sum, so the
// product stays below 256 (255 and a few rounding errors): truncating it is toByte, and the
// loop, free of float compares, runs in vectors.
__attribute__((always_inline)) inline void
scaleWeightsLoop(u8* __restrict weights, const f32* __restrict factors, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        weights[i] = static_cast<u8>(
            std::min(static_cast<i32>(static_cast<f32>(weights[i]) * factors[i]), 255));
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void scaleWeightsAvx2(u8* weights, const f32* factors,
                                                      std::size_t count) {
    scaleWeightsLoop(weights, factors, count);
}
#endif

void scaleWeights(u8* weights, const f32* factors, std::size_t count) {
#if defined(__x86_64__)
    if (cpuRunsAvx2()) return scaleWeightsAvx2(weights, factors, count);
#endif
    scaleWeightsLoop(weights, factors, count);
}

// A stretch of pixels at a time, layer by layer, so that the loops run in vectors: the weight
// sums, each pixel's factor 255 / sum (0 for no weight), the scaled weights, and 255 for the
// first layer where there was no weight.
void normalizePixels(std::vector<TerrainLayer>& layers, std::size_t begin, std::size_t end) {
    u32 sums[Stretch];
    f32 factors[Stretch];
    for (std::size_t first = begin; first < end; first += Stretch) {
        const std::size_t n = std::min(Stretch, end - first);
        std::fill_n(sums, n, 0u);
        for (const TerrainLayer& layer : layers) {
            const u8* const weights = layer.weights.data() + first;
            for (std::size_t i = 0; i < n; ++i)
                sums[i] += weights[i];
        }
        for (std::size_t i = 0; i < n; ++i)
            factors[i] = sums[i] == 0 ? 0.0f : 1.0f / (static_cast<f32>(sums[i]) / 255.0f);
        for (TerrainLayer& layer : layers)
            scaleWeights(layer.weights.data() + first, factors, n);
        u8* const firstLayer = layers[0].weights.data() + first;
        for (std::size_t i = 0; i < n; ++i)
            if (sums[i] == 0) firstLayer[i] = 255;
    }
}

} // namespace

void normalizeTerrainWeights(std::vector<TerrainLayer>& layers, std::size_t pixelCount,
                             WorkerPool& pool) {
    if (layers.empty()) return;
    // The loop counts chunks rather than pixels, which may be more than 32 bits count.
    const std::size_t chunks = (pixelCount + ChunkPixels - 1) / ChunkPixels;
    pool.parallelFor(static_cast<u32>(chunks), 1, [&](u32 begin, u32 end) {
        for (std::size_t chunk = begin; chunk < end; ++chunk)
            normalizePixels(layers, chunk * ChunkPixels,
                            std::min(pixelCount, (chunk + 1) * ChunkPixels));
    });
}
