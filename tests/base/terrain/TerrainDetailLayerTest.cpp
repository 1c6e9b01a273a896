/*
 * Checks a terrain detail layer against hand-worked numbers: how it cuts the terrain into cells,
 * reads and edits its density map, builds textures and vertices, and paints distance colours.
 * Tests of sizes and sums construct the layer directly, while tests that inspect built cells go
 * through makeLayer, which also streams it in on a recording device whose textures and buffers can
 * be read back. The usual flow writes channel values into the density map, builds a cell or runs a
 * frame, then compares bytes. World positions count from the terrain's middle, so on a 64-unit
 * field density pixel 0 lies at -32.
 */
#include "base/3d/VertexDeclarationDesc.h"
#include "base/image/ImageScale.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/render/Texture.h"
#include "base/terrain/IDensityMapChangeListener.h"
#include "base/terrain/TerrainDetailGeometry.h"

#include "base/app/EngineManager.h"
#include "support/LayerFrames.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"

#include "DetailLayerFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Counts the change notifications of a map.
struct ChangeCounter : IDensityMapChangeListener {
    u32 getDensityMapChannelOffset() const override { return 0; }
    u32 getNumDensityMapChannels() const override { return 16; }
    // Counts calls, not pixels: one edit over a whole strip must arrive as one notification.
    void onDensityMapChanged(u32, u32, u32, u32) override { ++count; }
    u32 count = 0;
};

// The downcast is unchecked and holds only for textures made by the recording device. The result
// refers to the texture's own storage, so it must not outlive the cell.
const std::vector<u8>& texelsOf(const TerrainDetailGeometry& geometry, u32 texture) {
    return static_cast<RecordingTexture*>(geometry.getDensityTexture(texture)->getDeviceTexture())
        ->texels;
}

TerrainDetailGeometry& geometryOf(const LocalGeometryShape& cell) {
    return *static_cast<TerrainDetailGeometry*>(cell.getGeometry());
}

class TerrainDetailLayerTest : public testing::Test {
protected:
    // The terrain and the fixture's device must outlive the returned layer, so tests declare the
    // terrain before it.
    std::unique_ptr<ProbedDetailLayer> makeLayer(GeoMipMappingTerrain& terrain,
                                                 TerrainDetailDesc& desc) {
        auto layer = std::make_unique<ProbedDetailLayer>("field", desc, terrain, nullptr);
        layer->streamIn(&device, nullptr, nullptr);
        return layer;
    }

    RecordingRenderDevice device;
    RecordingLogSink log;
};

TEST_F(TerrainDetailLayerTest, CellSizesAndWorldToPixels) {
    // First row traced: 64 pixels of 2 units make a terrain 128 units wide, from -64 to 64. A
    // requested cell of 15 units is 7.5 pixels and becomes 8, so the final cell is 16 units and 64
    // / 8 = 8 cells fit a side. In the last row half a pixel becomes 1.
    struct Case {
        u32 heightmap;
        f32 unitsPerPixel;
        f32 cellSize;
        u32 mapSize;
        u32 cellPixels;
        f32 finalCellSize;
        u32 cellsPerSide;
        u32 pixelsPerCell;
        f32 edge; // the world coordinate of density pixel 0
    };
    const Case cases[] = {
        {64, 2.0f, 15.0f, 64, 8, 16.0f, 8, 8, -64.0f},
        {1024, 1.0f, 32.0f, 1024, 32, 32.0f, 32, 32, -512.0f},
        {1024, 2.0f, 64.0f, 1024, 32, 64.0f, 32, 32, -1024.0f},
        {64, 1.0f, 0.5f, 64, 1, 1.0f, 64, 1, -32.0f},
    };
    for (const Case& c : cases) {
        auto terrain = makeFlatTerrain(c.heightmap, c.unitsPerPixel, 64);
        ASSERT_NE(terrain, nullptr);
        TerrainDetailDesc desc = makeDetailDesc(c.mapSize, 1, 0, c.cellSize);
        ProbedDetailLayer layer("field", desc, *terrain, nullptr);
        EXPECT_EQ(layer.getCellPixels(), c.cellPixels) << c.cellSize;
        EXPECT_EQ(layer.getCellSize(), c.finalCellSize) << c.cellSize;
        EXPECT_EQ(layer.getCellsPerSide(), c.cellsPerSide) << c.cellSize;
        EXPECT_EQ(layer.getDensityPixelsPerCell(), c.pixelsPerCell) << c.cellSize;
        EXPECT_EQ(layer.worldToDensity(c.edge), 0.0f) << c.cellSize;
        EXPECT_EQ(layer.getScriptClassId(), 16u);
        EXPECT_TRUE(layer.hasClassBits(EntityClassTerrainDetailTransformGroup));
    }
}

