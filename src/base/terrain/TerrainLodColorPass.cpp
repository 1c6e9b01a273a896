#include "base/terrain/TerrainLodColorPass.h"

#include "base/image/ImageDesc.h"
#include "base/terrain/TerrainLodColors.h"
#include "base/util/WorkerPool.h"

#include <algorithm>
#include <cmath>

namespace {

// Rows resampled at once (each row's weights of all layers side by side), so that rows
// sampling the same weight-map rows are blended together; with 8 layers of 4096 texels their
// weights take 256 KiB.
constexpr u32 Band = 8;

// Column (or row) of a distance colour map of side texels for each of size texel columns (or
// rows) of the LOD map.
std::vector<u32> distanceTexels(const TerrainLayer& layer, u32 side, u32 size) {
    std::vector<u32> texels(size, 0);
    const f32 s = static_cast<f32>(size);
    const f32 repeat = static_cast<f32>(layer.distanceRepeat);
    for (u32 i = 0; i < size; ++i) {
        const f32 t = static_cast<f32>(i) / s * repeat;
        texels[i] = std::min(static_cast<u32>((t - std::floor(t)) * static_cast<f32>(side)), side - 1);
    }
    return texels;
}

bool isTiled(const TerrainLayer& layer) {
    return layer.distanceColorWidth > 1 || layer.distanceColorHeight > 1;
}

// Blue, green, red texels with a fourth byte.
void widenTexels(const u8* __restrict rgb, u8 alpha, u8* __restrict rgba, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        rgba[i * 4] = rgb[i * 3];
        rgba[i * 4 + 1] = rgb[i * 3 + 1];
        rgba[i * 4 + 2] = rgb[i * 3 + 2];
        rgba[i * 4 + 3] = alpha;
    }
}

} // namespace

// What a thread at work on a chunk needs of its own: the colours (with the tiled layers'
// colours of the row it is at), a scaler per layer and for the global map, each keeping the
// weight-map rows it blended last, and a band of resampled rows.
struct TerrainLodColorPass::Scratch {
    explicit Scratch(const TerrainLodColorPass& pass)
        : colors(pass.size, static_cast<u32>(pass.layers.size()), pass.globalWeight),
          weightScalers(pass.layers.size(), pass.weightScaler), globalScaler(pass.globalScaler),
          weights(pass.layers.size() * pass.size * Band),
          global(pass.globalMap != nullptr ? std::size_t{pass.size} * 3 * Band : 0) {
        for (u32 k = 0; k < pass.layers.size(); ++k)
            if (!isTiled(pass.layers[k])) colors.setColor(k, pass.layers[k].distanceColor.data());
    }

    TerrainLodColors colors;
    std::vector<ImageScaler> weightScalers;
    ImageScaler globalScaler;
    std::vector<u8> weights;
    std::vector<u8> global;
};

TerrainLodColorPass::TerrainLodColorPass(const std::vector<TerrainLayer>& layers,
                                         u32 weightWidth, u32 weightHeight,
                                         const ImageDesc* globalMap, f32 globalWeight, u32 size)
    : layers(layers), globalMap(globalMap), globalWeight(globalWeight), size(size),
      columnTexels(layers.size()), rowTexels(layers.size()),
      weightScaler(weightWidth, weightHeight, 1, size, size),
      globalScaler(globalMap != nullptr ? globalMap->width : 0,
                   globalMap != nullptr ? globalMap->height : 0, 3, size, size) {
    for (std::size_t k = 0; k < layers.size(); ++k)
        if (isTiled(layers[k])) {
            columnTexels[k] = distanceTexels(layers[k], layers[k].distanceColorWidth, size);
            rowTexels[k] = distanceTexels(layers[k], layers[k].distanceColorHeight, size);
        }
}

TerrainLodColorPass::~TerrainLodColorPass() = default;

void TerrainLodColorPass::run(WorkerPool& pool, u8* rgb, u8* rgba, u32 chunkRows) {
    pool.parallelFor(size, chunkRows, [&](u32 begin, u32 end) {
        std::unique_ptr<Scratch> scratch = takeScratch();
        colorRows(*scratch, begin, end, rgb, rgba);
        const std::lock_guard<std::mutex> lock(idleMutex);
        idle.push_back(std::move(scratch));
    });
}

void TerrainLodColorPass::addAlpha(WorkerPool& pool, const u8* rgb, u8 alpha, u8* rgba,
                                   u32 size) {
    const std::size_t rowTexels = size;
    pool.parallelFor(size, ChunkRows, [=](u32 begin, u32 end) {
        widenTexels(rgb + begin * rowTexels * 3, alpha, rgba + begin * rowTexels * 4,
                    (end - begin) * rowTexels);
    });
}

std::unique_ptr<TerrainLodColorPass::Scratch> TerrainLodColorPass::takeScratch() {
    {
        const std::lock_guard<std::mutex> lock(idleMutex);
        if (!idle.empty()) {
            std::unique_ptr<Scratch> scratch = std::move(idle.back());
            idle.pop_back();
            return scratch;
        }
    }
    return std::make_unique<Scratch>(*this);
}

// A band of rows at a time: the layers' weights and the global map resampled, then each row's
// colours. A tiled layer's colours per column are set at the first row and again where the row
// reaches another row of its distance colour map.
void TerrainLodColorPass::colorRows(Scratch& scratch, u32 firstRow, u32 endRow, u8* rgb,
                                    u8* rgba) const {
    const u32 layerCount = static_cast<u32>(layers.size());
    const std::size_t rowWeights = std::size_t{layerCount} * size;
    const std::size_t rowBytes = std::size_t{size} * 3;
    for (u32 band = firstRow; band < endRow; band += Band) {
        const u32 rows = std::min(Band, endRow - band);
        for (u32 k = 0; k < layerCount; ++k)
            scratch.weightScalers[k].scaleRows(layers[k].weights.data(),
                                               scratch.weights.data() + std::size_t{k} * size,
                                               static_cast<u32>(rowWeights), band, rows);
        if (globalMap != nullptr)
            scratch.globalScaler.scaleRows(globalMap->data, scratch.global.data(), 0, band, rows);
        for (u32 j = 0; j < rows; ++j) {
            const u32 r = band + j;
            for (u32 k = 0; k < layerCount; ++k)
                if (!rowTexels[k].empty() &&
                    (r == firstRow || rowTexels[k][r] != rowTexels[k][r - 1]))
                    fillColumnColors(k, rowTexels[k][r], scratch.colors.columnColors(k));
            u8* const out = rgb + r * rowBytes;
            scratch.colors.colorRow(scratch.weights.data() + j * rowWeights,
                                    globalMap != nullptr ? scratch.global.data() + j * rowBytes
                                                         : nullptr,
                                    out);
            if (rgba != nullptr) widenTexels(out, 0, rgba + std::size_t{r} * size * 4, size);
        }
    }
}

// The colours of a tiled layer's distance colour row for each LOD column, as three planes.
void TerrainLodColorPass::fillColumnColors(u32 layer, u32 row, u8* planes) const {
    const TerrainLayer& source = layers[layer];
    const u8* const texels =
        source.distanceColor.data() + std::size_t{row} * source.distanceColorWidth * 3;
    const std::vector<u32>& columns = columnTexels[layer];
    for (u32 channel = 0; channel < 3; ++channel)
        for (u32 c = 0; c < size; ++c)
            planes[std::size_t{channel} * size + c] =
                texels[std::size_t{columns[c]} * 3 + channel];
}
