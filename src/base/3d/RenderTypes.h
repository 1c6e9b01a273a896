#pragma once

#include "base/util/Types.h"

// The enumerations shared by every render device and its callers. The numeric values are
// part of the contract: materials, scene files and shader caches store them as numbers.

// Depth test, alpha test and depth-texture comparison.
enum CompareFunction : u32 {
    CompareNever = 0,
    CompareAlways = 1,
    CompareLess = 2,
    CompareLessEqual = 3,
    CompareEqual = 4,
    CompareNotEqual = 5,
    CompareGreaterEqual = 6,
    CompareGreater = 7,
};

// Source and destination factors of setBlendFunc; (BlendOne, BlendZero) means blending off.
enum BlendFactor : u32 {
    BlendOne = 0,
    BlendZero = 1,
    BlendDestColor = 2,
    BlendSrcColor = 3,
    BlendInvDestColor = 4,
    BlendInvSrcColor = 5,
    BlendDestAlpha = 6,
    BlendSrcAlpha = 7,
    BlendInvDestAlpha = 8,
    BlendInvSrcAlpha = 9,
};

enum CullMode : u32 { CullNone = 0, CullBack = 1, CullFront = 2 };

enum FillMode : u32 { FillPoint = 0, FillWireframe = 1, FillSolid = 2 };

enum PrimitiveType : u32 {
    PrimitiveTriangleList = 0,
    PrimitiveTriangleStrip = 1,
    PrimitiveLineList = 2,
    PrimitiveLineStrip = 3,
    PrimitivePointList = 4,
};

enum StereoEye : u32 { StereoMono = 0, StereoLeft = 1, StereoRight = 2 };

// How buffers and textures are locked.
enum LockOption : u32 {
    LockNormal = 0,      // read and write
    LockDiscard = 1,     // the old contents may be thrown away
    LockReadOnly = 2,    // nothing written is uploaded
    LockNoOverwrite = 3, // the caller leaves data in use alone
};

// Bits of the usage word of buffer and texture descriptions.
enum UsageFlags : u32 {
    UsageStatic = 1,
    UsageDynamic = 2,
    UsageWriteOnly = 4,
    UsageDiscardable = 8,
    UsageRenderTarget = 16, // textures only
};

enum TextureType : u32 {
    TextureType1D = 1,
    TextureType2D = 2,
    TextureTypeVolume = 3,
    TextureTypeCube = 4,
};

// Minification, mipmap and magnification filters.
enum TextureFilter : u32 {
    TextureFilterNone = 0,
    TextureFilterPoint = 1,
    TextureFilterLinear = 2,
    TextureFilterAnisotropic = 3,
};

enum TextureWrap : u32 {
    TextureWrapRepeat = 0,
    TextureWrapMirroredRepeat = 1,
    TextureWrapClampToEdge = 2,
    TextureWrapClampToBorder = 3,
};

// Depth buffers of windows and render textures.
enum DepthFormat : u32 {
    DepthFormatDefault = 0, // 24 bits
    DepthFormat16 = 1,
    DepthFormat24 = 2,
    DepthFormat32 = 3,
};

// Bits of a depth buffer by DepthFormat; a value outside the table gives the default 24.
inline u32 getDepthFormatBits(DepthFormat format) {
    constexpr u32 bits[] = {24, 16, 24, 32};
    return format < 4 ? bits[format] : 24;
}

enum GpuVendor : u32 {
    GpuVendorAti = 0,
    GpuVendorNvidia = 1,
    GpuVendorIntel = 2,
    GpuVendorS3 = 3,
    GpuVendorNone = 4, // no graphics processor (the console device)
    GpuVendorOther = 5,
};

// Clear flags of beginRenderWindow and beginRenderTexture.
enum ClearFlags : u32 { ClearColor = 1, ClearDepth = 2 };

// The codes getLastError answers after a failed creation or compile call.
enum RenderError : u32 {
    RenderErrorNone = 0,
    RenderErrorNoColorTexture = 1,
    RenderErrorIncompleteTarget = 2, // framebuffer incomplete, or colour target not bindable
    RenderErrorColorSurface = 3,     // placeholder colour surface not bindable
    RenderErrorDepthAttachment = 4,
    RenderErrorShaderSourceKind = 5, // a source kind the device does not compile
    RenderErrorShaderProfile = 6,    // the device lacks the program profile
    RenderErrorShaderCompile = 7,    // compile, program-load or compiled-format error
    RenderErrorOther = 8,
};