// The scripts' view distance coefficient scales a layer's reach, but never beyond its
// terrain (64 pixels of 2 units: 128), and a coefficient below 0 or undefined sees nothing;
// cells are no larger than the terrain either. The layers draw in bounded memory.
TEST_F(TerrainDetailLayerTest, ReachAndCellsStayWithinTheTerrain) {
    // Each reach is a view distance of 40 times the coefficient, held between 0 and 128: 2.5 gives
    // 100 and 1e30 stops at 128. NaN fails every ordered comparison, yet must still end at 0. The
    // last row asks for a cell far wider than the terrain and gets all 64 pixels.
    struct Case {
        f32 coefficient;
        f32 cellSize;
        f32 reach;
        u32 cellPixels;
    };
    const Case cases[] = {
        {1.0f, 16.0f, 40.0f, 8},
        {2.5f, 16.0f, 100.0f, 8},
        {1e30f, 16.0f, 128.0f, 8},
        {-1.0f, 16.0f, 0.0f, 8},
        {std::numeric_limits<f32>::quiet_NaN(), 16.0f, 0.0f, 8},
        {1.0f, 4194304.0f, 40.0f, 64},
    };
    auto terrain = makeFlatTerrain(64, 2.0f, 64);
    ASSERT_NE(terrain, nullptr);
    // A reference into the shared engine manager: a value left here would reach later tests that
    // make layers.
    f32& coefficient = EngineManager::getInstance().foliageViewDistanceCoeff;
    LayerFrames frames;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.coefficient << " " << c.cellSize);
        coefficient = c.coefficient;
        TerrainDetailDesc desc = makeDetailDesc(64, 1, 0, c.cellSize);
        ProbedDetailLayer layer("field", desc, *terrain, nullptr);
        // Put back before the checks, which still expect c.reach: a layer takes the coefficient
        // when it is made and does not follow later changes.
        coefficient = 1.0f;
        EXPECT_EQ(layer.getViewDistance(), 40.0f);
        EXPECT_EQ(layer.getEffectiveViewDistance(), c.reach);
        EXPECT_EQ(layer.getCellPixels(), c.cellPixels);
        frames.run(layer);
    }
}

TEST_F(TerrainDetailLayerTest, UntypedLayerIgnoresTypeCompareMode) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 4, 2, 8.0f);
    // Channels 0 and 1 hold the type, 2 and 3 the value; the offset puts the layer on the value
    // alone.
    desc.channelOffset = 2;
    desc.numDensityMapChannels = 2;
    ProbedDetailLayer layer("field", desc, *terrain, nullptr);
    EXPECT_EQ(layer.getCompareMode(), 2u);
    layer.setTypeIndexCompareMode(0);
    EXPECT_EQ(layer.getCompareMode(), 2u);
    DensityMap& map = *layer.getDensityMap();
    setChannelsAt(map, 3, 3, 0, 2, 1); // type 1
    setChannelsAt(map, 3, 3, 2, 2, 3);
    setChannelsAt(map, 4, 3, 2, 2, 2); // type 0
    DensityAreaCounters counters;
    // World (-32, -29) is density (0, 3), so this covers 8 pixels of row 3. Only columns 3 and 4
    // hold values there, 3 + 2 = 5.
    const DensityParallelogram row = {-32.0f, -29.0f, 8.0f, 0.0f, 0.0f, 1.0f};
    EXPECT_EQ(layer.getDensityParallelogram(row, 0, 2, counters), 5u);
    EXPECT_EQ(counters.matched, counters.total) << "both types count";
    // With these parameters only the pixel of value 3 passes, so the sum falls from 5 to 3.
    layer.setCompareParams(3, 3, 0, 0);
    EXPECT_EQ(layer.getDensityParallelogram(row, 0, 2, counters), 3u);
    EXPECT_EQ(counters.matched, 1u);
}

