#pragma once

// Terrains built from heights in memory and terrain detail layers over density maps made
// in memory, for the detail layer and updater tests.

#include "base/image/RawImage.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/LocalGeometryShape.h"
#include "base/terrain/TerrainDetailTransformGroup.h"

#include "DensityTestSupport.h"

#include <memory>
#include <vector>

// A terrain of size + 1 heightmap pixels from size x size 16-bit heights (little-endian
// bytes), whose LOD colours live on the CPU.
inline std::unique_ptr<GeoMipMappingTerrain> makeTerrain(u32 size, f32 unitsPerPixel,
                                                         u32 lodTextureSize,
                                                         std::vector<u8> heights) {
    auto terrain = std::make_unique<GeoMipMappingTerrain>(nullptr);
    RawImage image;
    image.width = image.height = size;
    image.channels = 1;
    image.bytesPerChannel = 2;
    image.data = heights.data();
    image.dataSize = static_cast<u32>(heights.size());
    if (!terrain->setHeightmapImage("memory/flat.png", image)) return nullptr;
    terrain->setScales(1.0f / 65535.0f, unitsPerPixel);
    if (!terrain->buildPatches(std::min(size + 1, 65u), lodTextureSize, true, 0.15f, 160.0f,
                               nullptr))
        return nullptr;
    return terrain;
}

inline std::unique_ptr<GeoMipMappingTerrain> makeFlatTerrain(u32 size, f32 unitsPerPixel,
                                                             u32 lodTextureSize) {
    return makeTerrain(size, unitsPerPixel, lodTextureSize,
                       std::vector<u8>(static_cast<size_t>(size) * size * 2, 0));
}

// The test's view of a layer: the cell operations the grid calls.
class ProbedDetailLayer : public TerrainDetailTransformGroup {
public:
    using TerrainDetailTransformGroup::buildCell;
    using TerrainDetailTransformGroup::createCellShape;
    using TerrainDetailTransformGroup::getVertexDeclaration;
    using TerrainDetailTransformGroup::TerrainDetailTransformGroup;

    // A cell shape at a place of the layer's grid (cell coordinates: the map's centre is 0).
    std::unique_ptr<LocalGeometryShape> makeCell(IRenderDevice& device, i32 cellX, i32 cellZ) {
        std::unique_ptr<LocalGeometryShape> cell(createCellShape("probe", 0, &device));
        cell->cellX = cellX;
        cell->cellZ = cellZ;
        return cell;
    }
};

// A description over a zeroed map of the given size and channels (the description holds
// its only reference).
inline TerrainDetailDesc makeDetailDesc(u32 mapSize, u32 numChannels, u32 typeChannels,
                                        f32 cellSize) {
    TerrainDetailDesc desc;
    std::unique_ptr<DensityMap> map = makeDensityMap(mapSize, numChannels, typeChannels);
    map->addRef();
    desc.densityMap.reset(map.release());
    desc.numDensityMapChannels = numChannels;
    desc.cellSize = cellSize;
    desc.shaderNames[0] = "densityMap";
    desc.viewDistance = 40.0f;
    return desc;
}
