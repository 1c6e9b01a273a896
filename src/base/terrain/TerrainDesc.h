#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

// One texture layer of a terrain as a scene file describes it.
struct TerrainLayerDesc {
    f32 unitSize = 1.0f; // world units per repetition of the detail texture
    std::string name;
    std::string detailMapFile;
    std::string weightMapFile;
    f32 plane = 0.0f; // 0 the horizontal plane, 0.5 "xy", 1 "zy"
    std::vector<u8> distanceColor; // RGB bytes, distanceWidth x distanceHeight; empty: none
    u32 distanceWidth = 0;
    u32 distanceHeight = 0;
    f32 distanceMapUnitSize = 1.0f;
    std::string distanceMapFile; // empty when none
};

// A named data map of a terrain; kept in the description only.
struct TerrainInfoLayerDesc {
    std::string name;
    std::string file;
    u32 numChannels = 1;
};

// Everything a terrain node is built from.
struct TerrainDesc {
    std::string heightmapFile; // empty: a terrain without heights and patches
    f32 unitsPerPixel = 1.6f;
    f32 heightScale = 6553.6f; // world height of the raw value 65535
    f32 lodBlendStart = 100.0f;
    f32 lodBlendEnd = 220.0f;
    f32 lodBlendStartDynamic = 100.0f;
    f32 lodBlendEndDynamic = 220.0f;
    std::vector<TerrainLayerDesc> layers;
    std::vector<TerrainInfoLayerDesc> infoLayers;
    std::string globalLayerMapFile;
    f32 globalLayerWeight = 0.15f;
    u32 lodTextureSize = 512;
    bool dynamicLodTexture = false;
    u32 patchSize = 17;
    f32 maxLODDistance = 160.0f;
    u32 objectMask = 0xFFFFFFFF;
    bool patchVisibility = true;
};
