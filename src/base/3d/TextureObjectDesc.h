#pragma once

#include "base/3d/RenderTypes.h"
#include "base/image/PixelFormat.h"

// Input of IRenderDevice::createTexture. The device copies what it keeps.
struct TextureObjectDesc {
    // Pixel data for all faces and levels (for each face, level 0 then, with hasMipmaps,
    // every smaller level), or none for an empty texture.
    const void* data = nullptr;
    bool hasMipmaps = false;
    // Levels below level 0; -1 asks for the full chain (see resolveMipmapCount).
    i32 mipmapCount = -1;
    u32 width = 512; // 0 is taken as 1, likewise height and depth
    u32 height = 512;
    u32 depth = 1; // volume textures only
    TextureType type = TextureType2D;
    PixelFormat format = PF_BYTE_RGB24;
    u32 usage = UsageStatic | UsageWriteOnly; // UsageRenderTarget makes a render-target texture
    TextureFilter minFilter = TextureFilterLinear;
    TextureFilter mipFilter = TextureFilterPoint;
    TextureFilter magFilter = TextureFilterLinear;
    TextureWrap wrapU = TextureWrapRepeat;
    TextureWrap wrapV = TextureWrapRepeat;
    TextureWrap wrapW = TextureWrapRepeat;
    f32 borderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // red, green, blue, alpha
    u32 maxAnisotropy = 2;
};

// The description as a device keeps it: width, height and depth of 0 taken as 1 and the
// mipmap count resolved to a number of levels below level 0.
TextureObjectDesc normalizeTextureDesc(const TextureObjectDesc& desc);

// Levels below level 0 of a texture with these (non-zero) sides. A negative count asks for
// the full chain: the smallest of width and height (and of depth when it is 2 or more) is
// halved while it is above 4 (512 gives 7; a 4 x 4 texture has none). A larger count than
// the levels down to 1 x 1 x 1 can hold is cut to that many.
u32 resolveMipmapCount(i32 mipmapCount, u32 width, u32 height, u32 depth);

// Faces of a texture type: 6 for cube maps, else 1.
u32 getTextureFaceCount(TextureType type);

// Bytes of every level of every face of a normalised description, in 64 bits so that no
// description can wrap it.
u64 computeTextureMemorySize(const TextureObjectDesc& normalized);

// Side of mipmap level `level` of a texture side: halved per level, at least 1.
inline u32 getMipmapSide(u32 side, u32 level) {
    const u32 halved = level < 32 ? side >> level : 0;
    return halved > 0 ? halved : 1;
}
