/*
 * Tests terrain patches in two parts. The strip tests rebuild triangles from the index strips and
 * check by geometry that a patch is covered without holes or overlaps and fits coarser neighbours.
 * The fixture tests load a small ramp terrain and check what a patch derives from it: its layers,
 * the weight texture and vertices sent to the device, and the level and draw key. A patch reads
 * shared terrain data and its neighbours' levels, so the terrain is built and streamed in first.
 */
#include "base/core/StreamQueue.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/GeoMipMappingTerrainPatch.h"
#include "base/terrain/TerrainDesc.h"
#include "base/terrain/TerrainPatchStrip.h"
#include "base/geometry/BoundingVolume.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/render/Texture.h"

#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"
#include "support/RecordingVertexBuffer.h"
#include "support/TerrainFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

// Grid coordinates are signed because the area and side tests subtract them, and unsigned
// differences would wrap around.
struct Point {
    i64 x;
    i64 z;
};

// The strip's triangles with an area, as vertex triples.
std::vector<std::array<Point, 3>> solidTriangles(const std::vector<u32>& strip, u32 patchSize) {
    std::vector<std::array<Point, 3>> triangles;
    // Vertices are numbered row by row: in a patch of 9, index 20 is x = 2, z = 2.
    auto at = [patchSize](u32 index) { return Point{index % patchSize, index / patchSize}; };
    for (size_t i = 2; i < strip.size(); ++i) {
        const Point a = at(strip[i - 2]), b = at(strip[i - 1]), c = at(strip[i]);
        // Three points on one line, or a repeated index, give a cross product of 0. Such triangles
        // draw nothing and serve a strip as links between its runs, so they are left out.
        if ((b.x - a.x) * (c.z - a.z) - (b.z - a.z) * (c.x - a.x) != 0) triangles.push_back({a, b, c});
    }
    return triangles;
}

// Accepts both windings, since the winding of the raw triples alternates along a strip. The
// comparisons are strict, so a point on an edge is outside.
bool inside(const std::array<Point, 3>& t, double x, double z) {
    auto side = [x, z](Point a, Point b) {
        return static_cast<double>(b.x - a.x) * (z - static_cast<double>(a.z)) -
               static_cast<double>(b.z - a.z) * (x - static_cast<double>(a.x));
    };
    const double d0 = side(t[0], t[1]), d1 = side(t[1], t[2]), d2 = side(t[2], t[0]);
    return (d0 > 0 && d1 > 0 && d2 > 0) || (d0 < 0 && d1 < 0 && d2 < 0);
}

TEST(TerrainPatchStripTest, CoversThePatchOnceAndStitchesCoarserEdges) {
    for (const u32 patchSize : {9u, 17u, 33u}) {
        u32 levels = 0;
        // Halves the cells until two per side remain: a patch of 9 goes 8, 4, 2 and has two levels
        // below the finest; 33 has four.
        for (u32 cells = patchSize - 1; cells > 2; cells /= 2) ++levels;
        const i64 last = patchSize - 1;
        for (u32 level = 0; level <= levels; ++level)
            for (u32 mask = 0; mask < 16; ++mask) {
                const std::vector<u32> strip = buildTerrainPatchStrip(patchSize, level, mask);
                const auto triangles = solidTriangles(strip, patchSize);
                for (i64 z = 0; z < last; ++z)
                    for (i64 x = 0; x < last; ++x) {
                        // Takes one sample point in each finest cell. The offsets 0.37 and 0.61
                        // keep it off the grid lines and off both cell diagonals, where the strict
                        // test would miss. No hit means a hole, two hits an overlap.
                        u32 hits = 0;
                        for (const auto& t : triangles)
                            hits += inside(t, static_cast<double>(x) + 0.37, static_cast<double>(z) + 0.61);
                        ASSERT_EQ(hits, 1u) << patchSize << " level " << level << " mask " << mask
                                            << " at " << x << "," << z;
                    }
                // The vertex spacing of the next coarser level. At level 1 the patch has vertices
                // at every 2nd grid point and the coarser neighbour at every 4th. A vertex on the
                // shared edge that the neighbour lacks would open a crack, so a marked edge may
                // use multiples of 4 alone.
                const i64 coarse = 2 << level;
                for (const u32 index : strip) {
                    const i64 x = index % patchSize, z = index / patchSize;
                    const i64 step = 1 << level;
                    // Away from marked edges too, a strip stays on the grid of its own level.
                    EXPECT_TRUE(x % step == 0 && z % step == 0);
                    if ((mask & TerrainCoarserPreviousRow) && z == 0) {
                        EXPECT_EQ(x % coarse, 0);
                    }
                    if ((mask & TerrainCoarserNextRow) && z == last) {
                        EXPECT_EQ(x % coarse, 0);
                    }
                    if ((mask & TerrainCoarserPreviousColumn) && x == 0) {
                        EXPECT_EQ(z % coarse, 0);
                    }
                    if ((mask & TerrainCoarserNextColumn) && x == last) {
                        EXPECT_EQ(z % coarse, 0);
                    }
                }
            }
    }
}

