/*
 * Creates a Direct3D 9 cube map and locks single mip levels of its faces. createD3DTexture stores
 * the texture that the other methods reach through cube(). lock remembers its face and level,
 * because unlock takes neither from its caller and must release the same surface.
 */
#include "base/3d/d3d9/D3D9CubeTexture.h"

#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"

bool D3D9CubeTexture::createD3DTexture() {
    IDirect3DCubeTexture9* created = nullptr;
    // Direct3D counts the base level too, so a mipmapCount of 3 asks for 4 levels.
    const HRESULT result = device->CreateCubeTexture(
        width, mipmapCount + 1, usage, D3D9RenderDeviceUtil::toD3DFormat(storedFormat),
        managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, &created);
    if (FAILED(result) || created == nullptr) return false;
    texture = created;
    return true;
}

bool D3D9CubeTexture::lockD3DLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out) {
    D3DLOCKED_RECT locked;
    if (FAILED(cube()->LockRect(face, level, &locked, nullptr, flags))) return false;
    // One face is a flat image, so the slice pitch is 0.
    out = {locked.Pitch, 0, locked.pBits};
    return true;
}

void D3D9CubeTexture::unlockD3DLevel(u32 face, u32 level) {
    cube()->UnlockRect(face, level);
}

void* D3D9CubeTexture::lock(u32 face, u32 level, u32, u32, u32 right, u32 bottom, u32, u32,
                            LockOption option, LockedBox* out) {
    if (out == nullptr || texture == nullptr) return nullptr;
    RECT rect;
    rect.right = static_cast<i32>(right);
    rect.bottom = static_cast<i32>(bottom);
    D3DLOCKED_RECT locked;
    if (FAILED(cube()->LockRect(face, level, &locked, &rect,
                                D3D9RenderDeviceUtil::toLockFlags(option))) ||
        locked.pBits == nullptr)
        return nullptr;
    lockedFace = face;
    lockedLevel = level;
    *out = {locked.pBits, right, bottom, 1, static_cast<u32>(locked.Pitch), 0};
    return out->data;
}

void D3D9CubeTexture::unlock(LockedBox*) {
    if (texture != nullptr) unlockD3DLevel(lockedFace, lockedLevel);
}

// GetCubeMapSurface adds a reference, so the caller must release the returned surface, which is
// level 0 of the face.
IDirect3DSurface9* D3D9CubeTexture::getSurface(u32 face) {
    IDirect3DSurface9* surface = nullptr;
    if (texture == nullptr || FAILED(cube()->GetCubeMapSurface(face, 0, &surface))) return nullptr;
    return surface;
}
