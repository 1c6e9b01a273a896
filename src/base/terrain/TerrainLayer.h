#pragma once

#include "base/util/Types.h"

#include <string>
#include <vector>

class Texture;

// One accepted texture layer of a terrain. The terrain holds one reference on the detail
// texture and releases it with the layer.
struct TerrainLayer {
    f32 repeat = 1.0f; // terrain width / unit size
    std::string name;
    Texture* detailTexture = nullptr;
    std::string weightMapFile;
    std::vector<u8> weights; // weightMapWidth x weightMapHeight; freed once every patch has it
    f32 plane = 0.0f;
    std::vector<u8> distanceColor; // RGB bytes
    u32 distanceColorWidth = 0;
    u32 distanceColorHeight = 0;
    i32 distanceRepeat = 1;
    bool distanceColorGiven = false; // false: the colour was computed from the texture
    std::string distanceMapFile;
};
