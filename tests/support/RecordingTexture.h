#pragma once

#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"

#include <vector>

class RecordingRenderDevice;

// A texture that keeps its texels: every level of every face, face after face, each face
// its level 0 followed by the smaller levels, each level packed. The initial data is stored
// as given: the whole chain with hasMipmaps, else level 0 of each face (the smaller levels
// stay zero: this device generates nothing).
class RecordingTexture : public ITextureObject {
public:
    // source is normalised.
    RecordingTexture(RecordingRenderDevice& device, const TextureObjectDesc& source);
    ~RecordingTexture() override;

    TextureType getTextureType() const override { return desc.type; }
    PixelFormat getPixelFormat() const override { return desc.format; }
    u32 getWidth() const override { return desc.width; }
    u32 getHeight() const override { return desc.height; }
    u32 getFaceCount() const override { return getTextureFaceCount(desc.type); }
    // Points into the stored level; null (and a violation) for a face, level or box out of
    // range, or a second lock.
    void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front, u32 back,
               LockOption option, LockedBox* out) override;
    void unlock(LockedBox* box) override;
    bool readImageData(void* destination, u32 face, PixelFormat format) override;
    u32 getImageDataSize(PixelFormat format) const override;

    // Byte offset and size of one level of one face within texels.
    u64 getLevelOffset(u32 face, u32 level) const;
    u64 getLevelSize(u32 level) const;

    // Normalised (extents at least 1, mipmap count resolved), without the data pointer.
    const TextureObjectDesc desc;
    std::vector<u8> texels;
    bool locked = false;
    u32 lockCount = 0;

private:
    RecordingRenderDevice& device;
};
