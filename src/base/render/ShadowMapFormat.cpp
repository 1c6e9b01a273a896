/*
 * Picks the shadow-map format by asking the device about each candidate in order of preference,
 * and derives from that choice whether shaders compare depths themselves.
 */
#include "base/render/ShadowMapFormat.h"

#include "base/3d/IRenderDevice.h"

PixelFormat chooseShadowMapFormat(IRenderDevice& device, u32 gpuProfile) {
    const bool high = gpuProfile >= 2;
    const PixelFormat candidates[] = {high ? PF_DEPTH24 : PF_DEPTH16,
                                      high ? PF_DEPTH16 : PF_DEPTH24, PF_DEPTH32, PF_SHORT_RGBA64,
                                      PF_FLOAT_RGBA64};
    for (const PixelFormat format : candidates) {
        // The depth flag comes from the format's description, so one loop can ask about depth and
        // colour candidates alike.
        const bool depth = (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) != 0;
        if (device.isFormatSupported(format, !depth, DepthFormatDefault)) return format;
    }
    return PF_UNKNOWN;
}

bool usesColorShadowMaps(IRenderDevice& device, u32 gpuProfile) {
    const PixelFormat format = chooseShadowMapFormat(device, gpuProfile);
    return (PixelFormatUtil::getDescription(format).flags & PFF_DEPTH) == 0;
}
