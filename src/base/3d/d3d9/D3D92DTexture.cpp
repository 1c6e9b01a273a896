/*
 * Supplies the Direct3D 9 calls for two-dimensional textures that the upload, reset and
 * render-target code of the base class runs through.
 */
#include "base/3d/d3d9/D3D92DTexture.h"

#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"

bool D3D92DTexture::createD3DTexture() {
    IDirect3DTexture9* created = nullptr;
    // Direct3D counts the top level too and takes 0 as a request for the full chain, hence
    // mipmapCount + 1.
    const HRESULT result = device->CreateTexture(
        width, height, mipmapCount + 1, usage, D3D9RenderDeviceUtil::toD3DFormat(storedFormat),
        managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, &created);
    if (FAILED(result) || created == nullptr) return false;
    texture = created;
    return true;
}

bool D3D92DTexture::lockD3DLevel(u32, u32 level, u32 flags, D3DLOCKED_BOX& out) {
    D3DLOCKED_RECT locked;
    if (FAILED(texture2D()->LockRect(level, &locked, nullptr, flags))) return false;
    // Put into the box form that volumes use, so that one upload loop serves both; there is a
    // single slice, so its pitch stays 0.
    out = {locked.Pitch, 0, locked.pBits};
    return true;
}

void D3D92DTexture::unlockD3DLevel(u32, u32 level) {
    texture2D()->UnlockRect(level);
}

// Locks the whole level whatever rectangle is given; right and bottom are only copied to out.
// lockLevel notes the level for unlock, so hold one lock at a time.
void* D3D92DTexture::lock(u32, u32 level, u32, u32, u32 right, u32 bottom, u32, u32,
                          LockOption option, LockedBox* out) {
    D3DLOCKED_BOX locked;
    if (out == nullptr ||
        !lockLevel(0, level, D3D9RenderDeviceUtil::toLockFlags(option), locked))
        return nullptr;
    *out = {locked.pBits, right, bottom, 1, static_cast<u32>(locked.RowPitch), 0};
    return out->data;
}

void D3D92DTexture::unlock(LockedBox*) {
    if (texture != nullptr) unlockD3DLevel(0, lockedLevel);
}

IDirect3DSurface9* D3D92DTexture::getSurface(u32) {
    IDirect3DSurface9* surface = nullptr;
    if (texture == nullptr || FAILED(texture2D()->GetSurfaceLevel(0, &surface))) return nullptr;
    return surface;
}

void D3D92DTexture::unbindRenderTarget(u32 index) {
    // bindRenderTarget puts a depth texture on the depth-stencil surface rather than in a colour
    // slot, so that is where it is taken off.
    if ((PixelFormatUtil::getDescription(storedFormat).flags & PFF_DEPTH) != 0)
        device->SetDepthStencilSurface(nullptr);
    D3D9BaseTexture::unbindRenderTarget(index);
}
