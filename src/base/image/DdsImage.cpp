/*
 * Reads a DDS file into a RawImage, reusing the file's buffer for the pixels. The header is
 * checked first, its pixel format is mapped to a channel count and layout, and the sizes of the
 * skipped and kept mipmap levels are compared with the bytes present. Only then are the kept
 * levels of each face moved to the front of the buffer, flipped where needed, and handed to the
 * image. The image's fields are written last, so a failed read leaves them as they were.
 */
#include "base/image/DdsImage.h"

#include "base/core/Log.h"
#include "base/image/ImageBytes.h"
#include "base/image/PixelFormat.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// Four bytes of magic and the 124-byte header. Offsets passed to readU32 count from the start of
// the file, magic included.
constexpr u32 headerSize = 128;

constexpr u32 ddpfAlphaPixels = 0x1;
constexpr u32 ddpfFourCC = 0x4;
constexpr u32 ddpfRgb = 0x40;
constexpr u32 capsComplex = 0x8;
constexpr u32 capsMipMap = 0x400000;
constexpr u32 caps2CubeMap = 0x200;

// Assembles the value byte by byte, so neither the host's byte order nor alignment matters.
// Widening to u32 first keeps the shift by 24 out of the sign bit of an int.
u32 readU32(const u8* bytes, u32 offset) {
    return u32{bytes[offset]} | u32{bytes[offset + 1]} << 8 | u32{bytes[offset + 2]} << 16 |
           u32{bytes[offset + 3]} << 24;
}

// An absent mask counts as the highest position. Red mask 0xFF and blue mask 0xFF0000 give 0 and
// 16, so red comes first.
u32 lowestBit(u32 mask) {
    return mask == 0 ? 31 : static_cast<u32>(std::countr_zero(mask));
}

// Writes the opening quote only; each text passed in must start with the closing one.
void logFormatError(const char* name, const char* text) {
    Log::getInstance().writeText("'").writeText(name).writeText(text);
}

struct DdsFormat {
    u32 channels = 0;
    u32 layout = 0;
};

// The channel count and layout of the header's pixel format; 0 channels (after logging why)
// when the engine cannot use it.
DdsFormat readPixelFormat(const char* name, const u8* header) {
    const u32 flags = readU32(header, 80);
    const u32 bitCount = readU32(header, 88);
    const bool redFirst = lowestBit(readU32(header, 92)) < lowestBit(readU32(header, 100));

    if (flags & ddpfFourCC) {
        const u8* const fourCC = header + 84;
        // DXT1 blocks may carry one bit of alpha; the alpha-pixels flag says they do.
        if (std::memcmp(fourCC, "DXT1", 4) == 0)
            return {flags & ddpfAlphaPixels ? 4u : 3u, ImageLayoutDxt1};
        if (std::memcmp(fourCC, "DXT3", 4) == 0) return {4, ImageLayoutDxt3};
        if (std::memcmp(fourCC, "DXT5", 4) == 0) return {4, ImageLayoutDxt5};
        logFormatError(name,
                       "' has an invalid dxt format, only DXT1, DXT3 and DXT5 are support.\n");
        return {};
    }
    // Tested before plain RGB, whose check would also match files with alpha and lose their fourth
    // channel.
    if ((flags & ddpfRgb) && (flags & ddpfAlphaPixels)) {
        const int alphaBits = std::popcount(readU32(header, 104));
        if (bitCount == 32 && alphaBits == 8)
            return {4, redFirst ? u32{ImageLayoutRgba} : u32{ImageLayoutBgra}};
        logFormatError(name, bitCount == 32   ? "' has unsupported pixel format DDS_A2R10G10B10\n"
                             : bitCount != 16 ? "' has unsupported pixel format (unknown format)\n"
                             : alphaBits == 1 ? "' has unsupported pixel format DDS_A1R5G5B5\n"
                                              : "' has unsupported pixel format DDS_A4R4G4B4\n");
        return {};
    }
    if (flags & ddpfRgb) {
        if (bitCount == 24) return {3, redFirst ? u32{ImageLayoutRgb} : u32{ImageLayoutBgr}};
        logFormatError(name, bitCount == 32 ? "' has unsupported pixel format DDS_X8R8G8B8\n"
                             : bitCount == 16
                                 ? "' has unsupported pixel format DDS_R5G6B5\n"
                                 : "' has unsupported pixel format (Unknow RGB format)\n");
        return {};
    }
    // Reached only without the RGB flag: 16 bits with alpha are taken as one grey and one alpha
    // byte.
    if ((flags & ddpfAlphaPixels) && bitCount == 16) return {2, ImageLayoutGreyAlpha};
    logFormatError(name, "' has unsupported pixel format (unknown format)\n");
    return {};
}