TEST(TerrainPatchStripTest, CoarsestLevelOfA65PatchHasTwoByTwoCells) {
    const std::vector<u32> strip = buildTerrainPatchStrip(65, 5, 0);
    // 64 cells halved five times leave 2 per side: 4 cells of two triangles, 8 in all. Level 6
    // would leave a single cell, and the answer is an empty strip.
    EXPECT_EQ(solidTriangles(strip, 65).size(), 8u);
    EXPECT_TRUE(buildTerrainPatchStrip(65, 6, 0).empty());
}

class TerrainPatchTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(terrainFixtureFolder().empty()); }

    // ramp64 (size 65, raw 1000 per column) with the left- and right-half layers.
    void build(u32 patchSize, const std::vector<std::string>& weightMaps) {
        // Replaces the terrain, so patch pointers taken before a second call to build are no
        // longer valid.
        terrain = std::make_unique<GeoMipMappingTerrain>(&queue);
        ASSERT_TRUE(terrain->loadHeightmap("ramp64.png"));
        // The height per raw step and the units per pixel; they differ so that a mix-up shows in
        // the vertex positions.
        terrain->setScales(0.5f, 2.0f);
        for (const std::string& weights : weightMaps) {
            TerrainLayerDesc layer;
            layer.detailMapFile = "detail.png";
            layer.weightMapFile = weights;
            layer.distanceColor = {1, 2, 3};
            layer.distanceWidth = layer.distanceHeight = 1;
            terrain->addLayer(layer);
        }
        // The last distance, 100, is the one at which the coarsest level begins.
        ASSERT_TRUE(terrain->buildPatches(patchSize, 64, false, 0.0f, 100.0f, &queue));
        ASSERT_TRUE(terrain->streamIn(&device, nullptr, nullptr));
    }

    RecordingLogSink log;
    StreamQueue queue{1024};
    RecordingRenderDevice device;
    std::unique_ptr<GeoMipMappingTerrain> terrain;
};

TEST_F(TerrainPatchTest, LayerSelection) {
    build(17, {"weights_left.png", "weights_right.png"});
    // 17 vertices per patch give 4 x 4 patches, so the two corner patches lie wholly in one half
    // and leave out the layer without weight there.
    EXPECT_EQ(terrain->getPatch(0, 0)->selectLayers(), std::vector<u32>{0});
    EXPECT_EQ(terrain->getPatch(3, 3)->selectLayers(), std::vector<u32>{1});
    // A single patch now covers the whole map and both halves weigh the same.
    build(65, {"weights_left.png", "weights_right.png"});
    // Equal sums keep the terrain's order.
    EXPECT_EQ(terrain->getPatch(0, 0)->selectLayers(), (std::vector<u32>{0, 1}));
}

