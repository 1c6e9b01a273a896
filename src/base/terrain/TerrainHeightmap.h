#pragma once

#include "base/util/Types.h"

#include <vector>

// The heightmap a terrain node gives the physics builders: size samples per side, raw
// heights at z · size + x, the world height of one raw unit and the world units between
// two samples.
struct TerrainHeightmap {
    u32 size = 0;
    const u16* heights = nullptr;
    f32 heightScale = 1.0f;
    f32 unitsPerPixel = 1.0f;
};

// Implemented by terrain nodes (class bit EntityClassTerrainTransformGroup).
class ITerrainHeightmapSource {
public:
    virtual ~ITerrainHeightmapSource() = default;
    virtual TerrainHeightmap getPhysicsHeightmap() const = 0;
};

// The height-field samples (makeHeightFieldSample) of the heightmap: record (row r,
// column c) at r · size + c holds the raw height at x = r, z = c moved down by 32767 (the
// top raw value 65535 has no signed sample and is kept as 32767), the material in both
// halves of the cell, and the cell's diagonal: tessellation flag (r · (size + 1) + c) mod 2.
std::vector<u32> makeHeightFieldSamples(const TerrainHeightmap& map, u16 material);
