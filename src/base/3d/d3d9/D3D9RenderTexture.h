#pragma once

#include "base/3d/IRenderTexture.h"
#include "base/3d/RenderTextureDesc.h"
#include "base/3d/d3d9/ID3D9DeviceLostListener.h"
#include "platform/d3d9/D3D9Api.h"

class D3D9BaseTexture;
class D3D9RenderDevice;

// A Direct3D 9 render texture: up to four colour attachments and a depth-stencil surface
// of its own or a depth texture's level 0. A depth-only render texture draws its colour
// into a placeholder surface. Construction failures leave an error code (RenderError).
class D3D9RenderTexture : public IRenderTexture, public ID3D9DeviceLostListener {
public:
    static constexpr u32 MaxAttachments = 4;

    D3D9RenderTexture(const RenderTextureDesc& desc, D3D9RenderDevice* device);
    ~D3D9RenderTexture() override;

    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    bool readPixels(void* destination, IRenderDevice* device) override;
    u32 getReadbackSize() const override;
    bool invertsFaceCulling() const override { return true; }
    bool attach(u32 index, ITextureObject* texture, u32 face, u32 slice) override;
    void detach(u32 index) override;

    // Binds the depth-stencil surface and every usable attachment; failures set the error.
    void bindSurfaces();
    u32 getError() const { return error; }
    // The texture of an attachment (null when empty), for copies into it.
    D3D9BaseTexture* getAttachment(u32 index) const;

    void onDeviceLost() override;
    bool onDeviceReset() override;

private:
    struct Attachment {
        D3D9BaseTexture* texture = nullptr;
        u32 face = 0;
        u32 slice = 0;
    };

    bool createDepthSurface();
    bool createPlaceholderColorSurface();
    void takeDepthTexture(D3D9BaseTexture* texture);
    void releaseSurfaces();

    D3D9RenderDevice* const owner;
    IDirect3DDevice9* const device;
    IDirect3DSurface9* depthSurface = nullptr;
    IDirect3DSurface9* placeholderSurface = nullptr;
    D3D9BaseTexture* depthTexture = nullptr;
    u32 error = 0;
    u32 width;
    u32 height;
    D3DFORMAT depthFormat = D3DFMT_UNKNOWN;
    D3DFORMAT colorFormat = D3DFMT_UNKNOWN;
    u32 depthStartIndex = 0;
    Attachment attachments[MaxAttachments];
    u32 usableAttachments = 0;
    bool ownsDepth = true;
};
