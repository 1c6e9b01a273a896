#pragma once

#include "base/3d/RenderTypes.h"

class ITextureObject;

// Input of IRenderDevice::createRenderTexture.
struct RenderTextureDesc {
    u32 unused = 0;
    u32 width = 0; // size of the render texture's own surfaces, where a device has them
    u32 height = 0;
    DepthFormat depthFormat = DepthFormatDefault;
    bool hasDepth = false;                  // give the render texture a depth buffer
    ITextureObject* colorTexture = nullptr; // rendered into; stays the caller's
    u32 face = 0;                           // cube face 0 to 5 of a cube-map colour texture
    u32 slice = 0;                          // slice of a volume colour texture
};
