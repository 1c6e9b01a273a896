#pragma once

#include "base/3d/ITextureObject.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/3d/d3d9/ID3D9DeviceLostListener.h"
#include "platform/d3d9/D3D9Api.h"

class D3D9RenderDevice;

// What the Direct3D 9 textures share: the parameters taken from the descriptor, the upload
// of the initial data level by level (with mipmaps built on the processor when the data
// has none), the sampler states of a bind, and the recreation of a texture that is not
// managed after a device reset (empty).
class D3D9BaseTexture : public ITextureObject, public ID3D9DeviceLostListener {
public:
    explicit D3D9BaseTexture(D3D9RenderDevice* device);
    ~D3D9BaseTexture() override;

    static D3D9BaseTexture* create(D3D9RenderDevice* device, const TextureObjectDesc& desc);

    bool init(const TextureObjectDesc& desc);

    PixelFormat getPixelFormat() const override { return requestedFormat; }
    PixelFormat getStoredFormat() const { return storedFormat; }
    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    u32 getDepth() const { return depth; }
    u32 getMipmapCount() const { return mipmapCount; }
    bool isManaged() const { return managed; }
    bool isRenderTarget() const { return renderTarget; }
    bool readImageData(void* destination, u32 face, PixelFormat format) override;
    u32 getImageDataSize(PixelFormat format) const override;

    // Sets the sampler states of unit and the texture on it.
    void bind(u32 unit);
    virtual bool bindRenderTarget(u32 index, u32 face, u32 slice);
    virtual void unbindRenderTarget(u32 index);
    // Level 0 of a face (a new reference), or null.
    virtual IDirect3DSurface9* getSurface(u32 face) { (void)face; return nullptr; }
    IDirect3DBaseTexture9* getD3DTexture() const { return texture; }

    void onDeviceLost() override;
    bool onDeviceReset() override;

    // Texels of one channel each and the channel count of a format, for the mipmap filter.
    static u32 channelCount(PixelFormat format);
    // Builds levels (-1: the full chain) below the top level into destination; false for a
    // format whose channels are not 1, 2 or 4 bytes wide.
    static bool buildMipMaps(i32 levels, u8* destination, const u8* source, PixelFormat format,
                             u32 width, u32 height, u32 depth);

protected:
    virtual bool createD3DTexture() = 0;
    void releaseTexture();
    bool uploadFace(const u8*& source, u32 face, bool dataHasMipmaps);
    bool lockLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out);
    virtual bool lockD3DLevel(u32 face, u32 level, u32 flags, D3DLOCKED_BOX& out) = 0;
    virtual void unlockD3DLevel(u32 face, u32 level) = 0;

    D3D9RenderDevice* const owner;
    IDirect3DDevice9* const device;
    IDirect3DBaseTexture9* texture = nullptr;
    u32 width = 1;
    u32 height = 1;
    u32 depth = 1;
    PixelFormat requestedFormat = PF_UNKNOWN;
    PixelFormat storedFormat = PF_UNKNOWN;
    D3DTEXTUREFILTERTYPE minFilter = D3DTEXF_POINT;
    D3DTEXTUREFILTERTYPE mipFilter = D3DTEXF_NONE;
    D3DTEXTUREFILTERTYPE magFilter = D3DTEXF_POINT;
    D3DTEXTUREADDRESS addressU = D3DTADDRESS_WRAP;
    D3DTEXTUREADDRESS addressV = D3DTADDRESS_WRAP;
    D3DTEXTUREADDRESS addressW = D3DTADDRESS_WRAP;
    u32 borderColor = 0;
    u32 maxAnisotropy = 0;
    bool managed = true;
    bool renderTarget = false;
    u32 mipmapCount = 0;
    u32 usage = 0;
    u32 lockedLevel = 0;
    u32 lockedFace = 0;
};
