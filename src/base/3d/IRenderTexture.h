#pragma once

#include "base/3d/IRenderTarget.h"

class ITextureObject;

// A texture rendered into. It does not own its colour texture.
class IRenderTexture : public IRenderTarget {
public:
    bool isRenderTexture() const override { return true; }

    // Sets colour attachment index (a depth-format texture becomes the depth attachment);
    // false when index is at or above the device's attachment limit.
    virtual bool attach(u32 index, ITextureObject* texture, u32 face, u32 slice) = 0;
    virtual void detach(u32 index) = 0;
};