PixelFormat sizeFormat(const DdsFormat& format) {
    switch (format.layout) {
    case ImageLayoutGrey:
        return PF_L8;
    case ImageLayoutGreyAlpha:
        return PF_BYTE_LA16;
    case ImageLayoutRgb:
        return PF_BYTE_RGB24;
    case ImageLayoutBgr:
        return PF_BYTE_BGR24;
    case ImageLayoutRgba:
        return PF_BYTE_RGBA32;
    case ImageLayoutBgra:
        return PF_BYTE_BGRA32;
    case ImageLayoutDxt1:
        return format.channels == 4 ? PF_DXT1_A : PF_DXT1;
    case ImageLayoutDxt3:
        return PF_DXT3;
    // Only DXT5 arrives here, since readPixelFormat returns no other layout without a case above.
    default:
        return PF_DXT5;
    }
}

// Stops at 1, so the levels of an 8x2 image run 4x1, 2x1, 1x1.
u32 halve(u32 size) {
    return std::max<u32>(1, size / 2);
}

// Bytes of `levels` levels starting at width x height, each dimension halving. The sum is
// exact in 64 bits; it stops early once it exceeds limit, which bounds the work that a
// huge mipmap count in a small file can cause.
u64 levelChainBytes(PixelFormat format, u32& width, u32& height, u64 levels, u64 limit) {
    // After an early stop the dimensions are not final, so callers must compare the total with
    // limit before using them.
    u64 total = 0;
    for (u64 level = 0; level < levels && total <= limit; ++level) {
        total += PixelFormatUtil::getMemorySize64(format, width, height, 1);
        width = halve(width);
        height = halve(height);
    }
    return total;
}

// Returns false so that callers can log and fail in one statement.
bool logCorrupt(const char* name) {
    Log::getInstance()
        .writeText("Error: Corrupt dds image file '")
        .writeText(name)
        .writeText("'.\n");
    return false;
}

} // namespace

bool readDdsImage(const char* name, const u8* bytes, u32 size, RawImage& image, u32 levelsToSkip) {
    // The in-place reader overwrites and resizes its buffer, so it gets a copy of the caller's
    // bytes. At least one byte is requested, because malloc(0) may return null, which would look
    // like a failure.
    u8* const copy = static_cast<u8*>(std::malloc(std::max<u32>(size, 1)));
    if (copy == nullptr) return logCorrupt(name);
    std::memcpy(copy, bytes, size);
    return readDdsImageInPlace(name, copy, size, image, levelsToSkip);
}

