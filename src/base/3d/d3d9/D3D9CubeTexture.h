/*
 * Adapts the common texture base to cube maps: the lock overrides take a face besides the level,
 * and a private cast gives them the cube-specific interface.
 */
#pragma once

#include "base/3d/d3d9/D3D9BaseTexture.h"

// A Direct3D 9 cube texture of six square faces.
class D3D9CubeTexture : public D3D9BaseTexture {
public:
    using D3D9BaseTexture::D3D9BaseTexture;

    TextureType getTextureType() const override { return TextureTypeCube; }
    u32 getFaceCount() const override { return 6; }
    void* lock(u32 face, u32 level, u32 left, u32 top, u32 right, u32 bottom, u32 front, u32 back,
               LockOption option, LockedBox* out) override;
    void unlock(LockedBox* box) override;
    IDirect3DSurface9* getSurface(u32 face) override;

protected:
    bool createD3DTexture() override;
    bool lockD3DLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out) override;
    void unlockD3DLevel(u32 face, u32 level) override;

private:
    // createD3DTexture stores a cube texture in this pointer, which is what makes the downcast
    // valid.
    IDirect3DCubeTexture9* cube() const { return static_cast<IDirect3DCubeTexture9*>(texture); }
};
