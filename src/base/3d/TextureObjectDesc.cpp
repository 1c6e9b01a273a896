/*
 * Turns a texture description into concrete sides and a level count, then adds up the memory it
 * takes. normalizeTextureDesc has to come first, since computeTextureMemorySize relies on its
 * resolved count.
 */
#include "base/3d/TextureObjectDesc.h"

#include <algorithm>

u32 resolveMipmapCount(i32 mipmapCount, u32 width, u32 height, u32 depth) {
    const u32 largest = std::max({width, height, depth});
    u32 levelsToOne = 0;
    // For 512 x 256 this gives 9, so a request for 20 levels is cut to 9, while the automatic
    // chain further down stops after 6.
    while ((largest >> levelsToOne) > 1)
        ++levelsToOne;
    if (mipmapCount >= 0) return std::min(static_cast<u32>(mipmapCount), levelsToOne);

    u32 smallest = std::min(width, height);
    if (depth >= 2) smallest = std::min(smallest, depth);
    u32 count = 0;
    for (; smallest > 4; smallest /= 2)
        ++count;
    return count;
}

TextureObjectDesc normalizeTextureDesc(const TextureObjectDesc& desc) {
    TextureObjectDesc normalized = desc;
    normalized.width = std::max(desc.width, 1u);
    normalized.height = std::max(desc.height, 1u);
    normalized.depth = std::max(desc.depth, 1u);
    normalized.mipmapCount = static_cast<i32>(resolveMipmapCount(
        desc.mipmapCount, normalized.width, normalized.height, normalized.depth));
    return normalized;
}

u32 getTextureFaceCount(TextureType type) {
    return type == TextureTypeCube ? 6 : 1;
}

u64 computeTextureMemorySize(const TextureObjectDesc& normalized) {
    u64 size = 0;
    // A count still at -1 would turn into the largest u32 here and the loop would not end, hence
    // the need for a normalised description.
    for (u32 level = 0; level <= static_cast<u32>(normalized.mipmapCount); ++level)
        size += PixelFormatUtil::getMemorySize64(
            normalized.format, getMipmapSide(normalized.width, level),
            getMipmapSide(normalized.height, level), getMipmapSide(normalized.depth, level));
    return size * getTextureFaceCount(normalized.type);
}
