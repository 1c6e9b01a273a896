/*
 * Checks the pixel format table and the image arithmetic built on it against small inputs whose
 * results are worked out by hand. The first tests compare each format's description and derive
 * byte sizes from it; the next run the format converter, including its pitches and its refusals.
 * The rest cover mip chains, from counting texels through averaging one level to filling whole
 * chains, and turning images upside down, plain or block-compressed. The tests share no changing
 * state, so each can run alone, but within a test a buffer is often carried from one call to the
 * next.
 */
#include "base/image/PixelFormat.h"
#include "base/image/ImageLayout.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// One expected description. The four-element arrays run red, green, blue, alpha, whatever order
// the format's name gives: PF_A1R5G5B5 has bits 5, 5, 5, 1 and its alpha shift of 15 comes last.
// PF_L8 keeps its single channel in the red slot, PF_A8 in the alpha slot.
struct TableRow {
    PixelFormat format;
    const char* name;
    u32 bytes;
    u32 flags;
    std::array<u32, 4> bits, shifts, masks;
};

// The table as published, row by row.
const TableRow expectedTable[] = {
    {PF_UNKNOWN, "PF_UNKNOWN", 0, 0x00, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_L8, "PF_L8", 1, 0x50, {8, 0, 0, 0}, {0, 0, 0, 0}, {0xFF, 0, 0, 0}},
    {PF_A8, "PF_A8", 1, 0x41, {0, 0, 0, 8}, {0, 0, 0, 0}, {0, 0, 0, 0xFF}},
    {PF_L16, "PF_L16", 2, 0x50, {16, 0, 0, 0}, {0, 0, 0, 0}, {0xFFFF, 0, 0, 0}},
    {PF_BYTE_LA16, "PF_BYTE_LA16", 2, 0x11, {8, 0, 0, 8}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_BYTE_RGB24,
     "PF_BYTE_RGB24",
     3,
     0x40,
     {8, 8, 8, 0},
     {16, 8, 0, 0},
     {0xFF0000, 0xFF00, 0xFF, 0}},
    {PF_BYTE_BGR24,
     "PF_BYTE_BGR24",
     3,
     0x40,
     {8, 8, 8, 0},
     {0, 8, 16, 0},
     {0xFF, 0xFF00, 0xFF0000, 0}},
    {PF_BYTE_RGBA32,
     "PF_BYTE_RGBA32",
     4,
     0x41,
     {8, 8, 8, 8},
     {24, 16, 8, 0},
     {0xFF000000, 0xFF0000, 0xFF00, 0xFF}},
    {PF_BYTE_BGRA32,
     "PF_BYTE_BGRA32",
     4,
     0x41,
     {8, 8, 8, 8},
     {8, 16, 24, 0},
     {0xFF00, 0xFF0000, 0xFF000000, 0xFF}},
    {PF_DXT1, "PF_DXT1", 0, 0x02, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_DXT1_A, "PF_DXT1_A", 0, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_DXT3, "PF_DXT3", 0, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_DXT5, "PF_DXT5", 0, 0x03, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_FLOAT_R16, "PF_FLOAT_R16", 2, 0x04, {16, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_FLOAT_RGB48, "PF_FLOAT_RGB48", 6, 0x04, {16, 16, 16, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_FLOAT_RGBA64, "PF_FLOAT_RGBA64", 8, 0x05, {16, 16, 16, 16}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_FLOAT_R32, "PF_FLOAT_R32", 4, 0x04, {32, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_FLOAT_RGB96, "PF_FLOAT_RGB96", 12, 0x04, {32, 32, 32, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_FLOAT_RGBA128, "PF_FLOAT_RGBA128", 16, 0x05, {32, 32, 32, 32}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_SHORT_RGBA64, "PF_SHORT_RGBA64", 8, 0x09, {16, 16, 16, 16}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_DEPTH16, "PF_DEPTH16", 2, 0x20, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_DEPTH24, "PF_DEPTH24", 4, 0x20, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_DEPTH32, "PF_DEPTH32", 4, 0x20, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    {PF_A1R5G5B5,
     "PF_A1R5G5B5",
     2,
     0x41,
     {5, 5, 5, 1},
     {10, 5, 0, 15},
     {0x7C00, 0x3E0, 0x1F, 0x8000}},
};

TEST(PixelFormatTest, TableMatchesEveryPublishedRow) {
    // A format added to or removed from the enumeration stops the build here, so the expected
    // table has to be brought up to date with it.
    static_assert(PF_COUNT == 24 && PF_A1R5G5B5 == 23);
    // The loop below visits only the expected rows, so a surplus description would pass unseen
    // without this check on the lengths.
    ASSERT_EQ(std::size(expectedTable), std::size(pixelFormatDescriptions));
    for (const TableRow& row : expectedTable) {
        SCOPED_TRACE(row.name);
        // The lookup goes by format value and not by position, so the order of the expected rows
        // does not matter.
        const PixelFormatDescription& d = PixelFormatUtil::getDescription(row.format);
        EXPECT_STREQ(row.name, d.name);
        EXPECT_EQ(row.bytes, d.bytesPerPixel);
        EXPECT_EQ(row.flags, d.flags);
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(row.bits[c], d.bits[c]);
            EXPECT_EQ(row.shifts[c], d.shifts[c]);
            EXPECT_EQ(row.masks[c], d.masks[c]);
        }
    }
}

TEST(PixelFormatTest, MemorySizes) {
    // Block formats round up to whole 4x4 blocks: a 1x1 DXT1 image still takes 8 bytes, and 5x4 in
    // DXT5 takes two blocks of 16. Plain formats multiply straight through without row padding, as
    // in 3 * 2 * 4 * 3 = 72 for RGB24. Depth acts differently on blocks: 8x8x3 in DXT1_A gives 2 *
    // 2 * 8 = 32, the size of a single slice. An unknown format has no size.
    struct Case {
        PixelFormat format;
        u32 width, height, depth, bytes;
    } const cases[] = {
        {PF_DXT1, 1, 1, 1, 8},      {PF_DXT5, 5, 4, 1, 32},        {PF_BYTE_RGB24, 3, 2, 4, 72},
        {PF_DXT1_A, 8, 8, 3, 32},   {PF_DXT3, 256, 256, 1, 65536}, {PF_FLOAT_RGBA128, 2, 2, 1, 64},
        {PF_A1R5G5B5, 3, 3, 1, 18}, {PF_UNKNOWN, 7, 7, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PixelFormatUtil::getDescription(c.format).name);
        EXPECT_EQ(c.bytes, PixelFormatUtil::getMemorySize(c.format, c.width, c.height, c.depth));
    }
    // Sizes beyond 32 bits are exact in the 64-bit form.
    EXPECT_EQ(u64{65536} * 65536 * 16,
              PixelFormatUtil::getMemorySize64(PF_FLOAT_RGBA128, 65536, 65536, 1));
    // Beyond 64 bits the size saturates instead of wrapping (2^64 would be 0).
    EXPECT_EQ(~u64{0}, PixelFormatUtil::getMemorySize64(PF_DXT5, 0xFFFFFFFF, 0xFFFFFFFF, 1));
    // Width times height still fits in 64 bits here; the depth and the 16 bytes a pixel take the
    // product to about 2^100. Wrapped, it would come out 16 bytes short of 192 GiB, a believable
    // size that a test for zero would not catch.
    EXPECT_EQ(~u64{0}, PixelFormatUtil::getMemorySize64(PF_FLOAT_RGBA128, 0xFFFFFFFF, 0xFFFFFFFF,
                                                        0xFFFFFFFF));
}

TEST(PixelFormatTest, ConversionKernels) {
    const u8 rgb[] = {10, 20, 30, 1, 2, 3};
    u8 bgra[8] = {};
    // A pitch of 0 stands for tightly packed rows. The pixel 10, 20, 30 becomes 30, 20, 10, 0: red
    // and blue trade places, and the alpha that RGB24 lacks is 0, not 255.
    PixelFormatUtil::convertPixelFormat(rgb, PF_BYTE_RGB24, 0, bgra, PF_BYTE_BGRA32, 0, 2, 1, 1);
    EXPECT_EQ((std::vector<u8>{30, 20, 10, 0, 3, 2, 1, 0}), std::vector<u8>(bgra, bgra + 8));

    const u8 rgba[] = {10, 20, 30, 40};
    // A source with alpha keeps it: 40 arrives unchanged. One pixel is converted, so only the
    // first four bytes of the shared buffer are compared.
    PixelFormatUtil::convertPixelFormat(rgba, PF_BYTE_RGBA32, 0, bgra, PF_BYTE_BGRA32, 0, 1, 1, 1);
    EXPECT_EQ((std::vector<u8>{30, 20, 10, 40}), std::vector<u8>(bgra, bgra + 4));

    const u8 bgr[] = {10, 20, 30, 1, 2, 3};
    // Both formats store blue first, so the colour bytes keep their order and only an alpha of 0
    // is put in after each three. The result stays in the buffer as the input of the next
    // conversion.
    PixelFormatUtil::convertPixelFormat(bgr, PF_BYTE_BGR24, 0, bgra, PF_BYTE_BGRA32, 0, 2, 1, 1);
    EXPECT_EQ((std::vector<u8>{10, 20, 30, 0, 1, 2, 3, 0}), std::vector<u8>(bgra, bgra + 8));

    // Back from BGRA32 to RGB24 the alpha byte goes and the colours come back in order.
    u8 back[6] = {};
    PixelFormatUtil::convertPixelFormat(bgra, PF_BYTE_BGRA32, 0, back, PF_BYTE_RGB24, 0, 2, 1, 1);
    EXPECT_EQ((std::vector<u8>{30, 20, 10, 3, 2, 1}), std::vector<u8>(back, back + 6));
    // The full round trip: RGB24 to BGRA32 and back must give the six starting bytes, which shows
    // that the two directions swap the same channels.
    PixelFormatUtil::convertPixelFormat(rgb, PF_BYTE_RGB24, 0, bgra, PF_BYTE_BGRA32, 0, 2, 1, 1);
    PixelFormatUtil::convertPixelFormat(bgra, PF_BYTE_BGRA32, 0, back, PF_BYTE_RGB24, 0, 2, 1, 1);
    EXPECT_EQ(std::vector<u8>(rgb, rgb + 6), std::vector<u8>(back, back + 6));
}

TEST(PixelFormatTest, ConversionHonoursPitchesAndSlices) {
    // 2x1 pixels per row, 2 rows, 2 slices; source rows padded to 8 bytes, destination to 12.
    std::vector<u8> source(4 * 8, 0xEE);
    // The four rows run through both slices: rows 0 and 1 are the first slice, rows 2 and 3 the
    // second, which follows directly at height times pitch. Row 2 holds 20 to 25, and its two
    // padding bytes stay 0xEE, so reading by a wrong pitch shows up in the result.
    for (u32 row = 0; row < 4; ++row)
        for (u32 i = 0; i < 6; ++i)
            source[row * 8 + i] = static_cast<u8>(row * 10 + i);
    // The filler tells written bytes from untouched ones: the alpha bytes have to turn from 0x55
    // to 0, while the last four bytes of each 12-byte row must stay as they are.
    std::vector<u8> destination(4 * 12, 0x55);
    PixelFormatUtil::convertPixelFormat(source.data(), PF_BYTE_RGB24, 8, destination.data(),
                                        PF_BYTE_BGRA32, 12, 2, 2, 2);
    for (u32 row = 0; row < 4; ++row) {
        const u8* d = destination.data() + row * 12;
        // First value of the source row. For row 3 it is 30, so the pixels 30, 31, 32 and 33, 34,
        // 35 are expected as 32, 31, 30, 0 and 35, 34, 33, 0.
        const u8 b = static_cast<u8>(row * 10);
        EXPECT_EQ((std::vector<u8>{u8(b + 2), u8(b + 1), b, 0, u8(b + 5), u8(b + 4), u8(b + 3), 0,
                                   0x55, 0x55, 0x55, 0x55}),
                  std::vector<u8>(d, d + 12));
    }
}

TEST(PixelFormatTest, EqualFormatsCopyEveryRowIncludingBlockRows) {
    // 8x8 DXT5: two block rows of 32 bytes; destination pitch 40.
    std::vector<u8> source(64);
    std::iota(source.begin(), source.end(), u8{0});
    std::vector<u8> destination(80, 0xAA);
    // For a block format the pitch is the distance between block rows, not pixel rows. The source
    // pitch of 0 means 32 bytes, two blocks of 16, so the second block row moves from offset 32 to
    // offset 40.
    PixelFormatUtil::convertPixelFormat(source.data(), PF_DXT5, 0, destination.data(), PF_DXT5, 40,
                                        8, 8, 1);
    EXPECT_EQ(0, std::memcmp(source.data(), destination.data(), 32));
    // Byte 32 is the first of the eight padding bytes after the first block row. Were the 64 bytes
    // copied in one piece, it would hold 32 instead of the filler.
    EXPECT_EQ(0xAA, destination[32]);
    EXPECT_EQ(0, std::memcmp(source.data() + 32, destination.data() + 40, 32));
}

TEST(PixelFormatTest, UnsupportedConversionsWriteNothingAndLog) {
    RecordingLogSink log;
    const u8 source[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    u8 destination[16] = {};
    // Both formats convert to BGRA32 in the tests above, yet this pair is refused: support belongs
    // to the pair of formats, not to each format alone.
    PixelFormatUtil::convertPixelFormat(source, PF_BYTE_BGR24, 0, destination, PF_BYTE_RGBA32, 0, 1,
                                        1, 1);
    EXPECT_EQ("PixelFormatUtil::convertPixelFormat: conversion from PF_BYTE_BGR24 to "
              "PF_BYTE_RGBA32 currently not supported\n",
              log.joined());

    // The first message has to go, because the next check expects the new message at the very
    // start of the log.
    log.pieces.clear();
    PixelFormatUtil::convertPixelFormat(source, PF_DXT1, 0, destination, PF_BYTE_RGBA32, 0, 4, 4,
                                        1);
    // A position of 0 means that the log begins with this text. The message goes on with a source
    // position, so it is not compared as a whole; only the path before the bracket is looked for.
    EXPECT_EQ(0u, log.joined().find("Error: PixelFormatUtil::convertPixelFormat: "
                                    "compression/decompression not supported\n"));
    EXPECT_NE(std::string::npos, log.joined().find("src/base/3d/PixelFormatUtil("));
    // Checked after both calls, so a single pass shows that neither refusal touched the
    // destination.
    for (u8 b : destination)
        EXPECT_EQ(0, b);
}

TEST(PixelFormatTest, MipChainTexelCount) {
    // Each level halves every dimension, never below 1, and the multiplier scales the sum.
    // Starting at level 1 of 8x2, three levels are 4x1, 2x1 and 1x1, so (4 + 2 + 1) * 4 = 28.
    // Depth halves too: 4x4x2 is followed by 2x2x1, giving 32 + 4. When level 3 of 4x4x4 is the
    // first, the chain ends at that one texel although two levels are asked for: 1 * 2 = 2.
    struct Case {
        u32 first, width, height, depth, levels, multiplier, expected;
    } const cases[] = {
        {0, 4, 4, 1, 3, 1, 16 + 4 + 1},
        {0, 4, 4, 1, 10, 1, 21}, // stops once every dimension is 1
        {1, 8, 2, 1, 3, 4, (4 + 2 + 1) * 4},
        {0, 8, 1, 1, 4, 1, 8 + 4 + 2 + 1},
        {3, 4, 4, 4, 2, 2, 2}, // first level clamps to 1x1x1
        {0, 4, 4, 2, 2, 1, 32 + 4},
        {0, 4, 4, 1, 0, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, getMipChainTexelCount(c.first, c.width, c.height, c.depth, c.levels,
                                                    c.multiplier));
}

TEST(PixelFormatTest, BoxFilterTwoDimensional) {
    const u8 row[] = {10, 13};
    u8 out = 0;
    // The sum is 10 + 10 + 13 + 13 = 46, and 46 / 4 is cut down to 11, not rounded to 12.
    downsampleBoxFilter(row, 2, 1, 1, &out, 1);
    EXPECT_EQ(11, out); // the missing row is sampled twice

    const u8 single[] = {1, 2, 3, 4};
    u8 same[4] = {};
    downsampleBoxFilter(single, 1, 1, 1, same, 4);
    EXPECT_EQ((std::vector<u8>{1, 2, 3, 4}), std::vector<u8>(same, same + 4));

    // 3x3 with two channels: the last column and row are not sampled.
    const u8 odd[] = {0, 100, 4, 100, 99, 99, 8, 100, 12, 100, 99, 99, 99, 99, 99, 99, 99, 99};
    u8 two[2] = {};
    // Channels are averaged apart. The first takes 0, 4, 8 and 12, which gives 6; the 99s mark the
    // texels that must not count, and a single one of them would change the result.
    downsampleBoxFilter(odd, 3, 3, 1, two, 2);
    EXPECT_EQ(6, two[0]);
    EXPECT_EQ(100, two[1]);

    // Three channels: a single row is sampled twice and the odd last column is dropped; a
    // single column is sampled twice.
    const u8 wideRow[] = {0, 10, 20, 2, 12, 22, 4, 14, 24, 6, 16, 26, 99, 99, 99};
    u8 pairs[6] = {};
    downsampleBoxFilter(wideRow, 5, 1, 1, pairs, 3);
    EXPECT_EQ((std::vector<u8>{1, 11, 21, 5, 15, 25}), std::vector<u8>(pairs, pairs + 6));
    const u8 column[] = {1, 2, 3, 3, 4, 5, 99, 99, 99};
    u8 one[3] = {};
    downsampleBoxFilter(column, 1, 3, 1, one, 3);
    EXPECT_EQ((std::vector<u8>{2, 3, 4}), std::vector<u8>(one, one + 3));

    // Four 16-bit channels near the top of their range.
    const u16 high[] = {60000, 1, 2, 3, 60001, 5, 6, 7, 60002, 9, 10, 11, 60003, 13, 14, 15};
    u16 average[4] = {};
    // The first channel adds up to 240006, far beyond 16 bits, so the sum needs a wider type than
    // the samples. Divided by 4 it is 60001.5, cut down to 60001.
    downsampleBoxFilter(high, 2, 2, 1, average, 4);
    EXPECT_EQ((std::vector<u16>{60001, 7, 8, 9}), std::vector<u16>(average, average + 4));
}

TEST(PixelFormatTest, BoxFilterVolumeAndWideChannels) {
    const u16 volume[] = {1, 2, 3, 4, 5, 6, 7, 8000}; // 2x2x2, one channel
    u16 out16 = 0;
    // All eight texels count: 8028 / 8 is 1003 after truncation. The large last value lies in the
    // second slice, so leaving that slice out would give 2.
    downsampleBoxFilter(volume, 2, 2, 2, &out16, 1);
    EXPECT_EQ((1 + 2 + 3 + 4 + 5 + 6 + 7 + 8000) / 8, out16);

    // Four large 32-bit channel values average without wrapping.
    const u32 wide[] = {0x80000000u, 0x80000002u, 0x80000004u, 0x80000006u};
    u32 out32 = 0;
    // The sum is 0x20000000C. Kept in 32 bits it would shrink to 12 and the average to 3.
    downsampleBoxFilter(wide, 2, 2, 1, &out32, 1);
    EXPECT_EQ(0x80000003u, out32);
}

TEST(PixelFormatTest, GenerateMipMapsPerFace) {
    // Two faces of 4x2, one channel: levels 2x1 and 1x1 each, written face after face.
    const u8 source[] = {0, 4, 8, 12, 0, 4, 8, 12, 100, 100, 100, 100, 200, 200, 200, 200};
    u8 destination[6] = {};
    // The first argument is the number of faces, the last the number of levels to make below the
    // base, which itself is not written. Face 0 averages to 2 and 10, then to 6; face 1 has a row
    // of 100 above a row of 200 and gives 150 throughout.
    generateMipMaps(2, destination, source, 4, 2, 1, 1, 2);
    EXPECT_EQ((std::vector<u8>{2, 10, 6, 150, 150, 150}),
              std::vector<u8>(destination, destination + 6));

    // With no faces, or with no levels, nothing is written.
    u8 untouched[2] = {7, 7};
    generateMipMaps(0, untouched, source, 4, 2, 1, 1, 2);
    generateMipMaps(1, untouched, source, 4, 2, 1, 1, 0);
    EXPECT_EQ(7, untouched[0]);

    const u32 wide[] = {4, 8, 12, 16};
    u32 levels[3] = {};
    // The form for 32-bit texels takes no face count. The single row pairs up as 4, 8 and 12, 16,
    // giving 6 and 14, and these average to 10.
    generateMipMaps(levels, wide, 4, 1, 1, 1, 2);
    EXPECT_EQ((std::vector<u32>{6, 14, 10}), std::vector<u32>(levels, levels + 3));
}

TEST(PixelFormatTest, FlipRows) {
    u8 image[] = {1, 1, 1, 2, 2, 2, 3, 3, 3}; // 1x3 RGB
    // With an odd number of rows the middle one stays where it is.
    flipImageVertically(ImageLayoutRgb, 1, image, sizeof(image), 3, 1);
    EXPECT_EQ((std::vector<u8>{3, 3, 3, 2, 2, 2, 1, 1, 1}), std::vector<u8>(image, image + 9));

    u8 slices[] = {1, 2, 3, 4}; // 1x2 grey, two slices: each slice flips on its own
    // Turning both slices over as one image would give 4, 3, 2, 1 and so swap the slices as well.
    flipImageVertically(ImageLayoutGrey, 1, slices, sizeof(slices), 2, 2);
    EXPECT_EQ((std::vector<u8>{2, 1, 4, 3}), std::vector<u8>(slices, slices + 4));
}

TEST(PixelFormatTest, FlipDxtBlocks) {
    // 4x8 DXT1: two block rows of one block; rows swap and each block's index bytes reverse.
    u8 dxt1[16] = {1, 2, 3, 4, 10, 11, 12, 13, 5, 6, 7, 8, 20, 21, 22, 23};
    flipImageVertically(ImageLayoutDxt1, 4, dxt1, sizeof(dxt1), 8, 1);
    EXPECT_EQ((std::vector<u8>{5, 6, 7, 8, 23, 22, 21, 20, 1, 2, 3, 4, 13, 12, 11, 10}),
              std::vector<u8>(dxt1, dxt1 + 16));

    u8 dxt3[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // The first eight bytes of a DXT3 block hold alpha at two bytes a row, so they reverse in
    // pairs: 6, 7 comes first. The two end colours in bytes 8 to 11 belong to the whole block and
    // stay, and the four index bytes reverse one by one.
    flipImageVertically(ImageLayoutDxt3, 4, dxt3, sizeof(dxt3), 4, 1);
    EXPECT_EQ((std::vector<u8>{6, 7, 4, 5, 2, 3, 0, 1, 8, 9, 10, 11, 15, 14, 13, 12}),
              std::vector<u8>(dxt3, dxt3 + 16));

    // DXT5 alpha rows 0x123, 0x456, 0x789, 0xABC packed little-endian from byte 2.
    u8 dxt5[16] = {200, 100, 0x23, 0x61, 0x45, 0x89, 0xC7, 0xAB, 8, 9, 10, 11, 12, 13, 14, 15};
    // A DXT5 alpha row is four 3-bit indices, 12 bits, so rows share bytes and cannot be swapped
    // bytewise. Reversed, the first two rows pack as 0x789ABC, stored as BC 9A 78. The end values
    // 200 and 100 stay in front.
    flipImageVertically(ImageLayoutDxt5, 4, dxt5, sizeof(dxt5), 4, 1);
    EXPECT_EQ((std::vector<u8>{200, 100, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12, 8, 9, 10, 11, 15, 14,
                               13, 12}),
              std::vector<u8>(dxt5, dxt5 + 16));
}

TEST(PixelFormatTest, FlipSmallDxtLevelsReversesTheirMeaningfulRows) {
    u8 twoRows[8] = {1, 2, 3, 4, 10, 11, 12, 13};
    // At a height of 2 only the first two index rows carry texels, so 10 and 11 swap while 12 and
    // 13 stay. Reversing all four would move unused rows into the picture.
    flipImageVertically(ImageLayoutDxt1, 2, twoRows, sizeof(twoRows), 2, 1);
    EXPECT_EQ((std::vector<u8>{1, 2, 3, 4, 11, 10, 12, 13}), std::vector<u8>(twoRows, twoRows + 8));

    u8 oneRow[8] = {1, 2, 3, 4, 10, 11, 12, 13};
    // A single row has nothing to trade places with, so the block is unchanged.
    flipImageVertically(ImageLayoutDxt1, 1, oneRow, sizeof(oneRow), 1, 1);
    EXPECT_EQ((std::vector<u8>{1, 2, 3, 4, 10, 11, 12, 13}), std::vector<u8>(oneRow, oneRow + 8));

    // Width 6 has two blocks per row even though 6 / 4 is 1.
    u8 wide[32] = {};
    for (u8 i = 0; i < 32; ++i)
        wide[i] = i;
    // Two blocks of 8 bytes make a block row of 16, so the top row must now hold bytes 16 to 31.
    // Each block keeps its own colours and reverses its own index bytes: 20 to 23 become 23 to 20.
    flipImageVertically(ImageLayoutDxt1, 6, wide, sizeof(wide), 8, 1);
    EXPECT_EQ((std::vector<u8>{16, 17, 18, 19, 23, 22, 21, 20, 24, 25, 26, 27, 31, 30, 29, 28}),
              std::vector<u8>(wide, wide + 16));
}

} // namespace
