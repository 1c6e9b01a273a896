/*
 * Checks how a texture description turns into a byte count. A mipmap request is resolved to a
 * number of levels below the base, normalization raises zero extents to one and stores the
 * resolved count, and the memory size adds up the levels of all faces. The size cases go through
 * normalization first, so they depend on both earlier steps.
 */
#include "base/3d/TextureObjectDesc.h"

#include <gtest/gtest.h>

#include <limits>

TEST(TextureObjectDesc, DefaultsDescribeA512SquareRgbTextureWithAFullChain) {
    const TextureObjectDesc desc;
    EXPECT_EQ(desc.data, nullptr);
    EXPECT_FALSE(desc.hasMipmaps);
    EXPECT_EQ(desc.mipmapCount, -1);
    EXPECT_EQ(desc.width, 512u);
    EXPECT_EQ(desc.height, 512u);
    EXPECT_EQ(desc.depth, 1u);
    EXPECT_EQ(desc.type, TextureType2D);
    EXPECT_EQ(desc.format, PF_BYTE_RGB24);
    EXPECT_EQ(desc.usage, 5u);
    EXPECT_EQ(desc.minFilter, TextureFilterLinear);
    EXPECT_EQ(desc.mipFilter, TextureFilterPoint);
    EXPECT_EQ(desc.magFilter, TextureFilterLinear);
    EXPECT_EQ(desc.wrapU, TextureWrapRepeat);
    EXPECT_EQ(desc.maxAnisotropy, 2u);
}

TEST(TextureObjectDesc, MipmapCountResolution) {
    struct Case {
        i32 count;
        u32 width, height, depth;
        u32 levels;
    };
    // The result leaves out the base level. A negative count halves the smallest extent until it
    // is 4 or less: 256 takes six steps, and 5 takes one, to 2. A larger explicit count is capped
    // by the largest extent instead, so 512 x 256 allows nine.
    const Case cases[] = {
        {-1, 512, 512, 1, 7}, // down to 4 x 4
        {-1, 512, 256, 1, 6}, {-1, 4, 4, 1, 0},
        {-1, 5, 9, 1, 1},     {-1, 1, 1, 1, 0},
        {-1, 64, 64, 1, 4},   {-1, 64, 64, 2, 0},   // a volume's depth counts from 2 up
        {-1, 64, 64, 16, 2},  {-7, 512, 512, 1, 7}, // every negative count asks for the full chain
        {0, 512, 512, 1, 0},  {3, 512, 512, 1, 3},
        {9, 512, 256, 1, 9}, // down to 1 x 1
        {20, 512, 256, 1, 9}, {std::numeric_limits<i32>::max(), 16, 16, 1, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolveMipmapCount(c.count, c.width, c.height, c.depth), c.levels)
            << c.count << " " << c.width << "x" << c.height << "x" << c.depth;
}

TEST(TextureObjectDesc, NormalizationTakesZeroExtentsAsOne) {
    TextureObjectDesc desc;
    desc.width = 0;
    desc.height = 0;
    desc.depth = 0;
    const TextureObjectDesc normalized = normalizeTextureDesc(desc);
    EXPECT_EQ(normalized.width, 1u);
    EXPECT_EQ(normalized.height, 1u);
    EXPECT_EQ(normalized.depth, 1u);
    // The default request of -1 resolves to no further levels, because an extent of 1 is already
    // below the limit of 4.
    EXPECT_EQ(normalized.mipmapCount, 0);
}

TEST(TextureObjectDesc, MemorySizeSumsEveryLevelOfEveryFace) {
    struct Case {
        const char* name;
        PixelFormat format;
        TextureType type;
        u32 width, height, depth;
        i32 mipmapCount;
        u64 bytes;
    };
    // Block formats round each level up to whole 4 x 4 blocks: 5 x 5 in DXT5 takes 2 x 2 blocks of
    // 16 bytes, 64 in all. The cube is six times the 2D chain, and a volume halves its depth too.
    const Case cases[] = {
        // 512 down to 4: 1048576 + 262144 + 65536 + 16384 + 4096 + 1024 + 256 + 64.
        {"rgba full chain", PF_BYTE_RGBA32, TextureType2D, 512, 512, 1, -1, 1398080},
        {"rgba cube full chain", PF_BYTE_RGBA32, TextureTypeCube, 512, 512, 1, -1, 8388480},
        {"rgb single level", PF_BYTE_RGB24, TextureType2D, 3, 5, 1, 0, 45},
        {"levels stop halving at 1", PF_L8, TextureType2D, 8, 2, 1, 3, 16 + 4 + 2 + 1},
        {"dxt1 blocks", PF_DXT1, TextureType2D, 8, 8, 1, 3, 32 + 8 + 8 + 8},
        {"dxt5 blocks", PF_DXT5, TextureType2D, 5, 5, 1, 0, 64},
        {"volume", PF_BYTE_RGBA32, TextureTypeVolume, 4, 4, 4, 2, 256 + 32 + 4},
        {"zero width", PF_A8, TextureType2D, 0, 4, 1, 0, 4},
        {"past 32 bits", PF_FLOAT_RGBA128, TextureType2D, 65536, 65536, 1, 0, 68719476736ull},
    };
    for (const Case& c : cases) {
        TextureObjectDesc desc;
        desc.format = c.format;
        desc.type = c.type;
        desc.width = c.width;
        desc.height = c.height;
        desc.depth = c.depth;
        desc.mipmapCount = c.mipmapCount;
        EXPECT_EQ(computeTextureMemorySize(normalizeTextureDesc(desc)), c.bytes) << c.name;
    }
}
