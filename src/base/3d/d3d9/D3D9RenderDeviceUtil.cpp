/*
 * Converts the engine's numeric codes and colours into Direct3D 9 values and picks a depth-stencil
 * format that works with a render target. Most converters index a static table with the code, so
 * the order of the entries is the mapping and must follow the engine's enums. The shared lookUp
 * guards the range, logs a bad code and returns a fallback, so a wrong code does not stop the
 * caller. The functions keep no state between calls.
 */
#include "base/3d/d3d9/D3D9RenderDeviceUtil.h"

#include "base/core/Log.h"

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9RenderDeviceUtil";

// The table size N is deduced, so adding an entry widens the accepted range by itself. Codes are
// unsigned, which makes one comparison enough. The line comes from the caller so that the log
// names the converter that got the bad code.
template <typename T, size_t N>
T lookUp(const T (&table)[N], u32 code, T fallback, const char* message, i32 line) {
    if (code < N) return table[code];
    logErrorAt(message, errorSource, line);
    return fallback;
}

// Expects 0..1: 0.5 gives 127.5, cut to 127. The mask stops a channel from spilling into its
// neighbour but does not clamp, so 1.01 becomes 257 and then 1.
u32 channel(f32 value) {
    return static_cast<u32>(value * 255.0f) & 0xFF;
}

} // namespace

D3DCMPFUNC D3D9RenderDeviceUtil::toCompareFunction(u32 code) {
    static const D3DCMPFUNC table[] = {D3DCMP_NEVER,    D3DCMP_ALWAYS,       D3DCMP_LESS,
                                       D3DCMP_LESSEQUAL, D3DCMP_EQUAL,       D3DCMP_NOTEQUAL,
                                       D3DCMP_GREATEREQUAL, D3DCMP_GREATER};
    return lookUp(table, code, D3DCMP_ALWAYS, "Invalid depthFunc", __LINE__);
}

D3DBLEND D3D9RenderDeviceUtil::toBlend(u32 code) {
    static const D3DBLEND table[] = {D3DBLEND_ONE,         D3DBLEND_ZERO,
                                     D3DBLEND_DESTCOLOR,   D3DBLEND_SRCCOLOR,
                                     D3DBLEND_INVDESTCOLOR, D3DBLEND_INVSRCCOLOR,
                                     D3DBLEND_DESTALPHA,   D3DBLEND_SRCALPHA,
                                     D3DBLEND_INVDESTALPHA, D3DBLEND_INVSRCALPHA};
    return lookUp(table, code, D3DBLEND_ONE, "Invalid blend factor", __LINE__);
}

D3DFILLMODE D3D9RenderDeviceUtil::toFillMode(u32 code) {
    static const D3DFILLMODE table[] = {D3DFILL_POINT, D3DFILL_WIREFRAME, D3DFILL_SOLID};
    return lookUp(table, code, D3DFILL_SOLID, "Invalid fill type", __LINE__);
}

