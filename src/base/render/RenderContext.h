#pragma once

#include "base/util/Types.h"

class IRenderDevice;

// What drawing code reads of the frame being rendered: the device, the frame number (it
// changes once per rendered frame), the render target's size in pixels and whether the
// frame is drawn for two stereo eyes.
struct RenderContext {
    IRenderDevice* device = nullptr;
    u32 frameNumber = 0;
    u32 targetWidth = 0;
    u32 targetHeight = 0;
    bool stereo = false;
};
