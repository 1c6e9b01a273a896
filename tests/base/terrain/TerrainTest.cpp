/*
 * Checks a height-map terrain against values that are written down, computed here by a plain form
 * of the same rule, or taken from a reference helper. A typical test loads a fixture image, adds
 * layers, calls buildPatches and then reads back weights, LOD colours or patch data. The queue and
 * the log belong to the fixture object, so they outlast the terrains, which are locals of the test
 * bodies. The LOD colour tests share one slow calculation, which reads the weights buildPatches
 * has already normalised and therefore has to run after it. Many float results are compared
 * exactly, so the order of arithmetic in the expected values matters.
 */
#include "base/3d/ITextureObject.h"
#include "base/core/StreamQueue.h"
#include "base/render/Texture.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/TerrainDesc.h"
#include "base/image/ImageFile.h"
#include "base/image/ImageScale.h"

#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"
#include "support/TerrainFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

class TerrainTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a missing fixture folder gives
    // one clear failure instead of many failed loads.
    void SetUp() override { ASSERT_FALSE(terrainFixtureFolder().empty()); }

    // A terrain with the heights of file, or one without heights when it was refused.
    std::unique_ptr<GeoMipMappingTerrain> load(const std::string& file, f32 heightScale = 65535.0f,
                                               f32 unitsPerPixel = 1.0f) {
        // The terrain is returned even when the heightmap is refused, so that a test can look at
        // its size of 0; callers that need heights must check the size themselves.
        auto terrain = std::make_unique<GeoMipMappingTerrain>(&queue);
        // Raw heights run up to 65535, so dividing by that makes heightScale the height of a
        // full-white pixel. With the default of 65535 the factor is 1 and heights equal raw
        // values; with 300 a raw 65535 becomes 300.
        if (terrain->loadHeightmap(file)) terrain->setScales(heightScale / 65535.0f, unitsPerPixel);
        return terrain;
    }

    // Describes a layer whose name is its weight-map file. With a colour given, the layer gets a
    // one-texel distance map; without one, the distance fields keep their defaults and the terrain
    // derives the colour from the detail texture.
    static TerrainLayerDesc layer(const std::string& weights, std::vector<u8> color = {},
                                  const std::string& detail = "detail.png") {
        TerrainLayerDesc desc;
        desc.name = weights;
        desc.detailMapFile = detail;
        desc.weightMapFile = weights;
        desc.unitSize = 4.0f;
        if (!color.empty()) {
            // The size is set to 1 by 1 whatever the number of bytes, so a caller that passes more
            // than one texel has to overwrite distanceWidth and distanceHeight afterwards.
            desc.distanceColor = std::move(color);
            desc.distanceWidth = desc.distanceHeight = 1;
        }
        return desc;
    }

    // Terrains receive a pointer to this queue. As a fixture member it is destroyed after the test
    // body has ended and its terrains are gone.
    StreamQueue queue{1024};
    // Gathers messages over the whole test. Tests that compare the text for each case clear the
    // pieces first, or earlier messages would still be in the joined string.
    RecordingLogSink log;
};

// A side of 2^n pixels is widened by one to 2^n + 1, as 1024 becomes 1025, while a side that
// already has the extra pixel, such as 257, is kept. Other widths, non-square images and missing
// files leave the size at 0 and log one exact message.
TEST_F(TerrainTest, HeightmapSizesAndRefusals) {
    struct Case {
        const char* file;
        u32 size; // 0: refused
        const char* message;
    };
    const Case cases[] = {
        {"gradient1024.png", 1025, ""},
        {"gradient1025.png", 1025, ""},
        {"hills257.png", 257, ""},
        {"square1000.png", 0,
         "Error: Load heightmap 'square1000.png': width must either be n^2 or n^2+1\n"},
        {"wide512x256.png", 0,
         "Error: Load heightmap 'wide512x256.png': height and width must be equal\n"},
        {"missing.png", 0, "Error: Failed to load heightmap 'missing.png'\n"},
    };
    for (const Case& c : cases) {
        log.pieces.clear();
        const auto terrain = load(c.file);
        EXPECT_EQ(terrain->getSize(), c.size) << c.file;
        // For accepted files the expected message is empty, so this also checks that a successful
        // load logs nothing.
        EXPECT_EQ(log.joined(), c.message) << c.file;
    }
}

// The 1024-pixel image has no row or column 1024 of its own. The added ones must repeat index
// 1023, and the corner they share is left out of the loop because it follows a different rule.
TEST_F(TerrainTest, WidenedMapCopiesLastRowAndColumnAndAveragesTheCorner) {
    const auto widened = load("gradient1024.png");
    const auto full = load("gradient1025.png");
    ASSERT_EQ(widened->getSize(), 1025u);
    for (u32 i = 0; i < 1024; ++i) {
        EXPECT_EQ(widened->getRawHeight(1024, i), widened->getRawHeight(1023, i)) << i;
        EXPECT_EQ(widened->getRawHeight(i, 1024), widened->getRawHeight(i, 1023)) << i;
    }
    // The corner is the truncated mean of its two neighbours on the added row and column. Two raw
    // heights add up to at most 131070, so the sum does not overflow.
    const u32 mean = (widened->getRawHeight(1024, 1023) + widened->getRawHeight(1023, 1024)) / 2;
    EXPECT_EQ(widened->getRawHeight(1024, 1024), mean);
    // ImageMagick's gradient runs from white at the top row to black at the bottom.
    EXPECT_EQ(full->getRawHeight(0, 0), 65535);
    // The second argument is the row: z = 1024 is the bottom of the gradient, where the raw height
    // is 0.
    EXPECT_EQ(full->getRawHeight(512, 1024), 0);
    EXPECT_EQ(full->getMaxRawHeight(), 65535);
    EXPECT_EQ(full->getMinRawHeight(), 0);
}

