#pragma once

#include "base/3d/RenderTypes.h"
#include "base/3d/opengl/GLFunctions.h"
#include "base/image/PixelFormat.h"

// How a PixelFormat is handed to OpenGL: client format and type of uploads and read-backs,
// the texture's internal format, and the channel count the software mipmaps filter.
struct GLPixelFormat {
    GLenum format;
    GLenum type;
    GLenum internalFormat;
    u32 channels;
};

const GLPixelFormat& getGLPixelFormat(PixelFormat format);

// GL_TEXTURE_1D, GL_TEXTURE_3D, GL_TEXTURE_CUBE_MAP, or GL_TEXTURE_2D for any other type.
GLenum getGLTextureTarget(TextureType type);

// The minification filter of a (minFilter, mipFilter) pair; GL_NEAREST for values outside
// the tables.
GLenum getGLMinFilter(TextureFilter minFilter, TextureFilter mipFilter);
// The magnification filter, or 0 for a value that leaves OpenGL's own.
GLenum getGLMagFilter(TextureFilter magFilter);
GLenum getGLWrap(TextureWrap wrap);
