#pragma once

#include "base/3d/RenderTypes.h"
#include "base/image/PixelFormat.h"

// Filled by ITextureObject::lock.
struct LockedBox {
    void* data = nullptr; // the locked texels
    u32 width = 1;        // extents, each at least 1
    u32 height = 1;
    u32 depth = 1;
    u32 rowPitch = 0;   // bytes from one row to the next
    u32 slicePitch = 0; // bytes from one slice to the next; 0 for textures that are not volumes
};

// A texture made by a render device. The creator owns it; the device outlives it.
class ITextureObject {
public:
    virtual ~ITextureObject() = default;

    virtual TextureType getTextureType() const = 0;
    virtual PixelFormat getPixelFormat() const = 0;
    virtual u32 getWidth() const = 0;
    virtual u32 getHeight() const = 0;
    virtual u32 getFaceCount() const = 0; // 6 for cube maps, else 1

    // Locks the box [left, right) x [top, bottom) x [front, back) of one level of one face,
    // fills out (extents at least 1) and returns out->data; null when it cannot be locked.
    virtual void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front,
                       u32 back, LockOption option, LockedBox* out) = 0;
    // Takes the record that lock filled; what was written is uploaded unless the lock was
    // read-only.
    virtual void unlock(LockedBox* box) = 0;

    // Copies level 0 of a face into destination, converted to format (PF_UNKNOWN: the
    // texture's own format); destination holds getImageDataSize(format) bytes.
    virtual bool readImageData(void* destination, u32 face, PixelFormat format) = 0;
    virtual u32 getImageDataSize(PixelFormat format) const = 0;
};