TEST_F(TerrainDetailLayerTest, EditsNotifyOnlyWhenPixelsChange) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 2, 0, 8.0f);
    auto layer = makeLayer(*terrain, desc);
    ChangeCounter counter;
    layer->getDensityMap()->addDetailLayer(&counter);
    const DensityParallelogram strip = {-4.0f, -4.0f, 8.0f, 0.0f, 0.0f, 8.0f};
    DensityAreaCounters counters;
    layer->setDensityParallelogram(strip, 0, 2, 0, counters);
    EXPECT_EQ(counter.count, 0u) << "zeros over zeros change nothing";
    // The call returns the sum of the values it replaced, 0 here, although the pixels did change.
    EXPECT_EQ(layer->setDensityParallelogram(strip, 0, 2, 1, counters), 0u);
    EXPECT_EQ(counter.count, 1u);
    EXPECT_EQ(counters.written, counters.total);
    // Kept in a variable because later calls write to counters again.
    const i32 covered = static_cast<i32>(counters.total);
    // With a shift of -1 the old values sum to 0, yet the pixels change back to 0.
    layer->setReturnShift(-1);
    EXPECT_EQ(layer->setDensityParallelogram(strip, 0, 2, 0, counters), 0u);
    EXPECT_EQ(counter.count, 2u);
    layer->setReturnShift(0);
    layer->addDensityParallelogram(strip, 0, 2, 0, counters);
    EXPECT_EQ(counter.count, 2u);
    layer->addDensityParallelogram(strip, 0, 2, 2, counters);
    // The strip is back at 0, and 2 fits below the 2-channel maximum of 3, so nothing is cut off
    // and each covered pixel adds 2 to the change.
    EXPECT_EQ(counters.changeSum, 2 * covered);
    EXPECT_EQ(counter.count, 3u);
    // counter was declared after layer and so is destroyed first; left registered, the map would
    // hold a dangling pointer.
    layer->getDensityMap()->removeDetailLayer(&counter);
}

TEST_F(TerrainDetailLayerTest, ChangesRebuildTheTouchedCells) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 2, 0, 8.0f);
    auto layer = makeLayer(*terrain, desc);
    RenderState renderState{nullptr, nullptr};
    CameraState camera{renderState};
    layer->updateRendered(0.0f, camera);
    const u32 activeBefore = static_cast<u32>(layer->getLevels()[0].activeCells.size());
    ASSERT_GT(activeBefore, 0u);
    for (const LocalGeometryShape* cell : layer->getLevels()[0].activeCells)
        EXPECT_NE(cell->getShapeFlags() & ShapeFlagNonRenderable, 0u) << "empty cells draw nothing";
    DensityAreaCounters counters;
    // World 1 to 5 is density pixels 33 to 36. They lie inside the cell that begins at pixel 32
    // and clear of pixel 32 itself, which the cells before it read as their border, so exactly one
    // cell is drawn at the end.
    layer->setDensityParallelogram({1.0f, 1.0f, 4.0f, 0.0f, 0.0f, 4.0f}, 0, 1, 1, counters);
    // The edit alone takes the touched cell off the active list; the next updateRendered builds it
    // and puts it back.
    EXPECT_LT(layer->getLevels()[0].activeCells.size(), activeBefore);
    layer->updateRendered(0.0f, camera);
    EXPECT_GT(layer->getCellsBuiltThisFrame(), 0u);
    u32 drawn = 0;
    for (const LocalGeometryShape* cell : layer->getLevels()[0].activeCells)
        if ((cell->getShapeFlags() & ShapeFlagNonRenderable) == 0) {
            ++drawn;
            EXPECT_EQ(geometryOf(*cell).getIndexCount(), layer->getIndexCount());
        }
    EXPECT_EQ(drawn, 1u);
}

