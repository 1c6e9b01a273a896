/*
 * Supplies the Direct3D 9 volume calls for the base class: creation from the fields that init has
 * set, and locks of a level as a box with a row and a slice pitch.
 */
#include "base/3d/d3d9/D3D93DTexture.h"

#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"

bool D3D93DTexture::createD3DTexture() {
    IDirect3DVolumeTexture9* created = nullptr;
    const HRESULT result = device->CreateVolumeTexture(
        width, height, depth, mipmapCount + 1, usage,
        D3D9RenderDeviceUtil::toD3DFormat(storedFormat),
        managed ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, &created);
    if (FAILED(result) || created == nullptr) return false;
    texture = created;
    return true;
}

bool D3D93DTexture::lockD3DLevel(u32, u32 level, u32 flags, D3DLOCKED_BOX& out) {
    return !FAILED(volume()->LockBox(level, &out, nullptr, flags));
}

// Has to name the level that was locked; the upload passes it directly, while unlock takes it from
// lockedLevel.
void D3D93DTexture::unlockD3DLevel(u32, u32 level) {
    volume()->UnlockBox(level);
}

void* D3D93DTexture::lock(u32, u32 level, u32, u32, u32 right, u32 bottom, u32, u32 back,
                          LockOption option, LockedBox* out) {
    // The null test is made here because this lock passes a box of its own and so does not go
    // through lockLevel.
    if (out == nullptr || texture == nullptr) return nullptr;
    D3DBOX box;
    box.Right = right;
    box.Bottom = bottom;
    box.Back = back;
    D3DLOCKED_BOX locked;
    if (FAILED(volume()->LockBox(level, &locked, &box, D3D9RenderDeviceUtil::toLockFlags(option))) ||
        locked.pBits == nullptr)
        return nullptr;
    // Noted by hand for the same reason, and only once the lock has succeeded: unlock reads it.
    lockedLevel = level;
    *out = {locked.pBits, right, bottom, back, static_cast<u32>(locked.RowPitch),
            static_cast<u32>(locked.SlicePitch)};
    return out->data;
}

void D3D93DTexture::unlock(LockedBox*) {
    if (texture != nullptr) unlockD3DLevel(0, lockedLevel);
}
