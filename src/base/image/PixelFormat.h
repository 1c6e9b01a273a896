#pragma once

#include "base/util/Types.h"

// The pixel layout of every texture, render target and decoded image.
enum PixelFormat : u32 {
    PF_UNKNOWN = 0,
    PF_L8,
    PF_A8,
    PF_L16,
    PF_BYTE_LA16,
    PF_BYTE_RGB24,
    PF_BYTE_BGR24,
    PF_BYTE_RGBA32,
    PF_BYTE_BGRA32,
    PF_DXT1,
    PF_DXT1_A,
    PF_DXT3,
    PF_DXT5,
    PF_FLOAT_R16,
    PF_FLOAT_RGB48,
    PF_FLOAT_RGBA64,
    PF_FLOAT_R32,
    PF_FLOAT_RGB96,
    PF_FLOAT_RGBA128,
    PF_SHORT_RGBA64,
    PF_DEPTH16,
    PF_DEPTH24,
    PF_DEPTH32,
    PF_A1R5G5B5,
    PF_COUNT
};

enum PixelFormatFlags : u32 {
    PFF_HASALPHA = 0x01,
    PFF_COMPRESSED = 0x02,
    PFF_FLOAT = 0x04,
    PFF_SHORT = 0x08,
    PFF_LUMINANCE = 0x10,
    PFF_DEPTH = 0x20,
    PFF_NATIVEENDIAN = 0x40, // packed: the shifts and masks describe the channels
};

// One row of the format table. Channel arrays are in the order red, green, blue, alpha; for
// the three- and four-byte formats the shifts and masks read a pixel's bytes as one
// big-endian number, PF_A1R5G5B5 as one little-endian 16-bit word.
struct PixelFormatDescription {
    const char* name;
    u32 bytesPerPixel; // 0 for block-compressed formats
    u32 flags;         // PixelFormatFlags
    u32 bits[4];
    u32 shifts[4];
    u32 masks[4];
};

extern const PixelFormatDescription pixelFormatDescriptions[PF_COUNT];

class PixelFormatUtil {
public:
    static const PixelFormatDescription& getDescription(PixelFormat format);
    static bool isCompressed(PixelFormat format);

    // Bytes of a width x height x depth image (depth is ignored for compressed formats);
    // 0 and an error report for a compressed format that is not DXT.
    static u32 getMemorySize(PixelFormat format, u32 width, u32 height, u32 depth);
    // The same in 64 bits, saturating at the largest u64, without the report (0 for an
    // unsizable format), for callers that size buffers from untrusted headers.
    static u64 getMemorySize64(PixelFormat format, u32 width, u32 height, u32 depth);

    // Copies (equal formats) or converts a width x height x depth image. A pitch of 0 means
    // packed rows. Unsupported conversions write nothing and are only logged.
    static void convertPixelFormat(const u8* source, PixelFormat sourceFormat, u32 sourcePitch,
                                   u8* destination, PixelFormat destinationFormat,
                                   u32 destinationPitch, u32 width, u32 height, u32 depth);
};

// Sum of width x height x depth over levels mipmap levels starting at firstLevel, times
// multiplier.
u32 getMipChainTexelCount(u32 firstLevel, u32 width, u32 height, u32 depth, u32 levels,
                          u32 multiplier);

// Box-filters one level into destination (half size in every dimension above 1).
void downsampleBoxFilter(const u8* source, u32 width, u32 height, u32 depth, u8* destination,
                         u32 channels);
void downsampleBoxFilter(const u16* source, u32 width, u32 height, u32 depth, u16* destination,
                         u32 channels);
void downsampleBoxFilter(const u32* source, u32 width, u32 height, u32 depth, u32* destination,
                         u32 channels);

// Writes levels 1 to levels of each face, face after face, each from the level before it.
// The source holds the top levels of the faces one after another.
void generateMipMaps(u32 faces, u8* destination, const u8* source, u32 width, u32 height, u32 depth,
                     u32 channels, u32 levels);
void generateMipMaps(u32 faces, u16* destination, const u16* source, u32 width, u32 height,
                     u32 depth, u32 channels, u32 levels);
void generateMipMaps(u32* destination, const u32* source, u32 width, u32 height, u32 depth,
                     u32 channels, u32 levels);

// Reverses the row order of an image in place; layout is an ImageLayout code, and DXT data
// (layouts 7 to 9) is flipped block row by block row with each block's rows reversed.
void flipImageVertically(u32 layout, u32 width, u8* data, u32 dataSize, u32 height, u32 depth);
