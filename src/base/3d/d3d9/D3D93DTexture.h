/*
 * Fills in the hooks of the base class for a texture with depth, and turns the render-target calls
 * off.
 */
#pragma once

#include "base/3d/d3d9/D3D9BaseTexture.h"

// A Direct3D 9 volume texture; it cannot be rendered into.
class D3D93DTexture : public D3D9BaseTexture {
public:
    using D3D9BaseTexture::D3D9BaseTexture;

    TextureType getTextureType() const override { return TextureTypeVolume; }
    u32 getFaceCount() const override { return 1; }
    void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front, u32 back,
               LockOption option, LockedBox* out) override;
    void unlock(LockedBox* box) override;
    // False tells the caller that nothing was bound.
    bool bindRenderTarget(u32, u32, u32) override { return false; }
    // Left empty so that the base version does not clear a colour slot that this texture cannot
    // occupy.
    void unbindRenderTarget(u32) override {}

protected:
    bool createD3DTexture() override;
    bool lockD3DLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out) override;
    void unlockD3DLevel(u32 face, u32 level) override;

private:
    IDirect3DVolumeTexture9* volume() const {
        // The cast holds because createD3DTexture is what sets a non-null pointer here.
        return static_cast<IDirect3DVolumeTexture9*>(texture);
    }
};
