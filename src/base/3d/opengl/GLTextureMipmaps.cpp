/*
 * Builds smaller mipmap levels in software. canGenerateMipMaps decides from the bytes per channel
 * whether a filter fits, and generateTextureMipMaps relies on that answer when it picks the float,
 * 16-bit or 8-bit filter, so it has to be asked first. The float levels are each made from the one
 * before and written end to end, the order in which GLTexture::upload reads them.
 */
#include "base/3d/opengl/GLTextureMipmaps.h"

#include "base/3d/opengl/GLTextureFormat.h"

#include <algorithm>

namespace {

void floatBoxFilter(const f32* source, u32 width, u32 height, u32 depth, f32* destination,
                    u32 channels) {
    const u64 rowLength = u64{width} * channels;
    const u64 sliceLength = rowLength * height;
    // A side of 1 has no second texel, so its step is 0 and the same texel is added twice. The
    // fixed factor then still gives an average: a 2 x 1 image yields (a + b + a + b) * 0.25.
    const u64 dx = width >= 2 ? channels : 0;
    const u64 dy = height >= 2 ? rowLength : 0;
    const bool volume = depth >= 2;
    // Odd sides round down: a width of 5 gives 2 texels, and the fifth column is not read.
    const u32 outWidth = std::max<u32>(1, width / 2);
    const u32 outHeight = std::max<u32>(1, height / 2);
    const u32 outDepth = volume ? depth / 2 : 1;
    for (u32 z = 0; z < outDepth; ++z)
        for (u32 y = 0; y < outHeight; ++y)
            for (u32 x = 0; x < outWidth; ++x) {
                const f32* s =
                    source + 2 * z * sliceLength + 2 * y * rowLength + u64{2} * x * channels;
                for (u32 c = 0; c < channels; ++c, ++s) {
                    const f32 slice = s[0] + s[dx] + s[dy] + s[dx + dy];
                    *destination++ = volume ? (slice + s[sliceLength] + s[sliceLength + dx] +
                                               s[sliceLength + dy] + s[sliceLength + dx + dy]) *
                                                  0.125f
                                            : slice * 0.25f;
                }
            }
}

u32 bytesPerChannel(PixelFormat format) {
    const u32 channels = getGLPixelFormat(format).channels;
    const u32 bytes = PixelFormatUtil::getDescription(format).bytesPerPixel;
    // Packed pixels do not divide evenly, such as four channels in 2 bytes, and give 0, which
    // canGenerateMipMaps refuses.
    return channels != 0 && bytes % channels == 0 ? bytes / channels : 0;
}

} // namespace

void generateFloatMipMaps(u32 faces, f32* destination, const f32* source, u32 width, u32 height,
                          u32 depth, u32 channels, u32 levels) {
    for (u32 face = 0; face < faces; ++face) {
        u32 w = width, h = height, d = depth;
        const f32* previous = source + u64{face} * w * h * d * channels;
        for (u32 level = 0; level < levels; ++level) {
            floatBoxFilter(previous, w, h, d, destination, channels);
            // The filter moves its own copy of the pointer, so destination still marks the start
            // of the level just written. It moves on only after the sides are halved to that
            // level's size.
            previous = destination;
            w = std::max<u32>(1, w / 2);
            h = std::max<u32>(1, h / 2);
            d = std::max<u32>(1, d / 2);
            destination += u64{w} * h * d * channels;
        }
    }
}

bool canGenerateMipMaps(PixelFormat format) {
    const u32 flags = PixelFormatUtil::getDescription(format).flags;
    if (flags & PFF_COMPRESSED) return false;
    const u32 bytes = bytesPerChannel(format);
    // Half floats have 2 bytes per channel and are turned away here, before the integer test below
    // could accept them.
    if (flags & PFF_FLOAT) return bytes == 4;
    // 16-bit depth is an ordinary 16-bit channel; 24- and 32-bit depth get no filter.
    return bytes == 1 || bytes == 2;
}

void generateTextureMipMaps(PixelFormat format, u32 faces, u8* destination, const u8* source,
                            u32 width, u32 height, u32 depth, u32 levels) {
    const u32 channels = getGLPixelFormat(format).channels;
    if (PixelFormatUtil::getDescription(format).flags & PFF_FLOAT)
        generateFloatMipMaps(faces, reinterpret_cast<f32*>(destination),
                             reinterpret_cast<const f32*>(source), width, height, depth, channels,
                             levels);
    else if (bytesPerChannel(format) == 2)
        generateMipMaps(faces, reinterpret_cast<u16*>(destination),
                        reinterpret_cast<const u16*>(source), width, height, depth, channels,
                        levels);
    else
        generateMipMaps(faces, destination, source, width, height, depth, channels, levels);
}