TEST_F(TerrainPatchTest, NoWeightAboveOneShowsTheFirstLayer) {
    build(33, {"weights_right.png", "weights_left.png"});
    GeoMipMappingTerrainPatch& patch = *terrain->getPatch(0, 0);
    // The left map was added second here, so the patch in the left half selects index 1. Layer 0
    // has no weight in it but still counts as used while slots are free.
    EXPECT_EQ(patch.selectLayers(), std::vector<u32>{1});
    EXPECT_TRUE(patch.usesLayer(0)); // three free slots
}

TEST_F(TerrainPatchTest, WeightsTextureOnTheDevice) {
    build(65, {"weights_left.png", "weights_right.png"});
    GeoMipMappingTerrainPatch& patch = *terrain->getPatch(0, 0);
    ASSERT_TRUE(patch.streamIn(&device, nullptr, nullptr));
    ASSERT_NE(patch.getWeightsTexture(), nullptr);
    const auto& texture = static_cast<const RecordingTexture&>(*patch.getWeightsTexture()->getDeviceTexture());
    // One weight texel per cell, so 64 for 65 vertices.
    EXPECT_EQ(texture.desc.width, 64u);
    EXPECT_EQ(texture.desc.format, PF_BYTE_BGRA32);
    EXPECT_EQ(texture.desc.wrapU, TextureWrapClampToEdge);
    EXPECT_GT(texture.desc.mipmapCount, 0);
    const u8* const level0 = texture.texels.data() + texture.getLevelOffset(0, 0);
    // Slot 0 (the left layer) is red, byte 2; slot 1 (right) green, byte 1.
    const u8* const left = level0 + (10 * 64 + 5) * 4;
    // Same row as the left sample and mirrored in x: 63 - 5 = 58.
    const u8* const right = level0 + (10 * 64 + 58) * 4;
    EXPECT_EQ(left[2], 255);
    EXPECT_EQ(left[1], 0);
    EXPECT_EQ(right[1], 255);
    EXPECT_EQ(right[2], 0);
    // The OR is zero only if all four bytes are: blue and alpha belong to slots 2 and 3, which are
    // not in use.
    EXPECT_EQ(left[0] | left[3] | right[0] | right[3], 0);
}

TEST_F(TerrainPatchTest, TwentyByteVertices) {
    build(17, {"weights_left.png"});
    GeoMipMappingTerrainPatch& patch = *terrain->getPatch(1, 2); // pixels x 32 .. 48, z 16 .. 32
    ASSERT_TRUE(patch.streamIn(&device, nullptr, nullptr));
    const auto& buffer = static_cast<const RecordingVertexBuffer&>(*patch.getPatchVertexBuffer());
    // 12 bytes of position, 4 of normal and 4 of texture coordinates for each of 17 x 17 vertices.
    ASSERT_EQ(buffer.storage.bytes.size(), 20u * 17u * 17u);
    // Vertex 3 * 17 + 4 = 55, which starts at byte 1100.
    const u8* const vertex = buffer.storage.bytes.data() + (3 * 17 + 4) * 20; // dz 3, dx 4
    f32 position[3];
    std::memcpy(position, vertex, 12);
    // Positions are relative to the centre of the whole map, pixel 32, and not to the patch: (36 -
    // 32) * 2 = 8.
    EXPECT_FLOAT_EQ(position[0], (36.0f - 32.0f) * 2.0f);
    EXPECT_FLOAT_EQ(position[1], 36000.0f * 0.5f);
    // The patch starts at row 16, so dz 3 is row 19: (19 - 32) * 2 = -26.
    EXPECT_FLOAT_EQ(position[2], (19.0f - 32.0f) * 2.0f);
    // The ramp rises along x: the normal leans to -x, the fourth byte is 0.
    EXPECT_LT(vertex[12], 127);
    // A component of zero is stored as 127, since the shader decodes byte / 127.5 - 1. The ramp
    // has no slope along z.
    EXPECT_EQ(vertex[14], 127);
    EXPECT_EQ(vertex[15], 0);
    i16 uv[2];
    std::memcpy(uv, vertex + 16, 4);
    // 16 weight texels per patch: pulled in by one texel from each side.
    EXPECT_EQ(uv[0], static_cast<i16>(std::floor(32767.0f * ((4.0f / 16.0f - 0.5f) * (1.0f - 2.0f / 16.0f) + 0.5f))));
    // (3/16 - 0.5) * 0.875 + 0.5 = 0.2265625, times 32767 is 7423.77, stored as 7423.
    EXPECT_EQ(uv[1], static_cast<i16>(std::floor(32767.0f * ((3.0f / 16.0f - 0.5f) * (1.0f - 2.0f / 16.0f) + 0.5f))));
    const BoundingVolume* const bounds = patch.getBoundingVolume();
    ASSERT_NE(bounds, nullptr);
    // The patch is 16 * 2 = 32 units wide, so a sphere around it must be larger than half of that.
    EXPECT_GT(bounds->radius, 16.0f);
}

