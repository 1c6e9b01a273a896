#pragma once

#include "base/image/PixelFormat.h"
#include "base/util/Types.h"

class IRenderDevice;

// The pixel format of shadow maps on a device: the first of PF_DEPTH16, PF_DEPTH24 (tried
// before PF_DEPTH16 when the GPU profile is at least 2, high), PF_DEPTH32, PF_SHORT_RGBA64
// and PF_FLOAT_RGBA64 that the device can render into; PF_UNKNOWN when it can use none.
PixelFormat chooseShadowMapFormat(IRenderDevice& device, u32 gpuProfile);

// Whether shaders compare shadow depths in code (a colour shadow-map format) rather than
// with the hardware's depth comparison.
bool usesColorShadowMaps(IRenderDevice& device, u32 gpuProfile);
