#pragma once

#include "base/util/Types.h"

// The first half of a ShaderKey as a material computes it for one pass and LOD level:
// feature flags in bits 0-19, bit 20 always set, the custom shader id in bits 32-63. 0
// means the material is not drawn in that pass at that level.
using MaterialSortKey = u64;

// The working record from which a material packs a key.
struct MaterialVariant {
    bool alphaBlended = false;
    bool alphaTested = false;
    bool albedoMap = false;
    bool normalMap = false;
    bool parallaxMap = false;
    bool glossMap = false;
    bool emissiveMap = false;
    bool reflectionMap2D = false;
    bool reflectionMapCube = false;
    bool refractionMap = false;
    bool depthBlendMap = false;
    bool volumeFog = false;
    bool fog = false;
    bool ambient = false;
    bool diffuse = false;
    bool specular = false;
    bool depthVis = false;
    bool projDepthVis = false;
    bool refractionMaskPass = false;
    bool subsequentPass = false;
    u32 customShaderId = 0;
};

MaterialSortKey packMaterialSortKey(const MaterialVariant& variant);
