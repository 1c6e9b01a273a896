#pragma once

#include "base/util/Types.h"

#include <memory>
#include <string>
#include <vector>

class BkMaterial;
class DensityMap;

// A colour map that paints a detail layer's far fields into the terrain's LOD texture:
// 8-bit RGB pixels, row after row.
struct TerrainDetailDistanceMap {
    std::vector<u8> pixels; // empty when the image could not be read
    u32 width = 0;
    u32 height = 0;
    std::string fileName;
    f32 unitSize = 1.0f; // world units per repetition
};

// A channel range of a density texture slot, relative to the layer's first channel.
struct TerrainDetailChannels {
    u32 first = 0;
    u32 numChannels = 0;
};

// Give back one reference through the material or resource manager.
struct MaterialReleaser {
    void operator()(BkMaterial* material) const;
};
struct DensityMapReleaser {
    void operator()(DensityMap* map) const;
};

// What a terrain detail layer is built from, as the scene loader reads it. It holds one
// reference on its material and its density map until a layer takes them over (or it is
// destroyed); it moves but does not copy.
struct TerrainDetailDesc {
    static constexpr u32 MaxCombinedValues = 4;
    static constexpr u32 MaxRemappings = 32;
    static constexpr u32 MaxDistanceMaps = 32;
    static constexpr u32 MaxShaderNameLength = 255;

    f32 cellSize = 64.0f; // in terrain pixels until the terrain multiplies it by its unit size
    u32 objectMask = 0xFFFF;
    f32 viewDistance = 50.0f;
    std::unique_ptr<BkMaterial, MaterialReleaser> material;
    f32 terrainOffset = 0.0f; // added to every vertex height
    std::unique_ptr<DensityMap, DensityMapReleaser> densityMap;
    u32 channelOffset = 0; // first density channel of the layer
    u32 numDensityMapChannels = 1;
    i32 typeIndex = -1; // -1: a layer without a type
    std::string shaderNames[2]; // custom-shader texture names of the density textures
    bool useInterpolated[2] = {true, true};
    u32 combinedCount[2] = {0, 0};
    TerrainDetailChannels combinedValues[2][MaxCombinedValues];
    bool hasCombinedValues = false;
    u32 remappingFirstChannel = 0;
    u32 remappingNumChannels = 0;
    f32 remappings[MaxRemappings] = {};
    std::vector<TerrainDetailDistanceMap> distanceMaps; // at most MaxDistanceMaps
    u32 distanceMapFirstChannel = 0;
    u32 distanceMapNumChannels = 1;
    bool repeatLastDistanceMap = false;
    u8 minDistanceColorDifference[3] = {0, 0, 0};
};
