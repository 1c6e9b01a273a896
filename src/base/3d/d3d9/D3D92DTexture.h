/*
 * Fills in the hooks of the base class for a texture with one face; the base class keeps the state
 * and decides when a hook runs.
 */
#pragma once

#include "base/3d/d3d9/D3D9BaseTexture.h"

// A two-dimensional Direct3D 9 texture (one-dimensional descriptors as well).
class D3D92DTexture : public D3D9BaseTexture {
public:
    using D3D9BaseTexture::D3D9BaseTexture;

    // Also the answer for a texture created as one-dimensional, which is stored with height 1.
    TextureType getTextureType() const override { return TextureType2D; }
    u32 getFaceCount() const override { return 1; }
    void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front, u32 back,
               LockOption option, LockedBox* out) override;
    void unlock(LockedBox* box) override;
    void unbindRenderTarget(u32 index) override;
    IDirect3DSurface9* getSurface(u32 face) override;

protected:
    bool createD3DTexture() override;
    bool lockD3DLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out) override;
    void unlockD3DLevel(u32 face, u32 level) override;

private:
    // The cast holds because createD3DTexture is what sets a non-null pointer here.
    IDirect3DTexture9* texture2D() const { return static_cast<IDirect3DTexture9*>(texture); }
};
