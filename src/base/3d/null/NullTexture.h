#pragma once

#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"

// Placeholder texture of the console device: keeps its description and charges its memory
// size to the device's texture counter while it lives. Locks hand out the process-wide
// texture scratch buffer.
class NullTexture : public ITextureObject {
public:
    // desc is normalised; memorySize is computeTextureMemorySize of it.
    NullTexture(const TextureObjectDesc& desc, u32 memorySize, u32& memoryCounter);
    ~NullTexture() override;

    TextureType getTextureType() const override { return desc.type; }
    PixelFormat getPixelFormat() const override { return desc.format; }
    u32 getWidth() const override { return desc.width; }
    u32 getHeight() const override { return desc.height; }
    u32 getFaceCount() const override { return getTextureFaceCount(desc.type); }
    void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front, u32 back,
               LockOption option, LockedBox* out) override;
    void unlock(LockedBox*) override {}
    bool readImageData(void*, u32, PixelFormat) override { return true; }
    u32 getImageDataSize(PixelFormat) const override { return 0; }

private:
    const TextureObjectDesc desc;
    const u32 memorySize;
    u32& memoryCounter;
};
