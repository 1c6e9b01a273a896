#pragma once

#include "base/util/Types.h"

enum RenderDeviceType : u32 {
    RenderDeviceOpenGL = 0, // OpenGL on an SDL window
    RenderDeviceDirect3D9 = 1,
    RenderDeviceConsole = 3, // the dedicated server's text console (and any other value)
};
