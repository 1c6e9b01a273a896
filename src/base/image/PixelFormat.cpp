/*
 * Describes pixel formats through one table and works on raw pixel memory: sizes, copies and
 * conversions, box-filtered mipmaps and vertical flips. The size functions look a format up in the
 * table, and convertPixelFormat uses them to fill in missing pitches before it copies rows or
 * picks a row converter. The mipmap overloads for 8, 16 and 32-bit channels share one set of
 * templates, in which each level is filtered from the one written just before it. Flipping has
 * separate paths for plain rows and for DXT blocks. The functions keep no state between calls, and
 * apart from the scratch rows used for flipping they work in buffers supplied by the caller.
 */
#include "base/image/PixelFormat.h"

#include "base/core/Log.h"
#include "base/image/ImageLayout.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {
const char* const errorSource = "src/base/3d/PixelFormatUtil";
} // namespace

// clang-format off
const PixelFormatDescription pixelFormatDescriptions[PF_COUNT] = {
    {"PF_UNKNOWN", 0, 0x00, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_L8", 1, 0x50, {8, 0, 0, 0}, {0, 0, 0, 0}, {0xFF, 0, 0, 0}},
    {"PF_A8", 1, 0x41, {0, 0, 0, 8}, {0, 0, 0, 0}, {0, 0, 0, 0xFF}},
    {"PF_L16", 2, 0x50, {16, 0, 0, 0}, {0, 0, 0, 0}, {0xFFFF, 0, 0, 0}},
    {"PF_BYTE_LA16", 2, 0x11, {8, 0, 0, 8}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_BYTE_RGB24", 3, 0x40, {8, 8, 8, 0}, {16, 8, 0, 0}, {0xFF0000, 0xFF00, 0xFF, 0}},
    {"PF_BYTE_BGR24", 3, 0x40, {8, 8, 8, 0}, {0, 8, 16, 0}, {0xFF, 0xFF00, 0xFF0000, 0}},
    {"PF_BYTE_RGBA32", 4, 0x41, {8, 8, 8, 8}, {24, 16, 8, 0},
     {0xFF000000, 0xFF0000, 0xFF00, 0xFF}},
    {"PF_BYTE_BGRA32", 4, 0x41, {8, 8, 8, 8}, {8, 16, 24, 0},
     {0xFF00, 0xFF0000, 0xFF000000, 0xFF}},
    {"PF_DXT1", 0, 0x02, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_DXT1_A", 0, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_DXT3", 0, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_DXT5", 0, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_FLOAT_R16", 2, 0x04, {16, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_FLOAT_RGB48", 6, 0x04, {16, 16, 16, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_FLOAT_RGBA64", 8, 0x05, {16, 16, 16, 16}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_FLOAT_R32", 4, 0x04, {32, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_FLOAT_RGB96", 12, 0x04, {32, 32, 32, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_FLOAT_RGBA128", 16, 0x05, {32, 32, 32, 32}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_SHORT_RGBA64", 8, 0x09, {16, 16, 16, 16}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_DEPTH16", 2, 0x20, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_DEPTH24", 4, 0x20, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_DEPTH32", 4, 0x20, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {"PF_A1R5G5B5", 2, 0x41, {5, 5, 5, 1}, {10, 5, 0, 15}, {0x7C00, 0x3E0, 0x1F, 0x8000}},
};
// clang-format on

const PixelFormatDescription& PixelFormatUtil::getDescription(PixelFormat format) {
    // The enum value is the table index, so the table rows must stay in the order of PixelFormat.
    // A value out of range gets the PF_UNKNOWN row, whose zero bytes per pixel make its sizes 0.
    return pixelFormatDescriptions[format < PF_COUNT ? format : PF_UNKNOWN];
}

bool PixelFormatUtil::isCompressed(PixelFormat format) {
    return (getDescription(format).flags & PFF_COMPRESSED) != 0;
}

namespace {

// Bytes of one 4x4 block, or 0 for a format that is not block-compressed DXT.
u32 dxtBlockBytes(PixelFormat format) {
    // A DXT1 block is 4 bytes of end colours and 4 bytes of indices; DXT3 and DXT5 put 8 bytes of
    // alpha in front of such a block.
    switch (format) {
    case PF_DXT1:
    case PF_DXT1_A:
        return 8;
    case PF_DXT3:
    case PF_DXT5:
        return 16;
    default:
        return 0;
    }
}

} // namespace

u64 PixelFormatUtil::getMemorySize64(PixelFormat format, u32 width, u32 height, u32 depth) {
    using u128 = unsigned __int128;
    // Partial blocks count as whole ones: a 5x5 DXT1 image has 2x2 blocks and takes 32 bytes, and
    // a 1x1 mipmap still takes 8. The product of three 32-bit sizes and a pixel size can exceed 64
    // bits, so it is formed in 128 bits and compared before it is narrowed.
    const u128 bytes =
        isCompressed(format)
            ? (u128{width} + 3) / 4 * ((u128{height} + 3) / 4) * dxtBlockBytes(format)
            : u128{getDescription(format).bytesPerPixel} * width * height * depth;
    return bytes > ~u64{0} ? ~u64{0} : static_cast<u64>(bytes);
}

u32 PixelFormatUtil::getMemorySize(PixelFormat format, u32 width, u32 height, u32 depth) {
    // Each format now flagged as compressed in the table has a block size, so this catches a
    // compressed format that is added to the table but not to dxtBlockBytes.
    if (isCompressed(format) && dxtBlockBytes(format) == 0) {
        logErrorAt("PixelFormatUtil::getMemorySize: invalid compressed pixel format", errorSource,
                   __LINE__);
        return 0;
    }
    return static_cast<u32>(getMemorySize64(format, width, height, depth));
}

namespace {

void copyRows(const u8* source, u32 sourcePitch, u8* destination, u32 destinationPitch,
              u32 rowBytes, u32 rows) {
    // Only rowBytes are copied per row, so padding between the destination rows keeps its old
    // content. Offsets are formed in 64 bits because row times pitch can pass 4 GiB.
    for (u32 row = 0; row < rows; ++row)
        std::memcpy(destination + u64{row} * destinationPitch, source + u64{row} * sourcePitch,
                    rowBytes);
}

// Moves byte channels: destination channel c takes source byte Order[c]; an order entry
// past the source pixel writes 0 (the padding alpha of a 24-bit source).
template <u32 SourceBytes, u32 DestinationBytes, u32... Order>
void reorderChannels(const u8* s, u8* d, u32 width) {
    // One order entry per destination byte. With the order 2, 1, 0, 3 and a three-byte source, the
    // pixel 10, 20, 30 becomes 30, 20, 10, 0.
    static_assert(sizeof...(Order) == DestinationBytes);
    static constexpr u32 order[] = {Order...};
    for (u32 x = 0; x < width; ++x, s += SourceBytes, d += DestinationBytes)
        for (u32 c = 0; c < DestinationBytes; ++c)
            d[c] = order[c] < SourceBytes ? s[order[c]] : 0;
}

using ConvertRow = void (*)(const u8*, u8*, u32);

struct Conversion {
    PixelFormat from;
    PixelFormat to;
    ConvertRow row;
};

// The pairs that convertPixelFormat supports besides equal formats. Each converter's byte counts
// must match the bytesPerPixel of its two formats; going from four bytes to three drops the alpha.
const Conversion conversions[] = {
    {PF_BYTE_RGB24, PF_BYTE_BGRA32, reorderChannels<3, 4, 2, 1, 0, 3>},
    {PF_BYTE_RGBA32, PF_BYTE_BGRA32, reorderChannels<4, 4, 2, 1, 0, 3>},
    {PF_BYTE_BGR24, PF_BYTE_BGRA32, reorderChannels<3, 4, 0, 1, 2, 3>},
    {PF_BYTE_BGRA32, PF_BYTE_RGB24, reorderChannels<4, 3, 2, 1, 0>},
};

ConvertRow findConversion(PixelFormat from, PixelFormat to) {
    for (const Conversion& conversion : conversions)
        if (conversion.from == from && conversion.to == to) return conversion.row;
    return nullptr;
}

} // namespace

void PixelFormatUtil::convertPixelFormat(const u8* source, PixelFormat sourceFormat,
                                         u32 sourcePitch, u8* destination,
                                         PixelFormat destinationFormat, u32 destinationPitch,
                                         u32 width, u32 height, u32 depth) {
    // For a DXT format a height of 1 rounds up to one block row, so the packed pitch is that of a
    // row of blocks, not of pixels.
    if (sourcePitch == 0) sourcePitch = getMemorySize(sourceFormat, width, 1, 1);
    if (destinationPitch == 0) destinationPitch = getMemorySize(destinationFormat, width, 1, 1);

    // Tested before the compression check below, so that compressed images can still be copied to
    // the same format.
    if (sourceFormat == destinationFormat) {
        // Compressed data is copied by block rows: a height of 10 gives 3 of them.
        const u32 rowsPerSlice = isCompressed(sourceFormat) ? (height + 3) / 4 : height;
        copyRows(source, sourcePitch, destination, destinationPitch,
                 getMemorySize(sourceFormat, width, 1, 1), rowsPerSlice * depth);
        return;
    }
    if (isCompressed(sourceFormat) || isCompressed(destinationFormat)) {
        logErrorAt("PixelFormatUtil::convertPixelFormat: compression/decompression not supported",
                   errorSource, __LINE__);
        return;
    }
    const ConvertRow convertRow = findConversion(sourceFormat, destinationFormat);
    if (convertRow == nullptr) {
        Log::getInstance()
            .writeText("PixelFormatUtil::convertPixelFormat: conversion from ")
            .writeText(getDescription(sourceFormat).name)
            .writeText(" to ")
            .writeText(getDescription(destinationFormat).name)
            .writeText(" currently not supported\n");
        return;
    }
    // Slices are treated as one long run of rows, so each slice must start exactly height pitches
    // after the one before it, in both source and destination.
    const u64 rows = u64{height} * depth;
    for (u64 row = 0; row < rows; ++row)
        convertRow(source + row * sourcePitch, destination + row * destinationPitch, width);
}

u32 getMipChainTexelCount(u32 firstLevel, u32 width, u32 height, u32 depth, u32 levels,
                          u32 multiplier) {
    const auto levelSize = [firstLevel](u32 size) {
        // Shifting a 32-bit value by 32 or more is undefined, so such levels count as size 0 and
        // are raised to 1 like any dimension that has shrunk away.
        return std::max<u32>(1, firstLevel < 32 ? size >> firstLevel : 0);
    };
    u32 w = levelSize(width), h = levelSize(height), d = levelSize(depth);
    u32 sum = 0;
    for (u32 level = 0; level < levels; ++level) {
        sum += w * h * d;
        // The chain ends at 1x1x1 even if more levels were asked for. An 8x4x1 image from level 1
        // with 10 levels adds 4x2, 2x1 and 1x1, giving 11 texels, or 44 with a multiplier of 4.
        if (w / 2 == 0 && h / 2 == 0 && d / 2 == 0) break;
        w = std::max<u32>(1, w / 2);
        h = std::max<u32>(1, h / 2);
        d = std::max<u32>(1, d / 2);
    }
    return sum * multiplier;
}

namespace {

// 32-bit channels are summed in 64 bits so that their average cannot wrap.
template <typename T>
using BoxSum = std::conditional_t<sizeof(T) == 4, u64, u32>;

// A plane with the channel count known to the compiler, which vectorises the rows.
template <u32 Channels, typename T>
void boxFilterPlane(const T* source, u32 width, u32 height, T* destination) {
    // With a width or height of 1 the step to the neighbour is 0, so the same texel is read twice.
    // There are then still four terms, and the division by 4 stays right.
    const u64 dx = width >= 2 ? Channels : 0;
    const u64 rowLength = u64{width} * Channels;
    const u64 dy = height >= 2 ? rowLength : 0;
    // Halving rounds down, so the last column or row of an odd size above 1 is not read: a width
    // of 5 gives 2 texels, made from columns 0 to 3.
    const u32 outWidth = std::max<u32>(1, width / 2);
    const u32 outHeight = std::max<u32>(1, height / 2);
    for (u32 y = 0; y < outHeight; ++y) {
        const T* const top = source + 2 * y * rowLength;
        const T* const bottom = top + dy;
        for (u32 x = 0; x < outWidth; ++x) {
            const u64 s = u64{2} * x * Channels;
            // The average is truncated, not rounded: 1, 2, 3 and 5 add up to 11 and give 2.
            for (u32 c = 0; c < Channels; ++c)
                destination[c] = static_cast<T>((BoxSum<T>{top[s + c]} + top[s + dx + c] +
                                                 bottom[s + c] + bottom[s + dx + c]) >>
                                                2);
            destination += Channels;
        }
    }
}

template <typename T>
void boxFilter(const T* source, u32 width, u32 height, u32 depth, T* destination, u32 channels) {
    // Flat images with one to four channels take the fast path. Volumes and other channel counts
    // fall through to the general loops below, which must give the same result for flat data.
    if (depth < 2) {
        switch (channels) {
        case 1:
            return boxFilterPlane<1>(source, width, height, destination);
        case 2:
            return boxFilterPlane<2>(source, width, height, destination);
        case 3:
            return boxFilterPlane<3>(source, width, height, destination);
        case 4:
            return boxFilterPlane<4>(source, width, height, destination);
        default:
            break;
        }
    }
    using Sum = BoxSum<T>;
    const u64 dx = width >= 2 ? channels : 0;
    const u64 rowLength = u64{width} * channels;
    const u64 dy = height >= 2 ? rowLength : 0;
    const u64 sliceLength = rowLength * height;
    const u32 outWidth = std::max<u32>(1, width / 2);
    const u32 outHeight = std::max<u32>(1, height / 2);
    // Volumes average eight texels from two slices and shift by 3; flat images average four and
    // shift by 2. An odd last slice is left out, like an odd last row.
    const bool volume = depth >= 2;
    const u32 outDepth = volume ? depth / 2 : 1;
    const u64 dz = volume ? sliceLength : 0;

    for (u32 z = 0; z < outDepth; ++z) {
        for (u32 y = 0; y < outHeight; ++y) {
            for (u32 x = 0; x < outWidth; ++x) {
                // s points at the first channel of the 2x2 or 2x2x2 box and moves on one channel
                // at a time, while dx, dy and dz lead to the same channel in the neighbouring
                // texels.
                const T* s = source + (volume ? 2 * z * sliceLength : 0) + 2 * y * rowLength +
                             u64{2} * x * channels;
                for (u32 c = 0; c < channels; ++c, ++s) {
                    Sum sum = Sum{s[0]} + s[dx] + s[dy] + s[dx + dy];
                    if (volume) sum += Sum{s[dz]} + s[dz + dx] + s[dz + dy] + s[dz + dx + dy];
                    *destination++ = static_cast<T>(sum >> (volume ? 3 : 2));
                }
            }
        }
    }
}

template <typename T>
void mipChain(u32 faces, T* destination, const T* source, u32 width, u32 height, u32 depth,
              u32 channels, u32 levels) {
    for (u32 face = 0; face < faces; ++face) {
        u32 w = width, h = height, d = depth;
        // The top levels lie packed one after another, so the offset uses the full-size
        // dimensions. destination is never reset between faces, which puts each face's levels
        // behind those of the face before.
        const T* previous = source + u64{face} * w * h * d * channels;
        for (u32 level = 0; level < levels; ++level) {
            boxFilter(previous, w, h, d, destination, channels);
            // Set before destination moves on, so the next pass reads the level just written. The
            // halving below must match the output size in boxFilter, or the levels would overlap
            // or leave gaps. Three levels from a 4x4 image write 4, 1 and 1 texels: past 1x1x1
            // every further level repeats the last texel and still needs room.
            previous = destination;
            w = std::max<u32>(1, w / 2);
            h = std::max<u32>(1, h / 2);
            d = std::max<u32>(1, d / 2);
            destination += u64{w} * h * d * channels;
        }
    }
}

} // namespace

void downsampleBoxFilter(const u8* source, u32 width, u32 height, u32 depth, u8* destination,
                         u32 channels) {
    boxFilter(source, width, height, depth, destination, channels);
}

void downsampleBoxFilter(const u16* source, u32 width, u32 height, u32 depth, u16* destination,
                         u32 channels) {
    boxFilter(source, width, height, depth, destination, channels);
}

void downsampleBoxFilter(const u32* source, u32 width, u32 height, u32 depth, u32* destination,
                         u32 channels) {
    boxFilter(source, width, height, depth, destination, channels);
}

void generateMipMaps(u32 faces, u8* destination, const u8* source, u32 width, u32 height, u32 depth,
                     u32 channels, u32 levels) {
    mipChain(faces, destination, source, width, height, depth, channels, levels);
}

void generateMipMaps(u32 faces, u16* destination, const u16* source, u32 width, u32 height,
                     u32 depth, u32 channels, u32 levels) {
    mipChain(faces, destination, source, width, height, depth, channels, levels);
}

void generateMipMaps(u32* destination, const u32* source, u32 width, u32 height, u32 depth,
                     u32 channels, u32 levels) {
    // The 32-bit overload takes no face count and handles a single face.
    mipChain(1, destination, source, width, height, depth, channels, levels);
}

namespace {

// Reverses the first `rows` pixel rows of one block (4 for a full block).
void reverseDxt1Rows(u8* block, u32 rows) {
    // Bytes 4 to 7 hold one byte of 2-bit indices per pixel row, so reversing bytes reverses rows.
    // The end colours in bytes 0 to 3 apply to the whole block and stay.
    std::reverse(block + 4, block + 4 + rows);
}

void reverseDxt3Rows(u8* block, u32 rows) {
    // Alpha takes two bytes per pixel row. For four rows, bytes 0 and 1 trade places with 6 and 7,
    // and 2 and 3 with 4 and 5. The colour half then follows the DXT1 rule.
    for (u32 i = 0; i < rows / 2; ++i) {
        std::swap(block[2 * i], block[2 * (rows - 1 - i)]);
        std::swap(block[2 * i + 1], block[2 * (rows - 1 - i) + 1]);
    }
    reverseDxt1Rows(block + 8, rows);
}

void reverseDxt5Rows(u8* block, u32 rows) {
    // After two alpha end values come 48 bits of 3-bit indices, 12 bits per pixel row. Rows do not
    // start on byte boundaries, so the six bytes are gathered into one integer, lowest byte first.
    u64 bits = 0;
    for (u32 i = 0; i < 6; ++i)
        bits |= u64{block[2 + i]} << (8 * i);
    // Keeps the bits of rows that are not reversed. For a level two rows high the lower 24 bits
    // are cleared and refilled in swapped order, and the upper 24 stay as they are.
    u64 reversed = bits & ~((u64{1} << (12 * rows)) - 1);
    for (u32 row = 0; row < rows; ++row)
        reversed |= ((bits >> (12 * row)) & 0xFFF) << (12 * (rows - 1 - row));
    for (u32 i = 0; i < 6; ++i)
        block[2 + i] = static_cast<u8>(reversed >> (8 * i));
    reverseDxt1Rows(block + 8, rows);
}

// Block rows swap places and every block has its pixel rows reversed. Levels below four
// rows (mipmaps of 2x2 and 1x1) have one block row, whose meaningful rows are reversed.
void flipBlocks(u32 layout, u32 width, u8* data, u32 dataSize, u32 height) {
    const u32 blockBytes = layout == ImageLayoutDxt1 ? 8 : 16;
    void (*const reverseRows)(u8*, u32) = layout == ImageLayoutDxt1   ? reverseDxt1Rows
                                          : layout == ImageLayoutDxt3 ? reverseDxt3Rows
                                                                      : reverseDxt5Rows;
    const u64 rowBytes = (u64{width} + 3) / 4 * blockBytes;
    const u32 blockRows = height < 4 ? 1 : height / 4;
    const u32 pixelRows = std::min<u32>(height, 4);
    // Data too short for the computed block rows is left untouched, as the check comes before the
    // first write.
    if (height == 0 || rowBytes * blockRows > dataSize) return;

    std::vector<u8> temporary(rowBytes);
    for (u32 i = 0; i < blockRows / 2; ++i) {
        u8* const top = data + i * rowBytes;
        u8* const bottom = data + (blockRows - 1 - i) * rowBytes;
        std::memcpy(temporary.data(), top, rowBytes);
        std::memcpy(top, bottom, rowBytes);
        std::memcpy(bottom, temporary.data(), rowBytes);
    }
    // Runs over the blocks after they have moved; an odd middle block row stays in place above but
    // still needs its pixel rows reversed.
    for (u64 offset = 0; offset < rowBytes * blockRows; offset += blockBytes)
        reverseRows(data + offset, pixelRows);
}

void flipRows(u8* data, u32 dataSize, u32 height, u32 depth) {
    if (height == 0 || depth == 0) return;
    // Row size comes from the total size, not from a format, so rows and slices must be packed. 24
    // bytes with depth 2 and height 3 give slices of 12 and rows of 4 bytes; rows 0 and 2 of each
    // slice trade places.
    const u32 sliceBytes = dataSize / depth;
    const u32 rowBytes = sliceBytes / height;
    std::vector<u8> temporary(rowBytes);
    for (u32 slice = 0; slice < depth; ++slice) {
        u8* const base = data + u64{slice} * sliceBytes;
        for (u32 i = 0; i < height / 2; ++i) {
            u8* const top = base + u64{i} * rowBytes;
            u8* const bottom = base + u64{height - 1 - i} * rowBytes;
            std::memcpy(temporary.data(), top, rowBytes);
            std::memcpy(top, bottom, rowBytes);
            std::memcpy(bottom, temporary.data(), rowBytes);
        }
    }
}

} // namespace

void flipImageVertically(u32 layout, u32 width, u8* data, u32 dataSize, u32 height, u32 depth) {
    // Relies on the DXT layout codes being consecutive. width is needed only for blocks, since
    // plain rows are measured from dataSize.
    if (layout >= ImageLayoutDxt1 && layout <= ImageLayoutDxt5)
        flipBlocks(layout, width, data, dataSize, height);
    else
        flipRows(data, dataSize, height, depth);
}
