/*
 * Packs a variant's feature flags and custom shader id into one 64-bit sort key.
 */
#include "base/render/MaterialVariant.h"

#include "base/render/ShaderKey.h"

MaterialSortKey packMaterialSortKey(const MaterialVariant& v) {
    // The position in this array is the bit number in the key: alphaBlended is bit 0,
    // subsequentPass bit 19. Inserting or reordering entries changes the keys.
    const bool flags[] = {v.alphaBlended,
                          v.alphaTested,
                          v.albedoMap,
                          v.normalMap,
                          v.parallaxMap,
                          v.glossMap,
                          v.emissiveMap,
                          v.reflectionMap2D,
                          v.reflectionMapCube,
                          v.refractionMap,
                          v.depthBlendMap,
                          v.volumeFog,
                          v.fog,
                          v.ambient,
                          v.diffuse,
                          v.specular,
                          v.depthVis,
                          v.projDepthVis,
                          v.refractionMaskPass,
                          v.subsequentPass};
    MaterialSortKey key = ShaderKeyMaterialPass;
    for (u32 bit = 0; bit < sizeof(flags); ++bit)
        if (flags[bit]) key |= MaterialSortKey{1} << bit;
    // The id is widened to 64 bits before the shift; a 32-bit value cannot be shifted by 32.
    return key | MaterialSortKey{v.customShaderId} << 32;
}
