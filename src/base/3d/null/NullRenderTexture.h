/*
 * Reports the size it was given and accepts attachments and readbacks without acting on them.
 */
#pragma once

#include "base/3d/IRenderTexture.h"

// Placeholder render texture: the size it was described with, no pixels.
class NullRenderTexture : public IRenderTexture {
public:
    NullRenderTexture(u32 width, u32 height) : width(width), height(height) {}

    u32 getWidth() const override { return width; }
    u32 getHeight() const override { return height; }
    // Reports success but leaves the destination untouched, so its contents afterwards are
    // whatever the caller put there.
    bool readPixels(void*, IRenderDevice*) override { return true; }
    u32 getReadbackSize() const override { return 4; }
    bool invertsFaceCulling() const override { return false; }

    bool attach(u32, ITextureObject*, u32, u32) override { return true; }
    void detach(u32) override {}

private:
    const u32 width;
    const u32 height;
};