TEST_F(TerrainDetailLayerTest, RegionRounding) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 4, 0, 8.0f);
    ProbedDetailLayer layer("field", desc, *terrain, nullptr);
    for (u32 x = 0; x < 8; ++x) setChannelsAt(*layer.getDensityMap(), x, 0, 0, 4, x);
    // World x -30.4 is density x 1.6; -27.0 is 5.0: columns 2, 3 and 4.
    EXPECT_EQ(layer.getDensityRegionWorld(-30.4f, -32.0f, 3.4f, 1.0f, 0, 4), 2u + 3u + 4u);
    // The same rectangle in density units: the start 1.6 gives column 2, and the end 1.6 + 3.4 =
    // 5.0 leaves column 5 out.
    EXPECT_EQ(layer.getDensityRegion(1.6f, 0.0f, 3.4f, 1.0f, 0, 4), 2u + 3u + 4u);
    EXPECT_EQ(layer.getDensityRegion(1.6f, 0.0f, 3.4f, 1.0f, 2, 4), 0u) << "beyond the channels";
}

// World rectangles whose ends lie at or beyond the edges of the 32-bit pixel range: their
// pixel counts take 33 bits, and every position outside the map reads its edge pixel.
TEST_F(TerrainDetailLayerTest, RegionsAtTheEdgeOfTheIntegerRange) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 4, 0, 8.0f);
    ProbedDetailLayer layer("field", desc, *terrain, nullptr);
    // Row 0 reads 0 1 2 ... 7 0 ...: its edge pixels read 0, whatever their weight.
    for (u32 x = 0; x < 8; ++x) setChannelsAt(*layer.getDensityMap(), x, 0, 0, 4, x);
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // 28 is 0 + 1 + ... + 7, the whole painted row; 27 starts at column 2, since -30.4 + 32 is
    // 1.6. Repeated edge pixels add 0, so a range that was cut short or wrapped would show in the
    // sum. Converting infinity, NaN or 1e30 straight to an integer is undefined in C++, so such
    // ends need handling before any cast.
    const struct {
        f32 x, z, width, height;
        u32 sum;
    } cases[] = {
        {-1e30f, -32.0f, 2e30f, 1.0f, 28},      // every position of the range
        {-1e30f, -32.0f, 1e30f, 1.0f, 28},      // from the lowest position to the map's middle
        {-30.4f, -32.0f, inf, 1.0f, 27},        // to the highest position
        {1e30f, -32.0f, -2e30f, 1.0f, 0},       // a count below the range is empty
        {-inf, -32.0f, inf, 1.0f, 0},           // -inf + inf: the far end is pixel 0
        {nan, -32.0f, 1.0f, 1.0f, 0},
        // Pixel 1 of row 0 read from the lowest z position through 0: 2^31 + 1 times.
        {-31.0f, -1e30f, 1.0f, 1e30f, static_cast<u32>((1ull << 31) + 1)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(layer.getDensityRegionWorld(c.x, c.z, c.width, c.height, 0, 4), c.sum)
            << c.x << " " << c.z << " " << c.width << " " << c.height;
}

// Without interpolation a cell's texture keeps a one-pixel border and leaves out the
// cell's second and second-to-last pixels; cells of 4 pixels or fewer show their own.
TEST_F(TerrainDetailLayerTest, TexelMapping) {
    struct Case {
        u32 mapSize;
        std::vector<i32> columns; // density columns of texture columns 0..p-1, from the cell's
    };
    // The map of 64 has cells of 8 pixels: texture column 0 shows the last pixel of the cell
    // before and column 7 the first of the cell after, while the cell's pixels 1 and 6 are left
    // out. The map of 16 has cells of 4 pixels, shown one to one.
    const Case cases[] = {{64, {-1, 0, 2, 3, 4, 5, 7, 8}}, {16, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        auto terrain = makeFlatTerrain(64, 1.0f, 64);
        TerrainDetailDesc desc = makeDetailDesc(c.mapSize, 4, 0, c.mapSize == 64 ? 8.0f : 16.0f);
        desc.useInterpolated[0] = false;
        desc.hasCombinedValues = true;
        desc.combinedCount[0] = 1;
        desc.combinedValues[0][0] = {0, 4};
        auto layer = makeLayer(*terrain, desc);
        const u32 p = layer->getDensityPixelsPerCell();
        ASSERT_EQ(p, c.columns.size());
        DensityMap& map = *layer->getDensityMap();
        // Values rise along x so that each column can be told apart: with p = 8, pixel 7 holds 1,
        // pixel 8 holds 2 and pixel 16 holds 10, still within 4 channels.
        for (u32 z = 0; z < c.mapSize; ++z)
            for (u32 x = p - 1; x <= 2 * p && x < c.mapSize; ++x)
                setChannelsAt(map, x, z, 0, 4, x - (p - 2)); // 1 at the border pixel
        // Cell coordinates count from the terrain's middle: with 8 cells a side, map cell 1 is 1 -
        // 4 = -3.
        const i32 half = static_cast<i32>(layer->getCellsPerSide() / 2);
        auto cell = layer->makeCell(device, 1 - half, 0 - half); // map cell (1, 0)
        layer->buildCell(*cell);
        const std::vector<u8>& texels = texelsOf(geometryOf(*cell), 0);
        ASSERT_EQ(texels.size(), p * p);
        for (u32 row : {0u, 3u})
            for (u32 i = 0; i < p; ++i) {
                const i32 pixel = static_cast<i32>(p) + c.columns[i];
                // A 4-bit value spreads over a byte by 17, as 15 * 17 = 255. For p = 8, texture
                // column 2 shows pixel 8 + 2 = 10, which holds 4, so the byte is 68.
                EXPECT_EQ(texels[row * p + i], (pixel - static_cast<i32>(p - 2)) * 17)
                    << "map " << c.mapSize << " column " << i;
            }
    }
}

// An interpolated texture is the cell's (p + 2)^2 texels (a one-pixel border, clamped at the
// map's edge) scaled to p^2, also when cells are built one after another or the same cell is
// built again after its pixels changed.
TEST_F(TerrainDetailLayerTest, InterpolatedTexturesScaleEachCellsTexels) {
    constexpr u32 mapSize = 64;
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(mapSize, 4, 0, 8.0f);
    desc.hasCombinedValues = true;
    desc.combinedCount[0] = 1;
    desc.combinedValues[0][0] = {0, 4};
    auto layer = makeLayer(*terrain, desc);
    const u32 p = layer->getDensityPixelsPerCell();
    ASSERT_EQ(p, 8u);
    DensityMap& map = *layer->getDensityMap();
    // Mirrors the density map, so the expected texels are worked out without reading the map back.
    std::vector<u8> values(mapSize * mapSize);
    u32 seed = 7;
    auto paint = [&] {
        for (u32 z = 0; z < mapSize; ++z)
            for (u32 x = 0; x < mapSize; ++x) {
                // A linear congruential step that wraps modulo 2^32. Its low bits repeat quickly,
                // so the value comes from bits 16 to 19.
                seed = seed * 1103515245u + 12345u;
                values[z * mapSize + x] = static_cast<u8>(seed >> 16 & 15);
                setChannelsAt(map, x, z, 0, 4, values[z * mapSize + x]);
            }
    };
    const i32 half = static_cast<i32>(layer->getCellsPerSide() / 2);
    auto cell = layer->makeCell(device, 0, 0);
    // The order matters: (7, 7) and (0, 0) reach past opposite corners of the map, builds without
    // repainting show whether anything is carried over from the cell before, and the second (0, 0)
    // shows whether new pixels replace old ones in the same cell.
    const struct {
        u32 x, z;
        bool repaint;
    } builds[] = {{1, 2, true}, {7, 7, false}, {0, 0, false}, {0, 0, true}, {3, 5, true}};
    for (const auto& b : builds) {
        if (b.repaint) paint();
        std::vector<u8> block((p + 2) * (p + 2));
        // Block index 0 is the pixel before the cell, hence the - 1. In cell 7, index 9 is 56 + 9
        // - 1 = 64 and becomes 63; in cell 0, index 0 is -1 and becomes 0, which is why the
        // subtraction is done signed.
        auto clamped = [&](u32 c, u32 i) {
            return static_cast<u32>(std::clamp<i32>(static_cast<i32>(p * c + i) - 1, 0, mapSize - 1));
        };
        for (u32 j = 0; j < p + 2; ++j)
            for (u32 i = 0; i < p + 2; ++i)
                block[j * (p + 2) + i] =
                    static_cast<u8>(values[clamped(b.z, j) * mapSize + clamped(b.x, i)] * 17);
        std::vector<u8> expected(p * p);
        // The expected image comes from scaleImage itself, so the test fixes which texels go into
        // the scaling, not how they are weighed.
        scaleImage(block.data(), p + 2, p + 2, 1, expected.data(), p, p, 0);
        // One cell object is moved about, so its texture still holds the previous build when
        // buildCell starts.
        cell->cellX = static_cast<i32>(b.x) - half;
        cell->cellZ = static_cast<i32>(b.z) - half;
        layer->buildCell(*cell);
        EXPECT_EQ(texelsOf(geometryOf(*cell), 0), expected) << b.x << " " << b.z;
    }
}

// A remapped value indexes a table of 32 entries: values beyond it give byte 0.
TEST_F(TerrainDetailLayerTest, RemappedValuesBeyondTheTableAreZero) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 8, 0, 8.0f);
    desc.useInterpolated[0] = false;
    desc.remappingNumChannels = 6;
    desc.hasCombinedValues = true;
    std::fill(std::begin(desc.remappings), std::end(desc.remappings), 1.0f);
    // Value v reads entry v - 1: value 5 finds this 0.5, and 0.5 * 255 = 127.5 is cut to 127,
    // while value 32 reads the last entry and gives 255. Six channels reach 63, past the table.
    desc.remappings[4] = 0.5f;
    auto layer = makeLayer(*terrain, desc);
    EXPECT_EQ(layer->getTextureChannels(0), 1u);
    auto cell = layer->makeCell(device, 0, 0);
    const struct {
        u32 value;
        u8 byte;
    } cases[] = {{5, 127}, {32, 255}, {33, 0}, {63, 0}};
    for (const auto& c : cases) {
        setChannelsAt(*layer->getDensityMap(), 32, 32, 0, 6, c.value);
        setChannelsAt(*layer->getDensityMap(), 33, 32, 0, 6, 1); // keeps the cell drawn
        layer->buildCell(*cell);
        // Texel 9 is row 1, column 1 of the 8 by 8 texture: the cell's first pixel, behind the
        // border.
        EXPECT_EQ(texelsOf(geometryOf(*cell), 0)[9], c.byte) << c.value;
    }
}