TEST_F(TerrainPatchTest, NeighbourMaskAndLevelKey) {
    build(17, {"weights_left.png"});
    GeoMipMappingTerrainPatch& centre = *terrain->getPatch(1, 1);
    // All patches start at level 0 and no neighbour is coarser.
    EXPECT_EQ(centre.getDrawKey(), 0u);
    centre.setLodLevel(1);
    terrain->getPatch(0, 1)->setLodLevel(2); // previous row coarser
    terrain->getPatch(1, 2)->setLodLevel(3); // next column coarser
    terrain->getPatch(1, 0)->setLodLevel(1); // same level
    // The level sits above the four neighbour bits. The previous column has the same level and the
    // next row, still at 0, is finer; neither sets a bit, as a patch adapts its edge to coarser
    // neighbours alone.
    EXPECT_EQ(centre.getDrawKey(), (1u << 4) | TerrainCoarserPreviousRow | TerrainCoarserNextColumn);
}


// The level from the view distance: numLodLevels · d / maxLODDistance truncated, 0 below
// zero, numLodLevels beyond; a distance that is no number draws the coarsest level; the
// full-detail flag draws the finest whatever the distance.
TEST_F(TerrainPatchTest, LevelOfDetailFromTheViewDistance) {
    build(65, {"weights_left.png"}); // five levels below the finest, maximum distance 100
    ASSERT_EQ(terrain->getNumLodLevels(), 5u);
    constexpr f32 Infinity = std::numeric_limits<f32>::infinity();
    // The values sit close to the steps, which are 20 apart: 5 * 19.99 / 100 = 0.9995 gives 0, and
    // 5 * 59.9 / 100 = 2.995 gives 2.
    const struct {
        f32 distance;
        u32 level;
    } cases[] = {
        {0.0f, 0},      {19.99f, 0},     {20.0f, 1},   {59.9f, 2},        {60.0f, 3},
        {99.99f, 4},    {100.0f, 5},     {150.0f, 5},  {1e30f, 5},        {Infinity, 5},
        {-0.0f, 0},     {-1.0f, 0},      {-1e30f, 0},  {-Infinity, 0},
        {std::numeric_limits<f32>::quiet_NaN(), 5},
    };
    RenderState state(&device, nullptr);
    CameraState camera(state);
    GeoMipMappingTerrainPatch& patch = *terrain->getPatch(0, 0); // the only patch
    for (const bool fullDetail : {false, true}) {
        // The camera was built on this state, so the flag is changed here without making a new
        // camera.
        state.fullDetail = fullDetail;
        for (const auto& c : cases) {
            patch.setLodLevel(3); // a level no case leaves by accident
            // The patch itself was not streamed in, so no buffer is expected, but the call must
            // still choose the level.
            EXPECT_EQ(patch.getVertexBuffer({c.distance, 0, &camera}), nullptr);
            EXPECT_EQ(patch.getLodLevel(), fullDetail ? 0u : c.level)
                << "distance " << c.distance << (fullDetail ? " with full detail" : "");
            // The key must follow the new level at once, with the neighbour bits shifted out.
            EXPECT_EQ(patch.getDrawKey() >> 4, patch.getLodLevel());
        }
    }
}

} // namespace