bool readDdsImageInPlace(const char* name, u8* bytes, u32 size, RawImage& image,
                         u32 levelsToSkip) {
    // bytes must come from malloc or realloc, as the block goes to realloc below.
    ImageBytes file(bytes);
    // The size test must come first: it covers the magic and every header field read later, the
    // last of which ends at byte 116.
    if (size < headerSize || std::memcmp(bytes, "DDS ", 4) != 0) {
        Log::getInstance().writeText("Error: Invalid dds file '").writeText(name).writeText("'.\n");
        return false;
    }
    u32 height = readU32(bytes, 12);
    u32 width = readU32(bytes, 16);
    const u32 caps = readU32(bytes, 108);
    const u32 headerMipMaps = readU32(bytes, 28);
    // Counts the levels below the top one, so a header value of 10 becomes 9, and the loops over
    // levels run up to and including it.
    u32 numMipMaps = (caps & capsMipMap) && headerMipMaps != 0 ? headerMipMaps - 1 : 0;

    const DdsFormat format = readPixelFormat(name, bytes);
    if (format.channels == 0) return false;
    const u32 textureType = (caps & capsComplex) && (readU32(bytes, 112) & caps2CubeMap)
                                ? ImageTextureCube
                                : ImageTexturePlain;
    const u32 faces = textureType == ImageTextureCube ? 6 : 1;
    const PixelFormat levelFormat = sizeFormat(format);
    // An image without pixels cannot be a texture.
    if (width == 0 || height == 0) return logCorrupt(name);

    const u64 available = size - headerSize;
    u64 skippedBytes = 0;
    // A 1024x1024 image with numMipMaps 9 and two levels to skip becomes 256x256 with 7. If more
    // levels are to be skipped than numMipMaps, none are, and the image keeps its full size.
    if (levelsToSkip > 0 && numMipMaps >= levelsToSkip) {
        skippedBytes = levelChainBytes(levelFormat, width, height, levelsToSkip, available);
        numMipMaps -= levelsToSkip;
    }
    // Copies, because levelChainBytes shrinks its arguments and the top kept size is still needed.
    u32 levelWidth = width, levelHeight = height;
    const u64 faceBytes =
        levelChainBytes(levelFormat, levelWidth, levelHeight, u64{numMipMaps} + 1, available);
    // With both parts known to be at most available, six times their sum cannot wrap in 64 bits.
    if (skippedBytes > available || faceBytes > available ||
        faces * (skippedBytes + faceBytes) > available)
        return logCorrupt(name);

    // The kept levels of every face move to the front of the file's own buffer, so that
    // reading a texture touches no second copy of its pixels.
    const u32 flip = image.flip;
    // Flag 1 has opposite effects: it flips the levels of a plain image but leaves those of a cube
    // map as stored.
    const bool flipLevels = textureType == ImageTextureCube ? flip != 1 : flip == 1;
    const u8* source = bytes + headerSize;
    u8* destination = bytes;
    for (u32 face = 0; face < faces; ++face) {
        // Each face stores its whole chain before the next, so the large levels are skipped once
        // per face. The destination starts 128 bytes behind the source and never overtakes it, but
        // the ranges can overlap, hence memmove.
        source += skippedBytes;
        std::memmove(destination, source, faceBytes);
        source += faceBytes;
        u32 w = width, h = height;
        for (u32 level = 0; level <= numMipMaps; ++level) {
            const u32 levelBytes =
                static_cast<u32>(PixelFormatUtil::getMemorySize64(levelFormat, w, h, 1));
            // Each level is flipped on its own, with its own width and height, after it has
            // reached its final place.
            if (flipLevels) flipImageVertically(format.layout, w, destination, levelBytes, h, 1);
            destination += levelBytes;
            w = halve(w);
            h = halve(h);
        }
    }
    // Fits in 32 bits, since the check above bounds it by the file size.
    const u32 dataSize = static_cast<u32>(faces * faceBytes);
    // Shrinking keeps the block in place; should it fail, the larger block serves.
    u8* data = file.release();
    // A null result leaves the old block valid, and data still points to it. The size is kept
    // above zero because realloc may free the block when asked for none.
    if (u8* const shrunk = static_cast<u8*>(std::realloc(data, std::max<u32>(dataSize, 1))))
        data = shrunk;
    image.width = width;
    image.height = height;
    image.numMipMaps = numMipMaps;
    image.channels = format.channels;
    image.bytesPerChannel = 1;
    image.textureType = textureType;
    image.dataSize = dataSize;
    image.data = data;
    image.layout = format.layout;
    return true;
}