// A channel offset at or past the map's channels leaves the layer no channels: painting its
// distance colours and building its cells read nothing past the map's last pixel.
TEST_F(TerrainDetailLayerTest, LayerPastTheMapsChannelsReadsNothing) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    for (const u32 offset : {1u, 7u}) {
        TerrainDetailDesc desc = makeDetailDesc(64, 1, 0, 8.0f);
        desc.channelOffset = offset;
        desc.distanceMaps.push_back({{40, 80, 120}, 1, 1, "brown", 1.0f});
        desc.distanceMapNumChannels = 1;
        // Set before the layer is made, so the map is not empty when the distance colours are
        // painted.
        setChannelsAt(*desc.densityMap, 63, 63, 0, 1, 1);
        auto layer = makeLayer(*terrain, desc);
        EXPECT_EQ(layer->getNumDensityMapChannels(), 0u);
        EXPECT_EQ(terrain->getLodOwner(63, 63), 0u);
        auto cell = layer->makeCell(device, 3, 3); // the map's last corner
        layer->buildCell(*cell);
        EXPECT_EQ(geometryOf(*cell).getIndexCount(), 0u);
    }
}

TEST_F(TerrainDetailLayerTest, TextureFormatsSlotsAndVertices) {
    struct Case {
        u32 slots;
        PixelFormat format;
        std::vector<u32> bytes; // texel byte of each slot
    };
    // BGRA stores blue first, so slots 0, 1 and 2 land as red, green and blue at bytes 2, 1 and 0.
    const Case cases[] = {{1, PF_L8, {0}}, {2, PF_BYTE_LA16, {0, 1}}, {4, PF_BYTE_BGRA32, {2, 1, 0, 3}}};
    for (const Case& c : cases) {
        auto terrain = makeFlatTerrain(64, 1.0f, 64);
        TerrainDetailDesc desc = makeDetailDesc(64, c.slots, 0, 8.0f);
        desc.useInterpolated[0] = false;
        auto layer = makeLayer(*terrain, desc);
        EXPECT_EQ(layer->getTextureChannels(0), c.slots);
        auto cell = layer->makeCell(device, 0, 0);
        auto& geometry = geometryOf(*cell);
        // Taken once and read after each build, so buildCell has to refill this texture rather
        // than put another in its place.
        const auto* const texture =
            static_cast<RecordingTexture*>(geometry.getDensityTexture(0)->getDeviceTexture());
        EXPECT_EQ(texture->desc.format, c.format);
        EXPECT_EQ(texture->desc.width, 8u);
        for (u32 slot = 0; slot < c.slots; ++slot) {
            DensityMap& map = *layer->getDensityMap();
            // A single bit sets one channel and clears the others, so one byte of the texel must
            // be 255 and a slot left from the turn before would show.
            setChannelsAt(map, 32, 32, 0, c.slots, 1u << slot);
            layer->buildCell(*cell);
            const u32 b = c.slots == 4 ? 4 : c.slots;
            // Map pixel (32, 32) is the cell's pixel (0, 0): texel (1, 1) after the border.
            for (u32 byte = 0; byte < b; ++byte)
                EXPECT_EQ(texture->texels[9 * b + byte], byte == c.bytes[slot] ? 255 : 0)
                    << c.slots << " slots, slot " << slot << " byte " << byte;
        }
        // An 8-pixel cell has 9 vertices a side: 81 of 20 bytes make 1620.
        EXPECT_EQ(geometry.getCellVertexBuffer()->getSize(), 9u * 9u * 20u);
        EXPECT_EQ(layer->getVertexDeclaration()->getVertexSizeInBytes(0), 20u);
        const auto* const vertices = static_cast<RecordingVertexBuffer*>(geometry.getCellVertexBuffer());
        f32 first[3];
        std::memcpy(first, vertices->storage.bytes.data(), 12);
        EXPECT_EQ(first[0], 0.0f);
        EXPECT_EQ(first[2], 0.0f);
        // The texture coordinates are the last 4 of the 20 bytes. 32767 / 8 is 4095.875, cut to
        // 4095: one eighth of the way in, which steps over the border texel.
        i16 uv[2];
        std::memcpy(uv, vertices->storage.bytes.data() + 16, 4);
        EXPECT_EQ(uv[0], static_cast<i16>(32767.0f / 8.0f));
    }
}

