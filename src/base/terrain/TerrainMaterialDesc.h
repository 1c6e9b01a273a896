#pragma once

#include "base/render/MaterialDesc.h"

class GeoMipMappingTerrain;

// The description a terrain patch shape builds its material from: up to four layer
// textures with their repeats and projection planes, the patch's weights texture, the
// terrain's LOD colour texture and the ids of the generated terrain shaders.
class TerrainMaterialDesc : public MaterialDesc {
public:
    static constexpr u32 MaxLayers = 4;

    void setDefaults() override;

    Texture* layerTextures[MaxLayers];
    f32 layerRepeats[MaxLayers];
    f32 layerPlanes[MaxLayers];
    Texture* weightsTexture;
    Texture* lodTexture;
    Texture* unusedTexture; // always empty
    Texture* infoLayerTexture;
    // Layers without LOD blending, layers with LOD blending, the LOD map alone.
    u32 customShaderIds[3];
    GeoMipMappingTerrain* terrain;
    f32 terrainWorldSize;
};