// The reference holds 400 height samples followed by 81 normal samples. Both kinds start with the
// pixel position; a height row then has the height at index 2, a normal row has x at index 2 and z
// at index 4.
TEST_F(TerrainTest, BilinearHeightsAndSobelNormalsMatchSciPy) {
    const f32 heightScale = 300.0f;
    const f32 unitsPerPixel = 2.0f;
    const auto terrain = load("hills257.png", heightScale, unitsPerPixel);
    const auto reference = terrainReference("hills257.png", heightScale, unitsPerPixel, 400, 7);
    ASSERT_EQ(reference.size(), 400u + 81u);
    for (u32 i = 0; i < 400; ++i) {
        const std::vector<double>& r = reference[i];
        // The tolerance is a thousandth of the height range, here 0.3 units at a scale of 300,
        // because the reference is computed separately in double precision.
        EXPECT_NEAR(terrain->getHeightAtPixel(static_cast<f32>(r[0]), static_cast<f32>(r[1])), r[2],
                    1e-3 * heightScale)
            << r[0] << " " << r[1];
    }
    for (u32 i = 400; i < reference.size(); ++i) {
        const std::vector<double>& r = reference[i];
        const Vector3 n = terrain->getNormalAtPixel(static_cast<i32>(r[0]), static_cast<i32>(r[1]));
        EXPECT_NEAR(n.x, r[2], 1e-3 * heightScale) << r[0] << " " << r[1];
        // Normals are not scaled to unit length: y stays exactly 1 while x and z carry the slope.
        EXPECT_EQ(n.y, 1.0f);
        EXPECT_NEAR(n.z, r[4], 1e-3 * heightScale) << r[0] << " " << r[1];
    }
}

// The rule written out (corners past the last row or column repeat the pixel's own), bit for
// bit, at random points over and around the map and at the cell corners, edges included.
TEST_F(TerrainTest, HeightsEqualTheBilinearRuleEverywhere) {
    const auto terrain = load("hills257.png", 300.0f, 2.0f);
    const u32 size = terrain->getSize();
    const f32 scale = terrain->getHeightScale();
    const auto rule = [&](f32 px, f32 pz) {
        // The range is written as a negated "inside" test so that NaN, which fails each
        // comparison, also gives 0. The upper bound includes size itself: on this 257-pixel map
        // 257.0 is still inside although the last pixel is 256.
        if (!(px >= 0.0f && pz >= 0.0f && px <= size && pz <= size)) return 0.0f;
        // Truncation alone would turn a position of exactly 257 into pixel 257, one past the end.
        // The limit makes it pixel 256 with a fraction of 1.
        const u32 ix = std::min(static_cast<u32>(px), size - 1);
        const u32 iz = std::min(static_cast<u32>(pz), size - 1);
        const auto h = [&](u32 x, u32 z) {
            // The comparison adds 1 or 0 to the cell's own index, which caps the neighbour. In
            // cell 100 the neighbour is 101; in cell 256 the cap stays at 256, so a request for
            // 257 reads the pixel itself again.
            return static_cast<f32>(terrain->getRawHeight(std::min(x, ix + (ix + 1 < size)),
                                                          std::min(z, iz + (iz + 1 < size)))) *
                   scale;
        };
        const f32 fx = px - static_cast<f32>(ix), fz = pz - static_cast<f32>(iz);
        // Blends along x within both rows, then along z between them. The results are compared
        // with exact equality, so regrouping these float operations could make the test fail
        // without any change in the terrain.
        return (h(ix, iz) * (1.0f - fx) + h(ix + 1, iz) * fx) * (1.0f - fz) +
               (h(ix, iz + 1) * (1.0f - fx) + h(ix + 1, iz + 1) * fx) * fz;
    };
    std::vector<std::pair<f32, f32>> points;
    // A fixed seed gives the same points on each run. The generator relies on unsigned arithmetic
    // wrapping around.
    unsigned seed = 3;
    for (u32 i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly. Dividing by 2^24 gives a
        // fraction below 1, and the stretch by size + 2 less 1 spreads the points from -1 to about
        // 258, so some fall outside the map on either side.
        const f32 x = static_cast<f32>(seed >> 8) / 16777216.0f * (size + 2.0f) - 1.0f;
        seed = seed * 1103515245u + 12345u;
        points.push_back({x, static_cast<f32>(seed >> 8) / 16777216.0f * (size + 2.0f) - 1.0f});
    }
    // Positions where the rule changes: the start of the last pixel (256) and the float just below
    // it, the last accepted position (257) and the float just above it, which must give 0. They
    // are combined to 64 pairs, so corners are covered too.
    const f32 edges[] = {0.0f,
                         0.5f,
                         size - 1.5f,
                         size - 1.0f,
                         std::nextafter(size - 1.0f, 0.0f),
                         size - 0.5f,
                         static_cast<f32>(size),
                         std::nextafter(size + 0.0f, 1e9f)};
    for (const f32 x : edges)
        for (const f32 z : edges)
            points.push_back({x, z});
    // ASSERT stops at the first mismatch; otherwise a broken rule would print up to 20064
    // failures.
    for (const auto& [x, z] : points)
        ASSERT_EQ(terrain->getHeightAtPixel(x, z), rule(x, z)) << x << " " << z;
}

