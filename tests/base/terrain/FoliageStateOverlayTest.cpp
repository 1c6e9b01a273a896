/*
 * Checks how an overlay turns the density map under its layers into a small A1R5G5B5 image.
 * Setting a colour registers a layer, a generate call fills the image from blocks of map pixels,
 * and isReady() then uploads the result to the texture. A pixel of 0 is transparent, whereas a
 * colour that was set carries the top bit, so even black is stored as 0x8000. The tests sow real
 * density maps and compare exact pixels, and the last one lets Pillow decode the image
 * independently.
 */
#include "base/terrain/FoliageStateOverlay.h"

#include "base/terrain/FoliageTestSupport.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using Options = GrowingLayer::Options;

// Each channel becomes a byte and keeps its top five bits, red highest, with the alpha bit set.
// For (0.2, 0.6, 0.1) the bytes 51, 153 and 25 shift down to 6, 19 and 3. Values outside 0 to 1
// are clamped and NaN counts as 0, so the NaN case leaves only alpha and green: 0x8000 | 31 << 5 =
// 0x83E0.
TEST(FoliageStateOverlayTest, ColoursPackAsA1R5G5B5) {
    const struct {
        f32 r, g, b;
        u16 packed;
    } cases[] = {
        {1.0f, 0.0f, 0.0f, 0xFC00},
        {0.0f, 0.0f, 0.0f, 0x8000},
        {0.5f, 0.5f, 0.5f, 0xC210},
        {0.2f, 0.6f, 0.1f, 0x8000 | 6 << 10 | 19 << 5 | 3},
        {1.5f, -0.2f, 1.0f, 0xFC1F},
        {std::numeric_limits<f32>::quiet_NaN(), 1.0f, 0.0f, 0x83E0},
    };
    for (const auto& c : cases) {
        const u16 packed = FoliageStateOverlay::packColorA1R5G5B5(
            FoliageStateOverlay::channelToByte(c.r), FoliageStateOverlay::channelToByte(c.g),
            FoliageStateOverlay::channelToByte(c.b));
        EXPECT_EQ(packed, c.packed) << c.r << " " << c.g << " " << c.b;
    }
    // These bytes fit a scale of 256 with the fraction dropped: 51.2, 153.6 and 25.6. Rounding on
    // a scale of 255 would turn 0.1 into 26.
    EXPECT_EQ(FoliageStateOverlay::channelToByte(0.2f), 51);
    EXPECT_EQ(FoliageStateOverlay::channelToByte(0.6f), 153);
    EXPECT_EQ(FoliageStateOverlay::channelToByte(0.1f), 25);
}

