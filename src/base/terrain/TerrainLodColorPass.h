#pragma once

#include "base/image/ImageScaler.h"
#include "base/terrain/TerrainLayer.h"
#include "base/util/Types.h"

#include <memory>
#include <mutex>
#include <vector>

struct ImageDesc;
class WorkerPool;

// The LOD colour map of a terrain's layers: each layer's weights (and the global layer map)
// resampled to the map's size, and each texel coloured from them (TerrainLodColors). The rows
// are computed in chunks spread over a worker pool. A chunk resamples the weight rows it needs
// into scratch of its own, taken from a set that holds one per thread at work, so the bytes do
// not depend on how many threads share the pass nor on how the rows are cut into chunks.
class TerrainLodColorPass {
public:
    // Rows per chunk of the pool: enough to share the resampled weight rows among many rows,
    // few enough to spread a map over many threads.
    static constexpr u32 ChunkRows = 64;

    // A map of size x size texels from the layers' weight maps (weightWidth x weightHeight
    // bytes each) and the global layer map (RGB bytes), when not null. The layers and the
    // global map must stay as they are while the pass lives.
    TerrainLodColorPass(const std::vector<TerrainLayer>& layers, u32 weightWidth,
                        u32 weightHeight, const ImageDesc* globalMap, f32 globalWeight, u32 size);
    ~TerrainLodColorPass();
    TerrainLodColorPass(const TerrainLodColorPass&) = delete;
    TerrainLodColorPass& operator=(const TerrainLodColorPass&) = delete;

    // The map's texels as blue, green, red bytes into rgb (size * size * 3 bytes) and, when
    // rgba is not null, the same with a fourth byte 0 into rgba (size * size * 4 bytes).
    void run(WorkerPool& pool, u8* rgb, u8* rgba, u32 chunkRows = ChunkRows);

    // The texels of a map of size x size as blue, green, red bytes (rgb) and the given alpha
    // (into rgba), rows spread over the pool.
    static void addAlpha(WorkerPool& pool, const u8* rgb, u8 alpha, u8* rgba, u32 size);

private:
    struct Scratch;
    std::unique_ptr<Scratch> takeScratch();
    void colorRows(Scratch& scratch, u32 firstRow, u32 endRow, u8* rgb, u8* rgba) const;
    void fillColumnColors(u32 layer, u32 row, u8* planes) const;

    const std::vector<TerrainLayer>& layers;
    const ImageDesc* globalMap;
    f32 globalWeight;
    u32 size;
    // Tiled distance colour maps: the column (row) of the map for each texel column (row);
    // empty for a layer of one colour.
    std::vector<std::vector<u32>> columnTexels;
    std::vector<std::vector<u32>> rowTexels;
    // The scalers that scratch copies (sharing their column tables).
    ImageScaler weightScaler;
    ImageScaler globalScaler;
    // Scratch no chunk is using.
    std::mutex idleMutex;
    std::vector<std::unique_ptr<Scratch>> idle;
};
