#pragma once

#include "base/3d/RenderTypes.h"
#include "base/image/PixelFormat.h"
#include "platform/d3d9/D3D9Api.h"

// The tables that turn the engine's codes into Direct3D 9 values. Invalid codes are
// reported and replaced by a fallback.
class D3D9RenderDeviceUtil {
public:
    static D3DCMPFUNC toCompareFunction(u32 code);
    static D3DBLEND toBlend(u32 code);
    static D3DFILLMODE toFillMode(u32 code);
    // Codes 1 and 2 cull clockwise and counter-clockwise faces, swapped when inverted.
    static D3DCULL toCullMode(u32 code, bool inverted);
    // The primitive type and the number of primitives that count indices or vertices make.
    static D3DPRIMITIVETYPE toPrimitive(u32 code, u32 count, u32& primitiveCount);
    static D3DFORMAT toD3DFormat(PixelFormat format);
    static D3DTEXTUREFILTERTYPE toFilter(u32 code);
    static D3DTEXTUREFILTERTYPE toMipFilter(u32 code);
    static D3DTEXTUREADDRESS toAddress(u32 code);
    static u32 toLockFlags(u32 lockOption);
    // Four floats in 0..1 as Direct3D ARGB, each channel scaled by 255 and truncated.
    static u32 packColor(const f32* rgba);

    // A depth-stencil format that goes with renderTargetFormat on the display format,
    // searched from startIndex (0 D24X8, 1 D16, 2 D24X8, 3 D32); without render-target
    // usage the render-target format itself; 0 when none does.
    static D3DFORMAT chooseDepthStencilFormat(IDirect3D9* direct3D, u32 startIndex,
                                              D3DFORMAT displayFormat,
                                              D3DFORMAT renderTargetFormat, u32 usage);
};