TEST_F(TerrainDetailLayerTest, VariationDefines) {
    // The first argument is a bit mask, and the names count from 1: 5 has bits 0 and 2 set, hence
    // channels 1 and 3, and 128 is bit 7, hence channel 8.
    EXPECT_EQ(TerrainDetailTransformGroup::makeVariationDefines(5, 8),
              "#define TERRAIN_DETAIL_CHANNEL_1\n#define TERRAIN_DETAIL_CHANNEL_3\n"
              "#define TERRAIN_DETAIL_TEXTURE_SIZE 8\n");
    EXPECT_EQ(TerrainDetailTransformGroup::makeVariationDefines(128, 32),
              "#define TERRAIN_DETAIL_CHANNEL_8\n#define TERRAIN_DETAIL_TEXTURE_SIZE 32\n");
}

TEST_F(TerrainDetailLayerTest, DistanceColorsPaintTheLodMap) {
    struct Case {
        u32 mapSize;
        u32 texel; // a texel fully under pixels of map 1
        bool warned;
    };
    const Case cases[] = {{64, 5, false}, {128, 5, false}, {32, 5, true}};
    for (const Case& c : cases) {
        RecordingLogSink caseLog;
        auto terrain = makeFlatTerrain(64, 1.0f, 64);
        TerrainDetailDesc desc = makeDetailDesc(c.mapSize, 2, 0, 8.0f);
        desc.distanceMaps.push_back({{40, 80, 120}, 1, 1, "brown", 1.0f});
        desc.distanceMapNumChannels = 2;
        // Density pixels per LOD texel along a side. At 128 it is 2, and texel 5 covers pixels 10
        // and 11 on both axes. At 32 it is 0, so the r > 0 test below must come first to avoid
        // dividing by zero.
        const u32 r = c.mapSize / 64;
        for (u32 z = 0; z < c.mapSize; ++z)
            for (u32 x = 0; x < c.mapSize; ++x)
                if (r > 0 && x / r == c.texel && z / r == c.texel) setChannelsAt(*desc.densityMap, x, z, 0, 2, 1);
        // The pixels must be in the map by now: the LOD map is checked right after construction,
        // with no frame in between.
        ProbedDetailLayer layer("field", desc, *terrain, nullptr);
        EXPECT_EQ(layer.getLodLayerId(), 1u);
        EXPECT_EQ(caseLog.joined().find("Warning: Distance colors with a bigger lod texture") !=
                      std::string::npos,
                  c.warned);
        if (c.warned) continue;
        EXPECT_EQ(terrain->getLodOwner(c.texel, c.texel), layer.getLodLayerId()) << c.mapSize;
        const u8* const texel = &terrain->getLodColorRgba()[(c.texel * 64 + c.texel) * 4];
        EXPECT_EQ(texel[0], 120); // BGRA
        EXPECT_EQ(texel[2], 40);
        EXPECT_EQ(terrain->getLodOwner(c.texel + 1, c.texel), 0u);
    }
}