D3DCULL D3D9RenderDeviceUtil::toCullMode(u32 code, bool inverted) {
    static const D3DCULL table[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
    const D3DCULL cull = lookUp(table, code, D3DCULL_NONE, "Invalid culling mode", __LINE__);
    // D3DCULL_NONE has no direction to swap, so it passes through unchanged, as does the fallback
    // for an invalid code.
    if (!inverted || cull == D3DCULL_NONE) return cull;
    return cull == D3DCULL_CW ? D3DCULL_CCW : D3DCULL_CW;
}

D3DPRIMITIVETYPE D3D9RenderDeviceUtil::toPrimitive(u32 code, u32 count, u32& primitiveCount) {
    switch (code) {
    case PrimitiveTriangleList:
        // Integer division drops an incomplete triangle: 7 indices make 2 triangles and the last
        // index is ignored.
        primitiveCount = count / 3;
        return D3DPT_TRIANGLELIST;
    case PrimitiveTriangleStrip:
        // A strip of 5 makes 3 triangles. The guard is needed because count is unsigned: 1 - 2
        // would wrap to 4294967295 instead of giving 0.
        primitiveCount = count >= 2 ? count - 2 : 0;
        return D3DPT_TRIANGLESTRIP;
    case PrimitiveLineList:
        primitiveCount = count / 2;
        return D3DPT_LINELIST;
    case PrimitiveLineStrip:
        primitiveCount = count >= 1 ? count - 1 : 0;
        return D3DPT_LINESTRIP;
    case PrimitivePointList:
        primitiveCount = count;
        return D3DPT_POINTLIST;
    default:
        logErrorAt("Invalid primitive type", errorSource, __LINE__);
        // Direct3D still needs a valid type, so the zero count is what tells the caller that there
        // is nothing to draw.
        primitiveCount = 0;
        return D3DPT_TRIANGLELIST;
    }
}

D3DFORMAT D3D9RenderDeviceUtil::toD3DFormat(PixelFormat format) {
    // Indexed by PixelFormat, whose order it must follow. Several engine formats share one
    // Direct3D format, so the mapping cannot be reversed. Entries without a counterpart and codes
    // out of range both give D3DFMT_UNKNOWN, without a log entry.
    static const D3DFORMAT table[PF_COUNT] = {
        D3DFMT_UNKNOWN,       D3DFMT_L8,            D3DFMT_A8,            D3DFMT_L16,
        D3DFMT_A8L8,          D3DFMT_UNKNOWN,       D3DFMT_X8R8G8B8,      D3DFMT_UNKNOWN,
        D3DFMT_A8R8G8B8,      D3DFMT_DXT1,          D3DFMT_DXT1,          D3DFMT_DXT3,
        D3DFMT_DXT5,          D3DFMT_R16F,          D3DFMT_A16B16G16R16F, D3DFMT_A16B16G16R16F,
        D3DFMT_R32F,          D3DFMT_A32B32G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16,
        D3DFMT_D16,           D3DFMT_D24X8,         D3DFMT_D32,           D3DFMT_A1R5G5B5};
    return format < PF_COUNT ? table[format] : D3DFMT_UNKNOWN;
}

D3DTEXTUREFILTERTYPE D3D9RenderDeviceUtil::toFilter(u32 code) {
    static const D3DTEXTUREFILTERTYPE table[] = {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_LINEAR,
                                                 D3DTEXF_ANISOTROPIC};
    return lookUp(table, code, D3DTEXF_NONE, "D3D9Texture:getFilterType: Invalid Filter Type",
                  __LINE__);
}

D3DTEXTUREFILTERTYPE D3D9RenderDeviceUtil::toMipFilter(u32 code) {
    // Differs from toFilter in code 0: D3DTEXF_NONE as a mip filter turns mipmapping off, while
    // toFilter gives point sampling.
    static const D3DTEXTUREFILTERTYPE table[] = {D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_LINEAR,
                                                 D3DTEXF_ANISOTROPIC};
    return lookUp(table, code, D3DTEXF_NONE, "D3D9Texture:getFilterType: Invalid Filter Type",
                  __LINE__);
}

D3DTEXTUREADDRESS D3D9RenderDeviceUtil::toAddress(u32 code) {
    static const D3DTEXTUREADDRESS table[] = {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR,
                                              D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER};
    return lookUp(table, code, D3DTADDRESS_WRAP, "Invalid texture address mode", __LINE__);
}

u32 D3D9RenderDeviceUtil::toLockFlags(u32 lockOption) {
    static const u32 table[] = {0, D3DLOCK_DISCARD, D3DLOCK_READONLY, D3DLOCK_NOOVERWRITE};
    // An unknown option is not logged and falls back to 0, a plain lock with no hints.
    return lockOption < 4 ? table[lockOption] : 0;
}

u32 D3D9RenderDeviceUtil::packColor(const f32* rgba) {
    // Opaque red 1, green 0.5, blue 0 packs to 0xFFFF7F00: alpha in the top byte, then red, green
    // and blue.
    return channel(rgba[3]) << 24 | channel(rgba[0]) << 16 | channel(rgba[1]) << 8 |
           channel(rgba[2]);
}

D3DFORMAT D3D9RenderDeviceUtil::chooseDepthStencilFormat(IDirect3D9* direct3D, u32 startIndex,
                                                         D3DFORMAT displayFormat,
                                                         D3DFORMAT renderTargetFormat, u32 usage) {
    // The colour format has to be usable by itself before a depth match makes sense.
    if (FAILED(direct3D->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, displayFormat,
                                           usage, D3DRTYPE_SURFACE, renderTargetFormat)))
        return D3DFMT_UNKNOWN;
    if ((usage & D3DUSAGE_RENDERTARGET) == 0) return renderTargetFormat;
    static const D3DFORMAT candidates[] = {D3DFMT_D24X8, D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D32};
    // The search runs forward without wrapping. From 1 it tries D16, then D24X8, then D32; from 3
    // it tries D32 alone, and a start of 4 or more finds nothing.
    for (u32 index = startIndex; index < 4; ++index)
        if (!FAILED(direct3D->CheckDepthStencilMatch(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL,
                                                     displayFormat, renderTargetFormat,
                                                     candidates[index])))
            return candidates[index];
    return D3DFMT_UNKNOWN;
}
