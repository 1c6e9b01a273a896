#pragma once

#include "base/3d/IRenderTexture.h"

// A render texture of the OpenGL device.
class GLRenderTexture : public IRenderTexture {
public:
    // Binds the render texture's framebuffer and brings its attachments up to date.
    virtual void bind() = 0;
    // 0 when the render texture can be drawn into, else the device's error code.
    virtual u32 getError() const = 0;
};
