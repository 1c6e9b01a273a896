#pragma once

#include "base/render/CameraState.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"

// The render context of a window of the given size, as the viewport renderer serves it to
// what draws straight onto the window (overlays). The render state is made without a device
// and given it afterwards, so that its debug drawer builds no programs on the device.
class WindowRenderContext {
public:
    WindowRenderContext(IRenderDevice* device, u32 width, u32 height, u32 frame = 1) {
        state.device = device;
        state.frameStamp = frame;
        camera.viewportWidth = width;
        camera.viewportHeight = height;
    }

    RenderState state{nullptr, nullptr};
    CameraState camera{state};
    RenderContext context{camera};
};