TEST_F(TerrainTest, HeightAndNormalEdges) {
    const auto ramp = load("ramp64.png", 65535.0f); // raw 1000 per column, size 65
    ASSERT_EQ(ramp->getSize(), 65u);
    // Positions outside give a height of 0 instead of the nearest border height: -0.1 is below the
    // range, 65.5 is beyond the size of 65, and NaN compares as neither.
    EXPECT_EQ(ramp->getHeightAtPixel(-0.1f, 3.0f), 0.0f);
    EXPECT_EQ(ramp->getHeightAtPixel(3.0f, 65.5f), 0.0f);
    EXPECT_EQ(ramp->getHeightAtPixel(NAN, 3.0f), 0.0f);
    // Halfway between column 2 (2000) and column 3 (3000), with a height factor of 1.
    EXPECT_FLOAT_EQ(ramp->getHeightAtPixel(2.5f, 3.0f), 2500.0f);
    // On the last row and column the missing neighbours repeat the pixel.
    EXPECT_FLOAT_EQ(ramp->getHeightAtPixel(2.5f, 64.5f), 2500.0f);
    // Column 64 was added by widening the 64-pixel image and repeats column 63, so the ramp ends
    // at 63000 and is not continued to 64000 or beyond.
    EXPECT_FLOAT_EQ(ramp->getHeightAtPixel(64.5f, 64.5f), 63000.0f);
    EXPECT_FLOAT_EQ(ramp->getHeightAtPixel(64.5f, 10.0f), 63000.0f);
    const auto flat = load("flat65.png", 1000.0f, 3.0f);
    // Both outer corners and an inner pixel are tried, because border pixels lack some of their
    // neighbours and must still give a level normal on flat ground.
    for (const i32 p : {0, 10, 64}) {
        const Vector3 n = flat->getNormalAtPixel(p, p);
        EXPECT_EQ(n.x, 0.0f);
        EXPECT_EQ(n.y, 1.0f);
        EXPECT_EQ(n.z, 0.0f);
    }
    // Outside the map the interpolated normal points straight up, in line with the height of 0
    // there.
    const Vector3 outside = ramp->getNormalAtPixelInterpolated(-1.0f, 2.0f, true);
    EXPECT_EQ(outside.y, 1.0f);
    EXPECT_EQ(outside.x, 0.0f);
    // Interpolated normals of a ramp: the same slope everywhere inside.
    const Vector3 slope = ramp->getNormalAtPixelInterpolated(10.3f, 20.7f, true);
    EXPECT_FLOAT_EQ(slope.x, ramp->getNormalAtPixel(10, 20).x);
}

// The normals of a rectangle at once are those of its pixels one by one, borders included,
// and its heights those of the raw heightmap (edges clamped).
TEST_F(TerrainTest, NormalsOfARectangleAreThoseOfItsPixels) {
    const auto hills = load("hills257.png", 900.0f, 2.0f);
    ASSERT_EQ(hills->getSize(), 257u);
    const struct {
        i32 x0, z0;
        u32 width, height;
    } rectangles[] = {{0, 0, 9, 9}, {100, 37, 17, 5}, {248, 250, 9, 7}, {-3, 252, 12, 8}};
    for (const auto& r : rectangles) {
        std::vector<Vector3> normals(r.width * r.height);
        std::vector<f32> heights(r.width * r.height);
        // Both output arrays must hold width * height entries and are filled row by row, so entry
        // (x, z) sits at z * width + x.
        hills->getNormalsAtPixels(r.x0, r.z0, r.width, r.height, normals.data(), heights.data());
        const i32 last = static_cast<i32>(hills->getSize()) - 1;
        for (u32 z = 0; z < r.height; ++z)
            for (u32 x = 0; x < r.width; ++x) {
                const i32 px = r.x0 + static_cast<i32>(x), pz = r.z0 + static_cast<i32>(z);
                const Vector3 one = hills->getNormalAtPixel(px, pz);
                const Vector3& at = normals[z * r.width + x];
                // Comparing the bytes is stricter than comparing floats: a zero of the other sign
                // would count as a difference.
                ASSERT_EQ(std::memcmp(&at, &one, sizeof(Vector3)), 0) << px << " " << pz;
                // The rectangle may leave the map while getRawHeight is asked only for indices
                // that exist, so the position is clamped first: (-3, 259) reads pixel (0, 256).
                const f32 raw = hills->getRawHeight(static_cast<u32>(std::clamp(px, 0, last)),
                                                    static_cast<u32>(std::clamp(pz, 0, last)));
                ASSERT_EQ(heights[z * r.width + x], raw * hills->getHeightScale()) << px << " " << pz;
            }
    }
}