TEST(FoliageStateOverlayTest, LayersMustShareOneDensityMap) {
    GrowingLayer wheat(Options{.typeIndex = 1, .typeIndexChannels = 4});
    // Barley only borrows wheat's map, so wheat has to be declared first and destroyed last.
    GrowingLayer barley(Options{.typeIndex = 2, .typeIndexChannels = 4}, *wheat.map);
    GrowingLayer elsewhere(Options{.typeIndex = 3, .typeIndexChannels = 4});
    GrowingLayer untyped(Options{});
    FoliageStateOverlay overlay("map", 4, 4);
    overlay.setFruitTypeColor(wheat, 1.0f, 0.0f, 0.0f);
    overlay.setFruitTypeColor(barley, 0.0f, 1.0f, 0.0f);
    overlay.setFruitTypeColor(untyped, 0.0f, 0.0f, 1.0f); // no type index: ignored
    overlay.setGrowthStateColor(wheat, 16, 1.0f, 1.0f, 1.0f); // no such state value
    // The sink starts here so that the compared text holds just the messages of the two calls that
    // follow.
    RecordingLogSink log;
    overlay.setFruitTypeColor(elsewhere, 1.0f, 1.0f, 1.0f);
    overlay.setGrowthStateColor(elsewhere, 1, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(log.joined(),
              "Error: setting fruit type color with invalid foliage transform group. All "
              "transform groups need to share the same density map\n"
              "Error: setting growth state color with invalid foliage transform group. All "
              "transform groups need to share the same density map\n");
    EXPECT_EQ(overlay.getFruitTypeColor(1), 0xFC00);
    EXPECT_EQ(overlay.getFruitTypeColor(2), 0x83E0);
    // A rejected call must leave no trace: 0 means never set, because any colour that was set has
    // the alpha bit.
    EXPECT_EQ(overlay.getFruitTypeColor(3), 0);
    // After a reset any map may come first.
    overlay.reset();
    EXPECT_EQ(overlay.getFruitTypeColor(1), 0);
    overlay.setFruitTypeColor(elsewhere, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ(overlay.getFruitTypeColor(3), 0xFFFF);
}

TEST(FoliageStateOverlayTest, WithoutLayersTheMapIsTransparentAndUploadedOnce) {
    RecordingRenderDevice device;
    FoliageStateOverlay overlay("map", 8, 4);
    overlay.createTexture(device);
    auto* const texture = static_cast<RecordingTexture*>(overlay.getTexture());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->desc.format, PF_A1R5G5B5);
    EXPECT_EQ(texture->desc.width, 8u);
    EXPECT_TRUE(overlay.isReady());
    // With nothing generated yet, isReady() has nothing to upload and leaves the texture unlocked.
    EXPECT_EQ(texture->lockCount, 0u);
    overlay.generateFruitTypeColors();
    EXPECT_EQ(overlay.getState(), FoliageStateOverlay::Generated);
    EXPECT_EQ(overlay.getImage(), std::vector<u16>(32, 0));
    // isReady() is more than a query: the first call after a generate locks the texture once and
    // returns the state to Idle, and the second finds no work. The Generated state therefore has
    // to be checked before it.
    EXPECT_TRUE(overlay.isReady());
    EXPECT_EQ(texture->lockCount, 1u);
    EXPECT_TRUE(overlay.isReady());
    EXPECT_EQ(texture->lockCount, 1u);
    EXPECT_EQ(overlay.getState(), FoliageStateOverlay::Idle);
}

// A 4096 map under a 128 x 128 image: 32 x 32 pixel blocks, image row 0 showing the last
// 32 density rows. A block's search ends at the first pixel of a registered type, even
// when its colour was never set.
TEST(FoliageStateOverlayTest, ImageRowsShowTheMapUpsideDownInBlocks) {
    // Type takes channels 0 and 1, and the growth state takes 2 to 4. The layers use types 1 and 2
    // because unplanted pixels read as type 0, which must stay unregistered for the rest of the
    // image to be transparent.
    Options options{.numStates = 4, .growthStates = 4, .channelOffset = 2, .numChannels = 3,
                    .typeIndex = 1, .mapSize = 4096, .mapChannels = 5, .typeIndexChannels = 2,
                    .cellsPerSide = 128};
    GrowingLayer wheat(options);
    options.typeIndex = 2;
    GrowingLayer barley(options, *wheat.map);
    DensityMap& map = *wheat.map;
    const auto plant = [&](u32 x, u32 z, u32 type, u32 value) {
        setChannelsAt(map, x, z, 0, 2, type);
        setChannelsAt(map, x, z, 2, 3, value);
    };
    // The image row is 127 - z / 32 and the column is x / 32, both in whole numbers. So z = 4064
    // gives row 0, while z = 4063, one pixel lower, already falls into row 1.
    plant(0, 4064, 1, 2);      // image (0, 0)
    plant(40, 4063, 2, 3);     // image row 1, column 1
    plant(100, 4095, 1, 1);    // image (0, 3): state value 1 was never given a colour ...
    plant(101, 4095, 2, 3);    // ... so this later pixel of the block is not reached
    plant(4095, 0, 2, 4);      // image (127, 127)
    plant(200, 4080, 3, 2);    // type 3 has no layer: nothing
    FoliageStateOverlay overlay("map", 128, 128);
    overlay.setGrowthStateColor(wheat, 2, 1.0f, 0.0f, 0.0f);
    overlay.setGrowthStateColor(barley, 3, 0.0f, 1.0f, 0.0f);
    overlay.setGrowthStateColor(barley, 4, 0.0f, 0.0f, 1.0f);
    overlay.setFruitTypeColor(wheat, 1.0f, 1.0f, 0.0f);
    overlay.generateGrowthStateColors();
    const std::vector<u16>& image = overlay.getImage();
    // Pixel 3 stays 0 here: its block stops at wheat with state 1, which has no growth colour.
    std::vector<u16> expected(128 * 128, 0);
    expected[0] = 0xFC00;
    expected[128 + 1] = 0x83E0;
    expected[127 * 128 + 127] = 0x801F;
    EXPECT_EQ(image, expected);
    overlay.generateFruitTypeColors();
    EXPECT_EQ(overlay.getImage()[0], 0xFFE0);
    // The same block now shows wheat's yellow, since fruit colours depend on the type alone and
    // not on the state value.
    EXPECT_EQ(overlay.getImage()[3], 0xFFE0);
    EXPECT_EQ(overlay.getImage()[128 + 1], 0); // barley's fruit colour was never set
}

// Sizes that do not divide the map, and images larger than it, stay inside the image.
TEST(FoliageStateOverlayTest, AnyImageSizeStaysInsideTheImage) {
    GrowingLayer wheat(Options{.typeIndex = 0});
    for (u32 x = 0; x < 16; ++x)
        for (u32 z = 0; z < 16; ++z)
            wheat.sow(x, z, 1);
    const u32 sizes[][2] = {{5, 3}, {16, 16}, {17, 40}, {1, 1}, {300, 2}};
    for (const auto& size : sizes) {
        FoliageStateOverlay overlay("map", size[0], size[1]);
        overlay.setFruitTypeColor(wheat, 1.0f, 0.0f, 0.0f);
        overlay.generateFruitTypeColors();
        // The map is 16 pixels wide, so a longer image side leaves less than one map pixel per
        // image pixel, and the image is expected to stay transparent. One side is enough: 300 x 2
        // gives 0 although its height fits.
        const bool covered = size[0] <= 16 && size[1] <= 16;
        EXPECT_EQ(overlay.getImage().front(), covered ? 0xFC00 : 0) << size[0] << "x" << size[1];
    }
}

TEST(FoliageStateOverlayTest, PillowDecodesTheColoursOfTheImage) {
    GrowingLayer wheat(Options{.typeIndex = 0, .cellsPerSide = 4});
    // Every pixel is of type 0 (the map has no type-index channels), so each 8 x 8 block
    // shows its first pixel: the lowest row's leftmost.
    wheat.sow(0, 8, 1);
    // The upper half of the map is the first image row, so states 1 and 2 come out first, followed
    // by state 3 and the unsown state 0 of block (8, 0).
    wheat.sow(8, 8, 2);
    wheat.sow(0, 0, 3);
    FoliageStateOverlay overlay("map", 2, 2);
    overlay.setGrowthStateColor(wheat, 0, 0.0f, 0.0f, 0.0f);
    overlay.setGrowthStateColor(wheat, 1, 1.0f, 0.0f, 0.0f);
    overlay.setGrowthStateColor(wheat, 2, 0.2f, 0.6f, 0.1f);
    overlay.setGrowthStateColor(wheat, 3, 0.0f, 0.0f, 0.0f);
    overlay.generateGrowthStateColors();
    std::vector<unsigned char> bytes;
    // The raw decoder reads little-endian pixels, so the low byte goes first: 0xFC00 is written as
    // 00 FC.
    for (const u16 pixel : overlay.getImage()) {
        bytes.push_back(static_cast<unsigned char>(pixel));
        bytes.push_back(static_cast<unsigned char>(pixel >> 8));
    }
    ScratchFolder folder;
    const std::string path = folder.file("image.raw");
    writeBinaryFile(path, bytes);
    const CommandResult result = runCommand(
        "/usr/bin/python3 -c \"from PIL import Image; print(list(Image.frombytes('RGB', (2, 2), "
        "open('" + path + "', 'rb').read(), 'raw', 'BGR;15').getdata()))\"");
    // Pillow widens five bits to eight as v * 255 / 31 without the fraction: 6, 19 and 3 become
    // 49, 156 and 24. The RGB result has no alpha, so this test can't tell black from transparent.
    EXPECT_EQ(result.text(), "[(255, 0, 0), (49, 156, 24), (0, 0, 0), (0, 0, 0)]\n");
}

} // namespace
