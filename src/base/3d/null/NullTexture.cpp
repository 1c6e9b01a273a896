/*
 * Counts a texture's memory and serves its locks from scratch memory common to all null textures,
 * so pixels written under one lock may be overwritten by the next.
 */
#include "base/3d/null/NullTexture.h"

#include "base/3d/null/NullScratchBuffer.h"

NullTexture::NullTexture(const TextureObjectDesc& desc, u32 memorySize, u32& memoryCounter)
    : desc(desc), memorySize(memorySize), memoryCounter(memoryCounter) {
    memoryCounter += memorySize;
}

NullTexture::~NullTexture() {
    memoryCounter -= memorySize;
}

// Every lock gets the whole texture's worth of scratch memory, whatever box it asks for.
void* NullTexture::lock(u32, u32, u32, u32, u32, u32, u32, u32, LockOption, LockedBox* out) {
    if (out == nullptr) return nullptr;
    out->data = NullScratchBuffer::forTextures().acquire(memorySize);
    // The top level's dimensions and pitches, even for a lock of a smaller level. They are filled
    // in also when the memory could not be had and data is null.
    out->width = desc.width;
    out->height = desc.height;
    out->depth = desc.depth;
    out->rowPitch = PixelFormatUtil::getMemorySize(desc.format, desc.width, 1, 1);
    out->slicePitch = PixelFormatUtil::getMemorySize(desc.format, desc.width, desc.height, 1);
    return out->data;
}