// The patches on a side are (size - 1) / (patchSize - 1), since neighbouring patches share their
// border pixels: 1024 / 64 = 16. The levels follow log2(patchSize - 1) - 1, so 65 gives 5, 17
// gives 3 and the smallest patch, 3, gives 0.
TEST_F(TerrainTest, PatchGridAndLevels) {
    struct Case {
        const char* file;
        u32 patchSize;
        u32 lodTextureSize;
        u32 patches; // 0: refused
        u32 levels;
    };
    // Refused patch sizes are those below 3, 66, which is not 2^n + 1, and 129, which exceeds the
    // 65-pixel terrain. For the LOD texture 0, 24 and 8192 are refused, and so is 4 where patches
    // of 33 pixels make 8 on a side; a single texel is enough when there is one patch.
    const Case cases[] = {
        {"gradient1025.png", 65, 512, 16, 5}, {"gradient1025.png", 257, 512, 4, 7},
        {"hills257.png", 17, 16, 16, 3},      {"ramp64.png", 3, 64, 32, 0},
        {"ramp64.png", 65, 1, 1, 5},          {"ramp64.png", 1, 64, 0, 0},
        {"ramp64.png", 0, 64, 0, 0},          {"ramp64.png", 2, 64, 0, 0},
        {"ramp64.png", 66, 64, 0, 0},         {"ramp64.png", 129, 64, 0, 0},
        {"hills257.png", 33, 0, 0, 0},        {"hills257.png", 33, 24, 0, 0},
        {"hills257.png", 33, 4, 0, 0},        {"hills257.png", 33, 8192, 0, 0},
    };
    for (const Case& c : cases) {
        log.pieces.clear();
        // Each case gets a new terrain, so the 0 patches expected after a refusal cannot be hidden
        // by an earlier grid.
        GeoMipMappingTerrain grid(&queue);
        ASSERT_TRUE(grid.loadHeightmap(c.file));
        const bool built = grid.buildPatches(c.patchSize, c.lodTextureSize, false, 0.0f, 100.0f, &queue);
        EXPECT_EQ(built, c.patches != 0) << c.patchSize << " " << c.lodTextureSize;
        EXPECT_EQ(grid.getPatchesPerSide(), c.patches) << c.patchSize;
        if (built) {
            EXPECT_EQ(grid.getNumLodLevels(), c.levels) << c.patchSize;
            EXPECT_NE(grid.getPatch(c.patches - 1, c.patches - 1), nullptr);
        } else {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for the prefix.
            EXPECT_EQ(log.joined().rfind("Error: Terrain ", 0), 0u) << log.joined();
        }
    }
}

TEST_F(TerrainTest, LayerRefusals) {
    struct Case {
        TerrainLayerDesc desc;
        const char* message;
    };
    const Case cases[] = {
        {layer("weights_left.png", {}, "nothing.png"),
         "Error: Terrain layer texture 'nothing.png' not found.\n"},
        {layer("nothing.png"), "Error: Terrain weightmap 'nothing.png' not found.\n"},
        {layer("detail.png"),
         "Error: Terrain weightmap 'detail.png' incorrect format. Must be 8bit single channel.\n"},
        {layer("weights_narrow.png"), "Error: Terrain weightmap 'weights_narrow.png' must be square.\n"},
        {layer("weights_small.png"),
         "Error: Terrain weightmap 'weights_small.png' size incorrect. Same size as is needed.\n"},
    };
    // One good layer is added first. The count must then stay at 1 through each refusal, which
    // shows that a refused layer is not added and does not remove the existing one.
    const auto terrain = load("ramp64.png");
    terrain->addLayer(layer("weights_left.png"));
    ASSERT_EQ(terrain->getLayers().size(), 1u) << log.joined();
    for (const Case& c : cases) {
        log.pieces.clear();
        terrain->addLayer(c.desc);
        EXPECT_EQ(terrain->getLayers().size(), 1u) << c.message;
        // Only the end of the log is compared, so further messages may come before the terrain's
        // own.
        EXPECT_TRUE(log.joined().ends_with(c.message)) << log.joined();
    }
    // A distance map that could not be read skips the layer without a message.
    TerrainLayerDesc unread = layer("weights_right.png");
    // The helper was given no colour, so the descriptor names a distance map but carries no pixels
    // for it.
    unread.distanceMapFile = "distance.png";
    log.pieces.clear();
    terrain->addLayer(unread);
    EXPECT_EQ(terrain->getLayers().size(), 1u);
    EXPECT_EQ(log.joined(), "");
}

