#pragma once

#include "base/3d/RenderTextureDesc.h"
#include "base/util/Types.h"

class GLRenderDevice;
class GLRenderTexture;
class GLTexture;
class IRenderTarget;

// The OpenGL device's way of rendering into textures.
class GLRenderTargetManager {
public:
    virtual ~GLRenderTargetManager() = default;

    // Learns at start-up which colour and depth combinations can be rendered into.
    virtual void probe(bool verbose, GLRenderDevice* device) = 0;
    // Never null; the result's getError tells whether it can be drawn into.
    virtual GLRenderTexture* createRenderTexture(const RenderTextureDesc& desc,
                                                 GLRenderDevice* device) = 0;
    // Binds a render texture, or the window for any other target.
    virtual void bindRenderTarget(IRenderTarget* target) = 0;
    // Binds a render-target texture for sampling.
    virtual void bindTargetTexture(GLTexture* texture) = 0;
    virtual bool supportsDepthTextures() const = 0;
    // Copies a rectangle of the window into a render texture, scaled when sizes differ.
    virtual void copyRenderTarget(IRenderTarget* source, i32 x, i32 y, i32 width, i32 height,
                                  IRenderTarget* destination, i32 destX, i32 destY, i32 destWidth,
                                  i32 destHeight, GLRenderDevice* device) = 0;
};