// A channel offset past the map's channels leaves the layer none: it paints no distance
// colour, and reads nothing past the map's last pixel (under AddressSanitizer).
TEST_F(TerrainDetailLayerTest, DistanceColorsOfALayerWithoutChannelsPaintNothing) {
    auto terrain = makeFlatTerrain(64, 1.0f, 64);
    TerrainDetailDesc desc = makeDetailDesc(64, 1, 0, 8.0f);
    desc.channelOffset = 7;
    desc.distanceMaps.push_back({{40, 80, 120}, 1, 1, "brown", 1.0f});
    desc.distanceMapNumChannels = 2;
    desc.repeatLastDistanceMap = true;
    // Every pixel is filled, so a layer that fell back on channel 0 would have something to paint
    // everywhere.
    for (u32 z = 0; z < 64; ++z)
        for (u32 x = 0; x < 64; ++x)
            setChannelsAt(*desc.densityMap, x, z, 0, 1, 1);
    ProbedDetailLayer layer("field", desc, *terrain, nullptr);
    // Steps of 9 run along the diagonal from 0 to exactly 63, so both corners are checked.
    for (u32 texel = 0; texel < 64; texel += 9)
        EXPECT_EQ(terrain->getLodOwner(texel, texel), 0u) << texel;
}

} // namespace
