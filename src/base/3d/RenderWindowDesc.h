#pragma once

#include "base/3d/RenderTypes.h"
#include "base/image/PixelFormat.h"

#include <string>

enum WindowStyle : u32 {
    WindowStyleBorderless = 0,
    WindowStyleFixed = 1,
    WindowStyleResizable = 2
};

// Input of IRenderDevice::createRenderWindow. A device may write back a fullscreen size it
// had to change.
struct RenderWindowDesc {
    PixelFormat colorFormat = PF_BYTE_RGB24;
    u32 width = 256; // client size in pixels
    u32 height = 256;
    DepthFormat depthFormat = DepthFormatDefault;
    bool hasDepthFormat = true; // depthFormat is to be applied
    u32 colorBits = 32;         // colour bits per pixel in fullscreen mode
    bool fullscreen = true;
    i32 positionX = -1; // -1 leaves the position to the system
    i32 positionY = -1;
    u32 refreshRate = 60; // hertz
    bool vsync = true;
    bool multisample = false;
    u32 sampleCount = 2;
    f32 gammaRed = 1.0f;
    f32 gammaGreen = 1.0f;
    f32 gammaBlue = 1.0f;
    // Two {flag, text} settings that the windows of this system do not read.
    bool unusedFlag1 = false;
    std::string unusedText1;
    bool unusedFlag2 = false;
    std::string unusedText2;
    u32 windowStyle = WindowStyleBorderless;
    std::string caption;
    bool unusedFlag3 = false;
    bool stereo = false; // ask for a quad-buffered stereo window
};
