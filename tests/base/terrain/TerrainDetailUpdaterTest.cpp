/*
 * Runs density updaters over a layer and checks what they leave in the map. An updater waits one
 * cycle, then walks the layer's cells over several frames, adding a delta to a channel range of
 * their pixels within limits and under an optional condition; a pass cursor of -1 means no pass is
 * under way. Tests step it with update, directly or through runOnePass, and read the channels
 * back. PassRule works out the same pass in plain loops, so that whole maps can be compared for
 * each set of kernels.
 */
#include "base/terrain/TerrainDetailUpdater.h"

#include "base/render/CameraState.h"
#include "base/terrain/DensityByteKernels.h"
#include "base/render/RenderState.h"

#include "support/RecordingRenderDevice.h"

#include "DetailLayerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

class TerrainDetailUpdaterTest : public testing::Test {
protected:
    // A layer of 32 cells per side over a map of mapSize pixels and the given channels.
    void makeLayer(u32 mapSize, u32 channels) {
        // This replaces the terrain under any layer still standing, so a test that calls makeLayer
        // again deletes its old layer first.
        terrain = makeFlatTerrain(1024, 1.0f, 64);
        ASSERT_NE(terrain, nullptr);
        TerrainDetailDesc desc = makeDetailDesc(mapSize, channels, 0, 32.0f);
        layer = new ProbedDetailLayer("field", desc, *terrain, nullptr);
        ASSERT_EQ(layer->getCellsPerSide(), 32u);
    }

    DensityMap& map() { return *layer->getDensityMap(); }

    // Runs frames of dt until a pass has run from its start to its end.
    static u32 runOnePass(TerrainDetailUpdater& updater, f32 dt) {
        // The cursor is -1 both before and after a pass, so one loop waits for it to leave -1 and
        // the next for its return. A pass must therefore span several updates: 1024 cells in a 100
        // ms cycle take about 5 frames of 16 ms. The limits stop a stuck updater from hanging the
        // run.
        u32 frames = 0;
        while (updater.getPassCursor() == -1 && frames < 100000) updater.update(dt), ++frames;
        while (updater.getPassCursor() != -1 && frames < 200000) updater.update(dt), ++frames;
        return frames;
    }

    // Runs before the members are destroyed, so the layer goes ahead of its terrain and device.
    // Tests that delete the layer themselves set the pointer to null, which delete accepts.
    void TearDown() override { delete layer; }

    RecordingRenderDevice device; // outlives the layer's cells
    std::unique_ptr<GeoMipMappingTerrain> terrain;
    ProbedDetailLayer* layer = nullptr;
};

TEST_F(TerrainDetailUpdaterTest, RateAndPassLength) {
    makeLayer(64, 4);
    TerrainDetailUpdater updater("dry", layer, 0, 2, 0, 3, 1, 0, 0, 0, 60000.0f);
    EXPECT_EQ(updater.getScriptClassId(), 17u);
    EXPECT_NEAR(updater.getCellsPerMs(), 1024.0f / 60000.0f * 1.33f, 1e-6f);
    EXPECT_NEAR(updater.getCellsPerMs(), 0.0227f, 0.0001f);
    // The first pass waits one whole cycle.
    for (u32 i = 0; i < 3749; ++i) updater.update(16.0f);
    // 3749 frames of 16 ms are 59984 ms, one frame short of the cycle.
    EXPECT_EQ(updater.getPassCursor(), -1);
    u32 frames = 0;
    while (updater.getPassCursor() == -1) updater.update(16.0f), ++frames;
    EXPECT_LE(frames, 2u);
    frames = 0;
    while (updater.getPassCursor() != -1) updater.update(16.0f), ++frames;
    EXPECT_NEAR(frames * 16.0f, 60000.0f / 1.33f, 100.0f); // about 45 s
    updater.setUpdateCycleTime(30000.0f);
    // A new cycle time scales the time left in proportion: after about 45120 ms of 60000, 14880
    // remain, and half the cycle makes that 7440.
    EXPECT_NEAR(updater.getTimeLeft(), 30000.0f * (60000.0f - frames * 16.0f) / 60000.0f, 1.0f);
}

