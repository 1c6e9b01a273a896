/*
 * Resets a terrain material description to no textures, shaders or terrain, so that a caller fills
 * in only what it uses; layers left alone keep repeat 64 and plane 0.
 */
#include "base/terrain/TerrainMaterialDesc.h"

#include <algorithm>
#include <iterator>

void TerrainMaterialDesc::setDefaults() {
    MaterialDesc::setDefaults();
    std::fill(std::begin(layerTextures), std::end(layerTextures), nullptr);
    std::fill(std::begin(layerRepeats), std::end(layerRepeats), 64.0f);
    std::fill(std::begin(layerPlanes), std::end(layerPlanes), 0.0f);
    weightsTexture = lodTexture = unusedTexture = infoLayerTexture = nullptr;
    std::fill(std::begin(customShaderIds), std::end(customShaderIds), 0u);
    terrain = nullptr;
    terrainWorldSize = 512.0f;
}