// Two layers more than the limit are offered. The surplus must be dropped with a message, and a
// terrain filled to the limit must still build.
TEST_F(TerrainTest, AtMost128Layers) {
    const auto terrain = load("ramp64.png");
    for (u32 i = 0; i < 130; ++i) terrain->addLayer(layer("weights_left.png", {1, 2, 3}));
    EXPECT_EQ(terrain->getLayers().size(), GeoMipMappingTerrain::MaxLayers);
    EXPECT_NE(log.joined().find("at most 128 layers"), std::string::npos);
    EXPECT_TRUE(terrain->buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
}

TEST_F(TerrainTest, DistanceColourOfTheDetailTexture) {
    const auto terrain = load("ramp64.png", 65535.0f, 2.0f);
    terrain->addLayer(layer("weights_left.png"));
    terrain->addLayer(layer("weights_right.png", {}, "detail_grey.png"));
    ASSERT_EQ(terrain->getLayers().size(), 2u);
    // (128, 128, 128) folded with 63 pixels of (200, 100, 50) by the bytewise mean.
    u8 expected[3] = {128, 128, 128};
    // The mean is applied again after each pixel, so the order and the rounding count and the
    // result is not a true average. Red goes 128, 164, 182, 191 and so on but sticks at 199,
    // because (199 + 200) / 2 truncates to 199; green and blue come down to 100 and 50.
    for (u32 i = 0; i < 63; ++i) {
        const u8 pixel[3] = {200, 100, 50};
        // The shared bits plus half of the differing bits give the truncated mean without a carry
        // out of the byte: for 128 and 200 that is 128 + (72 >> 1) = 164.
        for (u32 k = 0; k < 3; ++k)
            expected[k] = static_cast<u8>((expected[k] & pixel[k]) + ((expected[k] ^ pixel[k]) >> 1));
    }
    const TerrainLayer& first = terrain->getLayers()[0];
    EXPECT_EQ(first.distanceColor, std::vector<u8>(expected, expected + 3));
    EXPECT_FALSE(first.distanceColorGiven);
    // The terrain is 64 steps of 2 units wide, and a detail tile covers 4 units, which makes 32
    // repeats. The added 65th pixel does not count towards the width.
    EXPECT_FLOAT_EQ(first.repeat, 64.0f * 2.0f / 4.0f);
    // A grey detail image must yield a grey colour, so its single value has to reach the other
    // channels too.
    EXPECT_EQ(terrain->getLayers()[1].distanceColor[1], terrain->getLayers()[1].distanceColor[0]);
}

TEST_F(TerrainTest, WeightNormalisationAndLodColours) {
    const auto terrain = load("ramp64.png");
    terrain->addLayer(layer("weights_left.png", {255, 0, 0}));  // red on the left half
    terrain->addLayer(layer("weights_right.png", {0, 0, 255})); // blue on the right
    ASSERT_TRUE(terrain->buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
    const std::vector<u8>& rgb = terrain->getLodColorRgb();
    ASSERT_EQ(rgb.size(), 64u * 64u * 3u);
    // Blue, green, red per texel.
    EXPECT_EQ(rgb[(10 * 64 + 2) * 3 + 2], 255);
    // A texel starts at (row * 64 + column) * 3. Column 2 lies in the red layer's half and column
    // 60 in the blue one's, and each must show its layer's colour without any of the other.
    EXPECT_EQ(rgb[(10 * 64 + 2) * 3 + 0], 0);
    EXPECT_EQ(rgb[(10 * 64 + 60) * 3 + 0], 255);
    EXPECT_EQ(rgb[(10 * 64 + 60) * 3 + 2], 0);
    // The four-channel copy exists only for a terrain built as dynamic, which is the third
    // argument of buildPatches.
    EXPECT_TRUE(terrain->getLodColorRgba().empty());
}

// Each weight-map pixel's weights scaled to a sum of about 255, written out pixel by pixel:
// w * (1 / (sum / 255)) truncated, and 255 for the first layer where no layer has weight.
TEST_F(TerrainTest, WeightNormalisationEqualsThePlainRule) {
    const char* const weightMaps[] = {"weights_noise.png", "weights_sparse0.png", "grey64.png",
                                      "weights_sparse1.png", "weights_left.png"};
    const auto terrain = load("ramp64.png");
    std::vector<std::vector<u8>> expected;
    for (const char* const map : weightMaps) {
        terrain->addLayer(layer(map, {1, 2, 3}));
        // The custom deleter releases the pixels at the end of each round, also when the ASSERT
        // below leaves the test early.
        const std::unique_ptr<ImageDesc, void (*)(ImageDesc*)> image(
            new ImageDesc(loadImage(map, 0, 0)), deleteImageData);
        ASSERT_TRUE(image->valid);
        // The file's untouched bytes are copied before the image is released. The range assumes
        // one byte per pixel and 64 by 64 pixels.
        expected.emplace_back(image->data, image->data + 64 * 64);
    }
    // A refused layer would shift the indices, and the loops below would compare the weights of
    // different maps.
    ASSERT_EQ(terrain->getLayers().size(), expected.size());
    for (size_t i = 0; i < 64 * 64; ++i) {
        u32 sum = 0;
        // The sum is finished before any weight is overwritten; mixing the two steps would scale
        // later layers by a wrong total.
        for (const std::vector<u8>& weights : expected) sum += weights[i];
        // Two weights of 100 have the sum 200 and the factor 1.275, giving 127.5, truncated to 127
        // each, so the new total is 254 and not exactly 255. The reciprocal is multiplied as in
        // the stated rule, since a direct division may round differently.
        for (std::vector<u8>& weights : expected)
            if (sum > 0)
                weights[i] = static_cast<u8>(std::clamp(
                    static_cast<f32>(weights[i]) * (1.0f / (static_cast<f32>(sum) / 255.0f)), 0.0f,
                    255.0f));
        if (sum == 0) expected[0][i] = 255;
    }
    // Normalisation takes effect in buildPatches, so the layers' weights are compared only after
    // this call.
    ASSERT_TRUE(terrain->buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_EQ(terrain->getLayers()[k].weights, expected[k]) << weightMaps[k];
}

// The LOD colours, written out step by step over the whole map at once: every layer's weights
// resampled, each layer's distance colour texel weighted by its share, the global layer map
// mixed in, bytes in reversed order.
std::vector<u8> wholeLodMap(const GeoMipMappingTerrain& terrain, const ImageDesc& global,
                            f32 globalWeight) {
    const u32 s = terrain.getLodTextureSize();
    const size_t texels = size_t{s} * s;
    const std::vector<TerrainLayer>& layers = terrain.getLayers();
    std::vector<std::vector<u8>> weights(layers.size(), std::vector<u8>(texels));
    // The source size of 64 by 64 is fixed here, so the function suits only terrains whose weight
    // maps have that size. Each layer is resampled on its own, which means the weights of a texel
    // need no longer add up to 255.
    for (size_t k = 0; k < layers.size(); ++k)
        scaleImage(layers[k].weights.data(), 64, 64, 1, weights[k].data(), s, s, 0);
    std::vector<u8> globalTexels(texels * 3);
    scaleImage(global.data, global.width, global.height, 3, globalTexels.data(), s, s, 0);
    const auto distanceTexel = [s](u32 i, const TerrainLayer& layer, u32 side) {
        // The position across the map is multiplied by the number of repeats, and its fraction
        // picks the texel within one tile. With s = 64, i = 56, 2 repeats and a side of 3, t is
        // 1.75 and 0.75 * 3 = 2.25 picks texel 2. The minimum guards against rounding up to side
        // itself.
        const f32 t = static_cast<f32>(i) / static_cast<f32>(s) * static_cast<f32>(layer.distanceRepeat);
        return std::min(static_cast<u32>((t - std::floor(t)) * static_cast<f32>(side)), side - 1);
    };
    std::vector<u8> rgb(texels * 3);
    for (u32 r = 0; r < s; ++r)
        for (u32 c = 0; c < s; ++c) {
            const size_t texel = size_t{r} * s + c;
            f32 sum = 0.0f, colour[3] = {0.0f, 0.0f, 0.0f};
            // Dividing by this sum further down makes the shares add up to 1 again after the
            // resampling.
            for (const std::vector<u8>& w : weights) sum += static_cast<f32>(w[texel]) / 255.0f;
            // A texel without any weight skips the layers and keeps black as its base, which also
            // avoids a division by zero.
            for (size_t k = 0; k < layers.size() && sum > 0.0f; ++k) {
                const TerrainLayer& layer = layers[k];
                if (weights[k][texel] == 0) continue;
                // The row r runs through the height and the column c through the width, so a
                // distance map that is not square would be read wrongly if the two were swapped.
                const size_t at = size_t{distanceTexel(r, layer, layer.distanceColorHeight)} *
                                      layer.distanceColorWidth +
                                  distanceTexel(c, layer, layer.distanceColorWidth);
                for (u32 i = 0; i < 3; ++i)
                    colour[i] += static_cast<f32>(weights[k][texel]) / 255.0f / sum *
                                 static_cast<f32>(layer.distanceColor[at * 3 + i]);
            }
            for (u32 i = 0; i < 3; ++i) {
                // Moves the colour towards the global texel by globalWeight: from 100 towards 200
                // with 0.3 gives 130. Weights below 0 or above 1 overshoot, which the clamp on the
                // next line catches before the cast to a byte.
                colour[i] += globalWeight * (static_cast<f32>(globalTexels[texel * 3 + i]) - colour[i]);
                rgb[texel * 3 + 2 - i] = static_cast<u8>(std::clamp(colour[i], 0.0f, 255.0f));
            }
        }
    return rgb;
}

// Smaller, equal and larger than the weight maps, and not a whole number of the bands the
// terrain computes at a time.
TEST_F(TerrainTest, LodColoursEqualTheWholeMapWrittenOut) {
    const std::unique_ptr<ImageDesc, void (*)(ImageDesc*)> global(
        new ImageDesc(loadImage("global64.png", 0, 0)), deleteImageData);
    ASSERT_TRUE(global->valid);
    for (const u32 lodSize : {8u, 64u, 256u}) {
        SCOPED_TRACE(lodSize);
        const auto terrain = load("ramp64.png");
        terrain->addLayer(layer("weights_left.png", {200, 10, 30}));
        // Three by two texels of three bytes each, 18 in total. The helper sets the size to 1 by
        // 1, so the real size is put in below.
        TerrainLayerDesc tiled =
            layer("weights_noise.png", {1, 2, 3, 40, 50, 60, 70, 80, 90, 250, 240, 230, 5, 6, 7, 8, 9, 10});
        tiled.distanceWidth = 3;
        tiled.distanceHeight = 2;
        // Tiles of 9 units do not fit evenly into the 64 units of the terrain, so the repeat
        // handling is exercised as well.
        tiled.distanceMapUnitSize = 9.0f;
        terrain->addLayer(tiled);
        terrain->addLayer(layer("weights_right.png", {0, 90, 255}));
        ASSERT_EQ(terrain->getLayers().size(), 3u);
        // Has to come before buildPatches, because the colours read straight afterwards already
        // contain the global map.
        ASSERT_TRUE(terrain->loadGlobalLayerMap("global64.png"));
        ASSERT_TRUE(terrain->buildPatches(17, lodSize, false, 0.3f, 100.0f, &queue));
        EXPECT_EQ(terrain->getLodColorRgb(), wholeLodMap(*terrain, *global, 0.3f));
    }
}

// Layers that share a channel's value put that channel's colour on a whole number, where the
// float formula's rounding decides the byte; distinct values leave most texels clear of one.
// Global weights from none to beyond any bound the computation keeps.
TEST_F(TerrainTest, LodColoursEqualTheFormulaForSharedAndDistinctColours) {
    const std::unique_ptr<ImageDesc, void (*)(ImageDesc*)> global(
        new ImageDesc(loadImage("global64.png", 0, 0)), deleteImageData);
    ASSERT_TRUE(global->valid);
    struct Case {
        std::vector<std::vector<u8>> colors;
        f32 globalWeight;
    };
    const Case cases[] = {
        {{{10, 100, 200}, {40, 100, 200}, {70, 100, 200}, {250, 100, 200}}, 0.0f},
        {{{10, 100, 200}, {40, 100, 200}, {70, 100, 200}, {250, 100, 200}}, 0.15f},
        {{{13, 7, 201}, {97, 160, 3}, {255, 255, 255}, {0, 1, 2}}, -0.5f},
        {{{13, 7, 201}, {97, 160, 3}, {255, 255, 255}, {0, 1, 2}}, 1.5f},
        {{{13, 7, 201}, {97, 160, 3}, {255, 255, 255}, {0, 1, 2}}, 40.0f},
    };
    const char* const weightMaps[] = {"weights_left.png", "weights_noise.png", "grey64.png",
                                      "weights_right.png"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.globalWeight);
        const auto terrain = load("ramp64.png");
        for (size_t k = 0; k < c.colors.size(); ++k)
            terrain->addLayer(layer(weightMaps[k], c.colors[k]));
        ASSERT_EQ(terrain->getLayers().size(), c.colors.size());
        // With a weight of 0 no global map is loaded, which covers building without one. The
        // expected map may still use the image, as its term is multiplied by 0.
        const bool withGlobal = c.globalWeight != 0.0f;
        if (withGlobal) {
            ASSERT_TRUE(terrain->loadGlobalLayerMap("global64.png"));
        }
        // A LOD map of 256 stretches the 64-pixel weight maps fourfold, so texels with resampled
        // weights between the original pixels are compared too.
        ASSERT_TRUE(terrain->buildPatches(17, 256, false, c.globalWeight, 100.0f, &queue));
        EXPECT_EQ(terrain->getLodColorRgb(), wholeLodMap(*terrain, *global, c.globalWeight));
    }
}

// Many layers (more than the vector kernel keeps at hand) sharing their green, so that every
// texel takes the float formula, and maps whose rows are not a whole number of vectors.
TEST_F(TerrainTest, LodColoursOfManyLayersEqualTheFormula) {
    const std::unique_ptr<ImageDesc, void (*)(ImageDesc*)> global(
        new ImageDesc(loadImage("global64.png", 0, 0)), deleteImageData);
    ASSERT_TRUE(global->valid);
    const char* const weightMaps[] = {"weights_left.png", "weights_noise.png", "grey64.png",
                                      "weights_right.png"};
    for (const u32 lodSize : {8u, 128u}) {
        SCOPED_TRACE(lodSize);
        const auto terrain = load("ramp64.png");
        // The colour bytes stay in range for 40 layers: the last has 39 * 6 = 234 and 255 - 39 * 5
        // = 60. Each of the four weight maps serves ten layers.
        for (u32 k = 0; k < 40; ++k)
            terrain->addLayer(layer(weightMaps[k % 4],
                                    {static_cast<u8>(k * 6), 77, static_cast<u8>(255 - k * 5)}));
        ASSERT_EQ(terrain->getLayers().size(), 40u);
        ASSERT_TRUE(terrain->buildPatches(17, lodSize, false, 0.0f, 100.0f, &queue));
        EXPECT_EQ(terrain->getLodColorRgb(), wholeLodMap(*terrain, *global, 0.0f));
    }
}

// Layers without weight over long stretches of texels (which the computation passes over),
// starting and ending anywhere within its vectors, with shared and distinct colours.
TEST_F(TerrainTest, LodColoursOfSparseLayersEqualTheFormula) {
    const std::unique_ptr<ImageDesc, void (*)(ImageDesc*)> global(
        new ImageDesc(loadImage("global64.png", 0, 0)), deleteImageData);
    ASSERT_TRUE(global->valid);
    const std::vector<std::vector<u8>> palettes[] = {
        {{10, 100, 200}, {40, 100, 200}, {70, 100, 200}, {250, 100, 200}},
        {{13, 7, 201}, {97, 160, 3}, {255, 255, 255}, {0, 1, 2}},
    };
    const char* const weightMaps[] = {"weights_sparse0.png", "weights_sparse1.png",
                                      "weights_sparse2.png", "weights_noise.png"};
    // Both palettes run at the weight maps' own size and at four times that size, where the
    // stretches without weight become longer as well.
    for (const auto& colors : palettes)
        for (const u32 lodSize : {64u, 256u}) {
            SCOPED_TRACE(lodSize);
            const auto terrain = load("ramp64.png");
            for (size_t k = 0; k < colors.size(); ++k)
                terrain->addLayer(layer(weightMaps[k], colors[k]));
            ASSERT_EQ(terrain->getLayers().size(), colors.size());
            ASSERT_TRUE(terrain->buildPatches(17, lodSize, false, 0.0f, 100.0f, &queue));
            EXPECT_EQ(terrain->getLodColorRgb(), wholeLodMap(*terrain, *global, 0.0f));
        }
}

// A map of several chunks of rows: the texture gets the colours with an opaque alpha, and the
// terrain lets its own copy go.
TEST_F(TerrainTest, StaticLodTextureHoldsTheColoursOpaque) {
    RecordingRenderDevice device; // outlives the terrain's texture
    const auto terrain = load("ramp64.png");
    terrain->addLayer(layer("weights_left.png", {200, 10, 30}));
    terrain->addLayer(layer("weights_noise.png", {5, 90, 255}));
    ASSERT_TRUE(terrain->buildPatches(17, 256, false, 0.0f, 100.0f, &queue));
    // This has to be a copy and not a reference, because streamIn empties the terrain's own vector
    // and nothing would be left to compare with.
    const std::vector<u8> rgb = terrain->getLodColorRgb();
    ASSERT_TRUE(terrain->streamIn(&device, nullptr, nullptr));
    // The unchecked cast relies on the recording device having created the texture, which holds as
    // streamIn was given that device.
    const auto& texture =
        static_cast<const RecordingTexture&>(*terrain->getLodTexture()->getDeviceTexture());
    ASSERT_EQ(texture.texels.size(), 256u * 256u * 4u);
    std::vector<u8> expected;
    // The bytes keep their blue, green, red order, and each group of three is followed by an alpha
    // of 255.
    for (size_t i = 0; i < rgb.size(); i += 3)
        expected.insert(expected.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    EXPECT_EQ(texture.texels, expected);
    EXPECT_TRUE(terrain->getLodColorRgb().empty());
}

TEST_F(TerrainTest, PixelsWithoutWeightGoToTheFirstLayer) {
    const auto terrain = load("ramp64.png");
    terrain->addLayer(layer("weights_narrow.png")); // refused: not square
    terrain->addLayer(layer("weights_left.png"));
    ASSERT_TRUE(terrain->buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
    // The refused map takes no place in the list, so index 0 is the left map: "first layer" means
    // the first one accepted.
    const std::vector<u8>& weights = terrain->getLayers()[0].weights;
    ASSERT_EQ(weights.size(), 64u * 64u);
    EXPECT_EQ(weights[5 * 64 + 10], 255); // weighted already
    EXPECT_EQ(weights[5 * 64 + 40], 255); // no weight at all
}

TEST_F(TerrainTest, NonDynamicTerrainIgnoresLodEdits) {
    const auto terrain = load("ramp64.png");
    terrain->addLayer(layer("weights_left.png", {10, 20, 30}));
    ASSERT_TRUE(terrain->buildPatches(17, 64, false, 0.0f, 100.0f, &queue));
    const u8 color[3] = {200, 200, 200};
    const u8 tolerance[3] = {1, 1, 1};
    // On a terrain built as not dynamic this must change nothing, even with full weight; the owner
    // of the texel stays 0, which stands for none.
    terrain->blendLodTexel(1, 3, 3, color, 1.0f, tolerance);
    terrain->updateLodTexture();
    EXPECT_TRUE(terrain->getLodColorRgba().empty());
    EXPECT_EQ(terrain->getLodOwner(3, 3), 0u);
}

TEST_F(TerrainTest, DynamicLodTexels) {
    const auto terrain = load("ramp64.png");
    terrain->addLayer(layer("weights_left.png", {10, 20, 30}));
    ASSERT_TRUE(terrain->buildPatches(17, 64, true, 0.0f, 100.0f, &queue));
    // Held as a reference, so the checks below see each later edit without fetching the colours
    // again.
    const std::vector<u8>& rgba = terrain->getLodColorRgba();
    ASSERT_EQ(rgba.size(), 64u * 64u * 4u);
    EXPECT_EQ(rgba[0], 30);
    EXPECT_EQ(rgba[2], 10);
    // Alpha marks whether a texel is overridden: 0 while it shows the base colour, 255 once an
    // owner has blended into it.
    EXPECT_EQ(rgba[3], 0);
    const u8 color[3] = {100, 50, 25};
    const u8 tolerance[3] = {1, 1, 1};
    const size_t texel = (3 * 64 + 5) * 4;
    // The weight scales only the base, by 1 - 0.75, and the new colour is added in full. Blue
    // becomes 25 + 7.5 = 32.5, stored as 32, and red 100 + 2.5, stored as 102.
    terrain->blendLodTexel(7, 5, 3, color, 0.75f, tolerance); // colour + base * 0.25
    EXPECT_EQ(rgba[texel + 0], static_cast<u8>(25 + 30 * 0.25f));
    EXPECT_EQ(rgba[texel + 2], static_cast<u8>(100 + 10 * 0.25f));
    EXPECT_EQ(rgba[texel + 3], 255);
    EXPECT_EQ(terrain->getLodOwner(5, 3), 7u);
    terrain->blendLodTexel(9, 5, 3, color, 0.25f, tolerance); // another owner's, weight <= 0.5
    EXPECT_EQ(terrain->getLodOwner(5, 3), 7u);
    // A reset by an id that does not own the texel is ignored; otherwise one owner could wipe out
    // the colours of another.
    terrain->resetLodTexel(9, 5, 3);
    EXPECT_EQ(rgba[texel + 3], 255);
    // The owner's reset brings back the base colour, clears the alpha and leaves the texel without
    // an owner, so that others can take it.
    terrain->resetLodTexel(7, 5, 3);
    EXPECT_EQ(rgba[texel + 0], 30);
    EXPECT_EQ(rgba[texel + 3], 0);
    EXPECT_EQ(terrain->getLodOwner(5, 3), 0u);
    // Texels outside the map are left alone.
    terrain->blendLodTexel(7, 64, 0, color, 1.0f, tolerance);
    // Column 64 and row 4096 are both past the 64 by 64 map. Without a range check, column 64 of
    // row 0 would land on the first texel of row 1.
    terrain->resetLodTexel(7, 0, 4096);
    // A colour within the tolerance of the base gives the texel back.
    const u8 same[3] = {10, 20, 30};
    const u8 wide[3] = {255, 255, 255};
    // The tolerance of 255 accepts any difference, so despite the full weight the texel ends up
    // without an owner and with an alpha of 0.
    terrain->blendLodTexel(7, 1, 1, same, 1.0f, wide);
    EXPECT_EQ(terrain->getLodOwner(1, 1), 0u);
    EXPECT_EQ(rgba[(64 + 1) * 4 + 3], 0);
}

// Id 0 is skipped on wrapping because getLodOwner uses it for a texel nobody owns. Ids come back
// after 63 calls, so they are not unique for good.
TEST_F(TerrainTest, LodOwnerIdsWrapFrom63To1) {
    GeoMipMappingTerrain terrain(&queue);
    for (u32 id = 1; id <= 63; ++id) EXPECT_EQ(terrain.takeLodOwnerId(), id);
    EXPECT_EQ(terrain.takeLodOwnerId(), 1u);
}

TEST_F(TerrainTest, LodTextureRectOfAPatch) {
    const auto terrain = load("gradient1025.png");
    ASSERT_TRUE(terrain->buildPatches(65, 512, false, 0.0f, 100.0f, &queue));
    u32 x = 0, y = 0, w = 0, h = 0;
    // There are 1024 / 64 = 16 patches on a side, so each gets 512 / 16 = 32 texels. Pixel 130
    // falls into patch 2, which starts at texel 64.
    terrain->getLodTextureRect(130, 64, x, y, w, h);
    EXPECT_EQ(w, 32u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(x, 64u);
    EXPECT_EQ(y, 32u); // pixel 64 lies on the border and counts to the second row
    // Pixel 1024 would give patch 16 and 5000 an even higher one; both are limited to the last
    // patch, 15, whose rectangle starts at 480.
    terrain->getLodTextureRect(1024, 5000, x, y, w, h);
    EXPECT_EQ(x, 15u * 32u);
    EXPECT_EQ(y, 15u * 32u);
}

} // namespace