TEST_F(TerrainDetailUpdaterTest, LimitsAndConditions) {
    // The value has 3 channels, so it runs from 0 to 7. Limits stretch to take in the old value: 5
    // under limits 0 to 3 may fall to 4, while 5 under a lower limit of 6 has itself as the floor
    // and stays. 6 + 5 = 11 is within a limit of 100 but is cut to 7.
    struct Case {
        u32 value;
        i32 delta;
        i32 min, max;
        u32 conditionChannels, conditionMin, condition;
        u32 expected;
    };
    const Case cases[] = {
        {5, -1, 0, 3, 0, 0, 0, 4},   // above its upper limit: still moves toward it
        {5, -1, 6, 7, 0, 0, 0, 5},   // below its lower limit: kept
        {2, 1, 0, 7, 0, 9, 0, 3},    // no condition channels: every pixel
        {2, 1, 0, 7, 2, 0, 0, 3},    // minimum 0: every pixel
        {2, 1, 0, 7, 2, 2, 1, 2},    // condition 1 below 2: skipped
        {2, 1, 0, 7, 2, 2, 3, 3},
        {6, 5, 0, 100, 0, 0, 0, 7},  // limits beyond the range: the range's own values
        {1, -5, -100, 7, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        makeLayer(64, 8);
        setChannelsAt(map(), 0, 0, 0, 3, c.value);
        setChannelsAt(map(), 0, 0, 3, 2, c.condition);
        setChannelsAt(map(), 0, 0, 5, 3, 5); // a neighbour range that must stay
        TerrainDetailUpdater updater("u", layer, 0, 3, c.min, c.max, c.delta, 3,
                                     c.conditionChannels, c.conditionMin, 1000.0f);
        runOnePass(updater, 16.0f);
        EXPECT_EQ(channelsAt(map(), 0, 0, 0, 3), c.expected) << c.value << " " << c.delta;
        EXPECT_EQ(channelsAt(map(), 0, 0, 5, 3), 5u);
        // The updater is still alive and was given this layer, so it has to cope with the layer
        // going first.
        delete layer;
        layer = nullptr;
    }
}

TEST_F(TerrainDetailUpdaterTest, CellsShareTheirEdgeColumn) {
    makeLayer(1000, 2);
    // Cell 0 ends at 31.25 rounded up and so covers column 31; cell 1 starts at 31.25 rounded
    // down, also column 31. That column is raised twice in a pass, its neighbours once.
    EXPECT_EQ(layer->getDensityPixelsPerCellF(), 31.25f);
    TerrainDetailUpdater updater("grow", layer, 0, 2, 0, 3, 1, 0, 0, 0, 2000.0f);
    runOnePass(updater, 16.0f);
    EXPECT_EQ(channelsAt(map(), 30, 0, 0, 2), 1u);
    EXPECT_EQ(channelsAt(map(), 31, 0, 0, 2), 2u);
    EXPECT_EQ(channelsAt(map(), 32, 0, 0, 2), 1u);
    EXPECT_EQ(channelsAt(map(), 999, 999, 0, 2), 1u);
}

TEST_F(TerrainDetailUpdaterTest, WhatChangesNothing) {
    makeLayer(64, 2);
    for (const f32 cycle : {0.0f, -5.0f, std::nanf("")}) {
        TerrainDetailUpdater updater("idle", layer, 0, 2, 0, 3, 1, 0, 0, 0, cycle);
        for (u32 i = 0; i < 1000; ++i) updater.update(16.0f);
        EXPECT_EQ(channelsAt(map(), 0, 0, 0, 2), 0u) << cycle;
    }
    TerrainDetailUpdater updater("u", layer, 0, 2, 0, 3, 1, 0, 0, 0, 100.0f);
    // Slots run from 0 to 15, so index 16 must be ignored; the loop below checks that slots 0 to
    // 14 keep their maximum.
    updater.setMinMaxValue(16, 5, 6);
    updater.setMinMaxValue(15, 1, 2);
    EXPECT_EQ(updater.getMinValue(15), 1);
    for (u32 i = 0; i < 15; ++i) EXPECT_EQ(updater.getMaxValue(i), 3);
    // Channels 1 and 2 of a 2-channel map: the range runs past the end.
    TerrainDetailUpdater wide("wide", layer, 1, 2, 0, 3, 1, 0, 0, 0, 100.0f);
    delete layer; // both stop
    layer = nullptr;
    EXPECT_EQ(updater.getLayer(), nullptr);
    for (u32 i = 0; i < 100; ++i) updater.update(16.0f), wide.update(16.0f);
}

// One whole pass by the rule as written: every cell in row order, every pixel of its
// rectangle with lo = min(min, v), hi = max(max, v), v + delta raised to lo or lowered to
// hi, kept within the range's own values.
struct PassRule {
    u32 first, count, conditionFirst, conditionCount, conditionMin;
    i32 min, max, delta;

    void run(DensityMap& map, u32 cells) const {
        const u32 size = map.getSize();
        const f32 p = static_cast<f32>(size) / static_cast<f32>(cells);
        // Cell order is part of the result: a pixel shared by two cells is changed twice, and the
        // second change starts from what the first left.
        for (u32 z = 0; z < cells; ++z)
            for (u32 x = 0; x < cells; ++x) {
                const u32 x0 = static_cast<u32>(static_cast<f32>(x) * p);
                const u32 z0 = static_cast<u32>(static_cast<f32>(z) * p);
                // At 600 pixels p is 18.75, so cell 0 covers columns 0 to 18 and cell 1 covers 18
                // to 37.
                const u32 x1 = std::min(static_cast<u32>(std::ceil(static_cast<f32>(x) * p + p)), size);
                const u32 z1 = std::min(static_cast<u32>(std::ceil(static_cast<f32>(z) * p + p)), size);
                for (u32 zz = z0; zz < z1; ++zz)
                    for (u32 xx = x0; xx < x1; ++xx) apply(map, xx, zz);
            }
    }

    void apply(DensityMap& map, u32 x, u32 z) const {
        if (conditionCount != 0 &&
            channelsAt(map, x, z, conditionFirst, conditionCount) < conditionMin)
            return;
        const i64 v = channelsAt(map, x, z, first, count);
        // lo <= v <= hi holds even when min is above max, so a value outside the limits can move
        // back but no further out: v = 5, limits 0 to 3 and delta 1 give 6, lowered to hi = 5.
        const i64 lo = std::min<i64>(min, v), hi = std::max<i64>(max, v);
        i64 r = v + delta;
        if (r < lo) r = lo;
        else if (r > hi) r = hi;
        r = std::clamp<i64>(r, 0, (1 << count) - 1);
        setChannelsAt(map, x, z, first, count, static_cast<u32>(r));
    }
};

// Random maps and settings (rising and falling, limits inside and beyond the range, with
// and without a condition) on maps of byte pixels, through each set of kernels, and on a
// map of wider pixels; 600 and 1000 pixels over 32 cells make cells share edge columns and
// rows and start between vector boundaries.
TEST_F(TerrainDetailUpdaterTest, PassesMatchThePixelRule) {
    // The fixed seed repeats the same engine output on each run, so a failing case comes back.
    std::mt19937 random(42);
    auto pick = [&](i32 low, i32 high) {
        return std::uniform_int_distribution<i32>(low, high)(random);
    };
    const DensityKernels kernelSets[] = {DensityKernels::Scalar, DensityKernels::Sse2,
                                         DensityKernels::Avx2};
    for (const u32 mapSize : {600u, 1000u})
        for (const u32 channels : {8u, 12u})
            for (const DensityKernels kernels : kernelSets) {
                if (channels != 8 && kernels != DensityKernels::Scalar) continue;
                makeLayer(mapSize, channels);
                const u32 count = static_cast<u32>(pick(1, 5));
                const u32 first = static_cast<u32>(pick(0, static_cast<i32>(channels - count)));
                const u32 conditionCount = static_cast<u32>(pick(0, 3));
                const u32 conditionFirst =
                    static_cast<u32>(pick(0, static_cast<i32>(channels - std::max(conditionCount, 1u))));
                const PassRule rule{first, count, conditionFirst, conditionCount,
                                    static_cast<u32>(pick(0, 4)), pick(-3, 20), pick(-3, 40),
                                    pick(0, 1) ? pick(1, 40) : -pick(1, 40)};
                u8* const bits = map().getBits()->getData();
                for (u32 i = 0; i < map().getBits()->getNumBytes(); ++i)
                    bits[i] = static_cast<u8>(random());
                // The rule works on a copy taken before the update, because bits points into the
                // live map that the pass will change.
                auto expected = makeDensityMap(mapSize, channels, 0);
                std::memcpy(expected->getBits()->getData(), bits, map().getBits()->getNumBytes());
                rule.run(*expected, layer->getCellsPerSide());
                // The kernel choice is global, so it is set just for this update and changed back
                // below.
                useDensityKernels(kernels);
                TerrainDetailUpdater updater("u", layer, first, count, rule.min, rule.max,
                                             rule.delta, conditionFirst, conditionCount,
                                             rule.conditionMin, 1000.0f);
                // runOnePass would not do here: a pass that starts and ends inside one update
                // leaves the cursor at -1 before and after.
                updater.update(1000.0f); // the whole pass in one frame
                useDensityKernels(DensityKernels::Avx2);
                EXPECT_EQ(updater.getPassCursor(), -1);
                EXPECT_EQ(std::memcmp(expected->getBits()->getData(), bits,
                                      map().getBits()->getNumBytes()),
                          0)
                    << "map " << mapSize << " channels " << channels << " kernels "
                    << static_cast<int>(kernels) << " range " << first << "+" << count
                    << " condition " << conditionFirst << "+" << conditionCount << " >= "
                    << rule.conditionMin << " limits " << rule.min << " " << rule.max
                    << " delta " << rule.delta;
                delete layer;
                layer = nullptr;
            }
}

TEST_F(TerrainDetailUpdaterTest, ChangedCellsAreQueuedNotRebuiltAtOnce) {
    makeLayer(64, 2);
    layer->streamIn(&device, nullptr, nullptr);
    RenderState renderState{nullptr, nullptr};
    CameraState camera{renderState};
    layer->updateRendered(0.0f, camera);
    const auto& active = layer->getLevels()[0].activeCells;
    ASSERT_FALSE(active.empty());
    TerrainDetailUpdater updater("u", layer, 0, 2, 0, 3, 1, 0, 0, 0, 100.0f);
    runOnePass(updater, 16.0f);
    EXPECT_EQ(channelsAt(map(), 10, 10, 0, 2), 1u);
    // The pass raised every pixel from 0 to 1, so each active cell is out of date. No
    // updateRendered has run since, so both flags must still stand.
    for (const LocalGeometryShape* cell : active) {
        EXPECT_TRUE(cell->hasCellFlag(LocalGeometryShape::CellStale));
        EXPECT_TRUE(cell->hasCellFlag(LocalGeometryShape::CellQueued));
    }
}

} // namespace
