#pragma once

#include "base/util/Types.h"

class IRenderDevice;

// Something a device draws into: the render window or a render texture.
class IRenderTarget {
public:
    virtual ~IRenderTarget() = default;

    virtual bool isRenderTexture() const = 0;
    virtual u32 getWidth() const = 0;
    virtual u32 getHeight() const = 0;
    // Writes the target's pixels as PF_BYTE_RGB24 rows, tightly packed, in the order the
    // device returns them, into destination, which holds getReadbackSize() bytes.
    virtual bool readPixels(void* destination, IRenderDevice* device) = 0;
    virtual u32 getReadbackSize() const = 0;
    // While true, setCullMode swaps the faces culled.
    virtual bool invertsFaceCulling() const = 0;
};
