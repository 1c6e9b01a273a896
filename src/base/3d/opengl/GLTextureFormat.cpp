/*
 * Translates pixel formats, texture types, filters and wrap modes into OpenGL's constants.
 * Formats, filters and wraps are looked up by enum value, so table rows have to stay in the order
 * of their enums; a format added without its row in the same place would give uploads another
 * format's layout. Values past the end of a table get a fallback instead of a lookup.
 */
#include "base/3d/opengl/GLTextureFormat.h"

namespace {

// clang-format off
const GLPixelFormat glPixelFormats[PF_COUNT] = {
    {0, 0, GL_RGBA8, 0},
    {GL_LUMINANCE, GL_UNSIGNED_BYTE, GL_LUMINANCE8, 1},
    {GL_ALPHA, GL_UNSIGNED_BYTE, GL_ALPHA8, 1},
    {GL_LUMINANCE, GL_UNSIGNED_SHORT, GL_LUMINANCE16, 1},
    {GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, GL_LUMINANCE8_ALPHA8, 2},
    {GL_RGB, GL_UNSIGNED_BYTE, GL_RGB8, 3},
    {GL_BGR, GL_UNSIGNED_BYTE, GL_RGB8, 3},
    {GL_RGBA, GL_UNSIGNED_BYTE, GL_RGBA8, 4},
    {GL_BGRA, GL_UNSIGNED_BYTE, GL_RGBA8, 4},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 3},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 4},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 4},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, GL_UNSIGNED_BYTE, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 4},
    {GL_LUMINANCE, GL_HALF_FLOAT_ARB, GL_LUMINANCE16F_ARB, 1},
    {GL_RGB, GL_HALF_FLOAT_ARB, GL_RGB16F_ARB, 3},
    {GL_RGBA, GL_HALF_FLOAT_ARB, GL_RGBA16F_ARB, 4},
    {GL_LUMINANCE, GL_FLOAT, GL_LUMINANCE32F_ARB, 1},
    {GL_RGB, GL_FLOAT, GL_RGB32F_ARB, 3},
    {GL_RGBA, GL_FLOAT, GL_RGBA32F_ARB, 4},
    {GL_RGBA, GL_UNSIGNED_SHORT, GL_RGBA16, 4},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, GL_DEPTH_COMPONENT16, 1},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT24, 1},
    {GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, GL_DEPTH_COMPONENT32, 1},
    {GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, GL_RGB5_A1, 4},
};
// clang-format on

} // namespace

const GLPixelFormat& getGLPixelFormat(PixelFormat format) {
    // Out-of-range formats share the PF_UNKNOWN row, so callers get a valid reference and need no
    // null test.
    return glPixelFormats[format < PF_COUNT ? format : PF_UNKNOWN];
}

GLenum getGLTextureTarget(TextureType type) {
    switch (type) {
    case TextureType1D:
        return GL_TEXTURE_1D;
    case TextureTypeVolume:
        return GL_TEXTURE_3D;
    case TextureTypeCube:
        return GL_TEXTURE_CUBE_MAP;
    default:
        return GL_TEXTURE_2D;
    }
}

GLenum getGLMinFilter(TextureFilter minFilter, TextureFilter mipFilter) {
    // Both tables are indexed by mipFilter: entry 0 samples level 0 alone, entry 1 takes the
    // nearest level, and entries 2 and 3 blend two levels.
    constexpr GLenum nearest[] = {GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST_MIPMAP_LINEAR,
                                  GL_NEAREST_MIPMAP_LINEAR};
    constexpr GLenum linear[] = {GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR_MIPMAP_LINEAR,
                                 GL_LINEAR_MIPMAP_LINEAR};
    if (minFilter > TextureFilterAnisotropic || mipFilter > TextureFilterAnisotropic)
        return GL_NEAREST;
    // A minFilter above TextureFilterPoint with mipFilter 1 gives GL_LINEAR_MIPMAP_NEAREST, smooth
    // within a level but with a hard step between levels.
    return minFilter <= TextureFilterPoint ? nearest[mipFilter] : linear[mipFilter];
}

GLenum getGLMagFilter(TextureFilter magFilter) {
    if (magFilter <= TextureFilterPoint) return GL_NEAREST;
    // Anisotropic filtering is linear here; its strength is a separate parameter that the
    // GLTexture constructor sets.
    if (magFilter <= TextureFilterAnisotropic) return GL_LINEAR;
    return 0;
}

GLenum getGLWrap(TextureWrap wrap) {
    constexpr GLenum wraps[] = {GL_REPEAT, GL_MIRRORED_REPEAT, GL_CLAMP_TO_EDGE,
                                GL_CLAMP_TO_BORDER};
    // GL_REPEAT is also OpenGL's own default for these targets.
    return wrap <= TextureWrapClampToBorder ? wraps[wrap] : GL_REPEAT;
}
