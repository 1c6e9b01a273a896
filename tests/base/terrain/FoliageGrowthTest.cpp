/*
 * Drives growing foliage layers with chosen frame times and checks the map pixels, the cycle
 * timer, the pass index and the cycle count. When the timer runs out a pass starts and walks the
 * cells row by row over the following frames, raising plant values; the pass index is -1 while no
 * pass runs. One test compares a pass with a slow rule written pixel by pixel, and others carry
 * the timer and index through network streams and XML files, where bad input must leave a layer as
 * it was. Several tests change process-wide state, such as the kernel choice, the growth switch
 * and the in-memory files, and must put it back for the tests that follow.
 */
#include "base/app/EngineManager.h"
#include "base/core/UpdateableManager.h"
#include "base/network/BitStream.h"
#include "base/terrain/DensityByteKernels.h"

#include "base/terrain/FoliageTestSupport.h"
#include "support/ExternalTool.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Side of the default layer's map in pixels. Its 4 x 4 cells are 4 pixels wide, so pixel (15, 15)
// lies in cell (3, 3), which has index 15.
constexpr u32 MapSize = 16;

TEST(FoliageGrowthTest, StateBitsFollowTheNumberOfStates) {
    // Value 0 means no plant, so n states need room for the values 0 to n: 3 states fit in 2 bits,
    // while 4 need a third. With fewer than two states there is nothing to tell apart and no bits
    // are needed.
    const struct {
        u32 numStates, bits;
    } cases[] = {{0, 0}, {1, 0}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {16, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(GrowingLayer(c.numStates, c.numStates).getStateBits(), c.bits) << c.numStates;
}

TEST(FoliageGrowthTest, TooFewChannelsForTheStatesAreReported) {
    // The sink has to exist before the layer, because the constructor is what reports the problem.
    RecordingLogSink log;
    const GrowingLayer layer(8, 8, 1000.0f, 0, 3);
    EXPECT_EQ(log.joined(), "Error: foliage, not enough channels to store states\n");
    // Eight states need 4 bits, but the layer keeps to the 3 channels it was given and does not
    // touch the bits beside them.
    EXPECT_EQ(layer.getStateValueBits(), 3u);
}

TEST(FoliageGrowthTest, OneGrowthStateMeansNoGrowth) {
    GrowingLayer layer(5, 1);
    EXPECT_EQ(layer.getGrowthNumStates(), 0u);
    EXPECT_FALSE(layer.isCellVisited(0));
    layer.sow(0, 0, 1);
    for (int i = 0; i < 5; ++i)
        layer.update(1000.0f);
    EXPECT_EQ(layer.value(0, 0), 1u);
    // Without growth there is no state to keep, so saving and loading both report success and no
    // file is created.
    EXPECT_TRUE(layer.saveGrowthStateToFile("memory/none.xml"));
    EXPECT_TRUE(layer.loadGrowthStateFromFile("memory/none.xml"));
    EXPECT_EQ(MemoryFileLoader::global().files.count("memory/none.xml"), 0u);
    // A layer with a single state counts as having none, whatever number of growth states it asks
    // for.
    EXPECT_EQ(GrowingLayer(1, 5).getNumStates(), 0u);
}

// States 0 and 1 grow one per cycle up to state 2; 2 to 4 never change. A new layer waits
// one cycle, and the whole pass of 16 cells fits one frame of a full cycle.
TEST(FoliageGrowthTest, PlantsGrowOneStatePerCycleUpToTheLastGrowthState) {
    GrowingLayer layer;
    for (u32 v = 1; v <= 5; ++v)
        layer.sow(v, 0, v);
    layer.sow(15, 15, 1);
    layer.update(500.0f);
    EXPECT_EQ(layer.getCycleCount(), 0u);
    EXPECT_EQ(layer.value(1, 0), 1u);
    layer.update(500.0f);
    EXPECT_EQ(layer.getCycleCount(), 1u);
    EXPECT_EQ(layer.getPassIndex(), -1);
    // Pixel v was sown with value v, which is state v - 1. Values 1 and 2 go up by one, and 3 to 5
    // are at or past the last growth state and stay.
    const u32 afterOne[] = {2, 3, 3, 4, 5};
    for (u32 v = 1; v <= 5; ++v)
        EXPECT_EQ(layer.value(v, 0), afterOne[v - 1]) << v;
    EXPECT_EQ(layer.value(15, 15), 2u);
    // Two pixels grew in cell (0, 0), yet the cell is reported once. Cell (1, 0) holds the values
    // 4 and 5, which do not grow, so it is not reported.
    EXPECT_EQ(layer.changed, (std::vector<std::pair<u32, u32>>{{0, 0}, {3, 3}}));
    layer.update(1000.0f);
    for (u32 v = 1; v <= 5; ++v)
        EXPECT_EQ(layer.value(v, 0), std::max(v, 3u)) << v;
}

// The pixels [first, end) of a cell along one axis, as the pass cuts them.
std::pair<u32, u32> cellPixels(u32 cell, f32 pixelsPerCell, u32 size) {
    // The start is cut down and the end rounded up, so cells of a fractional width overlap. With
    // 100 pixels and 3 cells, cell 0 covers [0, 34) and cell 1 covers [33, 67), and pixel 33 can
    // grow twice in one pass. Rounding both the same way would lose that.
    const f32 start = static_cast<f32>(cell) * pixelsPerCell;
    return {std::min(static_cast<u32>(std::trunc(start)), size),
            std::min(static_cast<u32>(std::ceil(start + pixelsPerCell)), size)};
}

// The rule pixel by pixel, one cell after the other in pass order: a pixel whose type
// index passes and whose state value v is 1 .. growthStates - 1 gets v + 1 within the
// state bits; every other bit stays. Cells not visited are skipped. Gives the cells that
// grew.
std::vector<std::pair<u32, u32>> growByTheRule(std::vector<u8>& bits,
                                               const GrowingLayer::Options& options,
                                               u32 valueBits, const std::vector<bool>& visited) {
    std::vector<std::pair<u32, u32>> cells;
    const u32 size = options.mapSize, n = options.cellsPerSide;
    const f32 pixelsPerCell = static_cast<f32>(size) / static_cast<f32>(n);
    for (u32 cz = 0; cz < n; ++cz)
        for (u32 cx = 0; cx < n; ++cx) {
            if (!visited[cz * n + cx]) continue;
            const auto [x0, x1] = cellPixels(cx, pixelsPerCell, size);
            const auto [z0, z1] = cellPixels(cz, pixelsPerCell, size);
            bool grown = false;
            for (u32 z = z0; z < z1; ++z)
                for (u32 x = x0; x < x1; ++x) {
                    const u32 pixel = (z * size + x) * options.mapChannels;
                    // The type index sits in the lowest channels of the pixel. Without type
                    // channels it counts as 0, so a layer of type 0 still matches every pixel.
                    const u32 type = options.typeIndexChannels != 0
                                         ? BitVector::readRange(bits.data(), pixel,
                                                                options.typeIndexChannels)
                                         : 0;
                    const u32 at = pixel + options.channelOffset;
                    const u32 v = BitVector::readRange(bits.data(), at, valueBits);
                    // A type index of -1 accepts any type. The upper test stops plants at the last
                    // growth state and also leaves values beyond it alone.
                    if ((options.typeIndex != -1 && type != static_cast<u32>(options.typeIndex)) ||
                        v == 0 || v >= options.growthStates)
                        continue;
                    // The value is written into valueBits bits only. With 2 bits and 5 growth
                    // states, a 3 becomes 4, whose low two bits are 0, so the plant disappears.
                    BitVector::writeRange(bits.data(), at, valueBits, v + 1);
                    grown = true;
                }
            if (grown) cells.emplace_back(cx, cz);
        }
    return cells;
}

// One pass over a map of random pixels against the rule, for every pixel layout, with
// every set of kernels, as one frame and spread over frames whose runs of cells end
// within rows of cells, with two cells held back. Maps of byte pixels take a path of
// their own, walking the map row by row across the cells of a run.
TEST(FoliageGrowthTest, APassGrowsEveryPixelLayoutByTheSameRule) {
    struct Case {
        const char* name;
        GrowingLayer::Options options;
    };
    // Cells of 20 x 20 pixels: rows of byte pixels take 16 or 32 at a time, then the rest.
    const auto layout = [](u32 states, u32 growth, u32 offset, u32 channels, i32 type,
                           u32 mapChannels, u32 typeChannels, u32 mapSize = 40,
                           u32 cellsPerSide = 2) {
        return GrowingLayer::Options{states,  growth,      1000.0f,      offset,       channels,
                                     type,    mapSize,     mapChannels,  typeChannels, cellsPerSide};
    };
    const Case cases[] = {
        {"bytes, wheat above a 3-bit type", layout(15, 15, 3, 5, 2, 8, 3)},
        {"bytes, no type index", layout(5, 3, 0, 4, -1, 8, 0)},
        {"bytes, a type no pixel holds", layout(5, 5, 2, 3, 5, 8, 2)},
        {"bytes, type 0 without type channels", layout(5, 4, 1, 3, 0, 8, 0)},
        {"bytes, states at the top of the byte", layout(7, 7, 5, 3, -1, 8, 0)},
        {"bytes, too few channels: the last value wraps", layout(5, 5, 6, 2, -1, 8, 0)},
        {"bytes, cells of 33.3 pixels share edges", layout(15, 15, 3, 5, 2, 8, 3, 100, 3)},
        {"bytes, 4 x 4 cells of 36 pixels", layout(15, 9, 3, 5, 1, 8, 3, 144, 4)},
        {"3 channels", layout(4, 4, 0, 3, -1, 3, 0)},
        {"16 channels with a 4-bit type", layout(20, 12, 4, 5, 9, 16, 4)},
        {"3 channels, cells of 13.3 pixels", layout(4, 4, 0, 3, -1, 3, 0, 40, 3)},
    };
    std::vector<DensityKernels> kernelSets;
    // The kernel sets are ordered from slowest to fastest, so the comparison drops those this
    // processor cannot run.
    for (const DensityKernels kernels :
         {DensityKernels::Scalar, DensityKernels::Sse2, DensityKernels::Avx2})
        if (kernels <= getFastestDensityKernels()) kernelSets.push_back(kernels);
    std::mt19937 random(43);
    for (const Case& c : cases) {
        for (const DensityKernels kernels : kernelSets) {
            for (const bool spread : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", kernels " << static_cast<int>(kernels)
                                                << (spread ? ", spread" : ", one frame"));
                const RecordingLogSink log; // too few channels are reported
                GrowingLayer layer(c.options);
                BitVector& bits = *layer.map->getBits();
                // Random bytes also fill the channels that belong to neither type nor state, so a
                // write outside the state bits shows up in the final comparison.
                for (u32 i = 0; i < bits.getNumBytes(); ++i)
                    bits.getData()[i] = static_cast<u8>(random());
                useDensityKernels(kernels);
                // The pass visits one cell per frame of this length.
                const f32 frame = 1000.0f / (2.0f * static_cast<f32>(c.options.cellsPerSide *
                                                                       c.options.cellsPerSide));
                if (spread) {
                    // Leaves exactly one frame on the timer, so the next update of that length
                    // starts the pass and visits the first cell.
                    layer.update(1000.0f - frame);
                    // Cell coordinates count from the middle of the grid, so this rectangle covers
                    // cells 0 and 1. Both are due soon enough to be held back: with 2 x 2 cells a
                    // frame is 125 ms, and they would be reached after 125 and 250 ms, under the
                    // 300 ms limit.
                    layer.holdBackCells(-static_cast<i32>(c.options.cellsPerSide / 2),
                                        -static_cast<i32>(c.options.cellsPerSide / 2), 2, 1);
                }
                const u32 cells = c.options.cellsPerSide * c.options.cellsPerSide;
                std::vector<bool> visited(cells);
                // Must be read before the pass runs, because the hold lasts for one pass and is
                // gone afterwards.
                for (u32 cell = 0; cell < cells; ++cell)
                    visited[cell] = layer.isCellVisited(cell);
                EXPECT_EQ(std::count(visited.begin(), visited.end(), false), spread ? 2 : 0);
                // Room for the 32-bit reads of a range at the end.
                std::vector<u8> expected = layer.bytes();
                expected.resize(expected.size() + 4);
                // Works on a copy of the map taken before the layer's own pass, so both start from
                // the same pixels.
                const auto grown =
                    growByTheRule(expected, c.options, layer.getStateValueBits(), visited);
                expected.resize(expected.size() - 4);
                // The pass index is -1 before the pass as well as after it, so the loop also waits
                // for the cycle count to move.
                if (spread) {
                    // Runs of 1, 2, 3, 1, ... cells.
                    for (u32 i = 0; layer.getCycleCount() == 0 || layer.getPassIndex() >= 0; ++i)
                        layer.update(frame * static_cast<f32>(i % 3 + 1));
                } else {
                    layer.update(1000.0f);
                }
                // The kernel choice is shared by the whole process. Left as it is, later tests
                // would run on whichever set came last.
                useDensityKernels(getFastestDensityKernels());
                EXPECT_EQ(layer.getCycleCount(), 1u);
                EXPECT_EQ(layer.bytes(), expected);
                // The order counts too: grown cells must be reported in pass order, each once,
                // even when the pass cuts across rows of cells.
                EXPECT_EQ(layer.changed, grown);
                for (u32 cell = 0; cell < cells; ++cell)
                    EXPECT_TRUE(layer.isCellVisited(cell)) << cell;
            }
        }
    }
}

// A cycle of 1000 ms over 16 cells: the pass walks 0.032 cells per millisecond, so frames
// of 62.5 ms visit 2 cells, and a pass takes half the cycle.
TEST(FoliageGrowthTest, APassIsSpreadOverHalfACycle) {
    GrowingLayer layer;
    // Leaves one frame on the timer, so the first update in the loop already starts the pass and
    // visits 2 cells. 16 cells then take 8 frames.
    layer.update(1000.0f - 62.5f);
    u32 frames = 0;
    do {
        layer.update(62.5f);
        ++frames;
    } while (layer.getPassIndex() >= 0);
    EXPECT_EQ(frames, 8u);
    // The first of the 8 frames uses up the old cycle and sets the timer to a full 1000 ms. The
    // other 7 count against the new cycle, leaving 562.5 ms.
    EXPECT_FLOAT_EQ(layer.getTimeLeft(), 1000.0f - 7 * 62.5f);
}

// Idle with 100 ms left: cell 0 is reached in 100 ms (< 300 ms), cell 15 in 568.75 ms.
TEST(FoliageGrowthTest, FreshlySownCellsSkipAVisitThatComesTooSoon) {
    GrowingLayer layer;
    layer.update(900.0f);
    layer.sow(0, 0, 1);
    layer.sow(15, 15, 1);
    // Counted from the middle of the 4 x 4 grid, (-2, -2) is cell 0 and (1, 1) is cell 15. The
    // second call has no effect because that cell's visit is far enough off.
    layer.holdBackCells(-2, -2, 1, 1);
    layer.holdBackCells(1, 1, 1, 1);
    EXPECT_FALSE(layer.isCellVisited(0));
    EXPECT_TRUE(layer.isCellVisited(15));
    do
        layer.update(100.0f);
    while (layer.getPassIndex() >= 0);
    EXPECT_EQ(layer.value(0, 0), 1u);
    EXPECT_EQ(layer.value(15, 15), 2u);
    // The hold covered a single visit, so the next pass grows the plant in cell 0 as usual.
    layer.update(1000.0f);
    EXPECT_EQ(layer.value(0, 0), 2u);
    // Rectangles reaching past the grid are clipped to it.
    layer.holdBackCells(-100, -100, 1000, 1000);
    layer.holdBackCells(100, 100, 4, 4);
}

TEST(FoliageGrowthTest, OnlyARegisteredLayerGrowsAndItsTimerWaitsMeanwhile) {
    GrowingLayer layer;
    layer.sow(0, 0, 1);
    UpdateableManager& manager = UpdateableManager::getInstance();
    // The layer is not registered yet, so the manager's time must not reach its timer.
    manager.update(600.0f);
    EXPECT_EQ(layer.getTimeLeft(), 1000.0f);
    layer.setGrowthRegistered(true);
    manager.update(600.0f);
    layer.setGrowthRegistered(false);
    manager.update(600.0f);
    EXPECT_EQ(layer.getTimeLeft(), 400.0f);
    layer.setGrowthRegistered(true);
    // Registering again continues with the 400 ms that were left, so this frame completes the
    // cycle. Had the timer restarted, nothing would have grown.
    manager.update(400.0f);
    EXPECT_EQ(layer.value(0, 0), 2u);
    // The layer stays registered here, so this shows the engine-wide switch alone stopping growth,
    // and the layer's own switch does the same below. Value 2 could still grow to 3, so a missed
    // check would be seen.
    EngineManager::getInstance().foliageGrowingEnabled = false;
    manager.update(1000.0f);
    EngineManager::getInstance().foliageGrowingEnabled = true;
    layer.setEnableGrowth(false);
    manager.update(1000.0f);
    EXPECT_EQ(layer.value(0, 0), 2u);
    EXPECT_EQ(layer.getCycleCount(), 1u);
    // The manager is a singleton and outlives the layer, so the layer is taken off it before going
    // out of scope.
    layer.setGrowthRegistered(false);
}

TEST(FoliageGrowthTest, ChangingTheCycleTimeKeepsTheFractionLeft) {
    GrowingLayer layer;
    layer.update(750.0f);
    layer.setGrowthStateTime(2000.0f);
    // A quarter of the old cycle was left, and a quarter of 2000 ms is 500 ms. Keeping the 250 ms
    // instead would bring the next pass forward.
    EXPECT_EQ(layer.getTimeLeft(), 500.0f);
    // A pass takes half a cycle, hence the factor 2: 16 cells in 1000 ms is 0.016 cells per
    // millisecond.
    EXPECT_EQ(layer.getCellsPerMs(), 2.0f * 16 / 2000.0f);
    RecordingLogSink log;
    layer.setGrowthStateTime(std::numeric_limits<f32>::quiet_NaN());
    EXPECT_EQ(layer.getGrowthStateTime(), 2000.0f);
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // log begins with the warning.
    EXPECT_EQ(log.joined().rfind("Warning: ", 0), 0u);
}

// Full data carries the growth position; after it two layers grow alike.
TEST(FoliageGrowthTest, TwoLayersInStepGrowAlike) {
    GrowingLayer server(5, 3, 800.0f), client(5, 3, 1000.0f);
    for (u32 i = 0; i < MapSize; ++i) {
        // 7 and 16 share no factor, so the 16 pixels fall in 16 different rows as well as columns.
        // The values run through 1 to 5, which covers growing and finished plants.
        server.sow(i, (i * 7) % MapSize, 1 + i % 5);
        client.sow(i, (i * 7) % MapSize, 1 + i % 5);
    }
    server.update(1100.0f);
    server.update(150.0f);
    BitStream stream;
    // The data carries the cycle time, timer, pass index and cycle count but no pixels, so the
    // client's map has to be brought level separately below.
    ASSERT_TRUE(server.writeGrowthData(stream));
    ASSERT_TRUE(client.readGrowthData(stream));
    EXPECT_EQ(client.getGrowthStateTime(), 800.0f);
    EXPECT_EQ(client.getTimeLeft(), server.getTimeLeft());
    EXPECT_EQ(client.getPassIndex(), server.getPassIndex());
    EXPECT_EQ(client.getCycleCount(), server.getCycleCount());
    // The client missed the part of the pass that had run already.
    client.sow(0, 0, server.value(0, 0));
    for (u32 i = 0; i < MapSize; ++i)
        client.sow(i, (i * 7) % MapSize, server.value(i, (i * 7) % MapSize));
    // 100 frames of 33 ms make 3300 ms, about four cycles of 800 ms, so a small difference in
    // timing between the two would have time to show in the pixels.
    for (int frame = 0; frame < 100; ++frame) {
        server.update(33.0f);
        client.update(33.0f);
    }
    EXPECT_EQ(server.bytes(), client.bytes());
    EXPECT_EQ(server.getCycleCount(), client.getCycleCount());
}

TEST(FoliageGrowthTest, UpdateDataAheadStartsTheNextPassAtOnce) {
    GrowingLayer server, client;
    server.update(1000.0f);
    server.update(1000.0f);
    BitStream stream;
    ASSERT_TRUE(server.writeGrowthUpdateData(stream));
    ASSERT_TRUE(client.readGrowthUpdateData(stream));
    EXPECT_TRUE(client.isCatchUpPending());
    EXPECT_EQ(client.getCycleCount(), 0u);
    // Nearly a full cycle is still on the client's timer, so only the pending catch-up can start a
    // pass within this 1 ms. One pass is started even though the server is two cycles ahead.
    client.update(1.0f);
    EXPECT_EQ(client.getCycleCount(), 1u);
    EXPECT_FALSE(client.isCatchUpPending());
    // Ahead while a pass runs: the next pass follows the current one directly.
    GrowingLayer running;
    running.update(1000.0f - 62.5f);
    // Starts a pass and visits 2 of the 16 cells, so the update data arrives with 14 cells still
    // to go.
    running.update(62.5f);
    BitStream again;
    ASSERT_TRUE(server.writeGrowthUpdateData(again));
    ASSERT_TRUE(running.readGrowthUpdateData(again));
    for (int i = 0; i < 7; ++i)
        running.update(62.5f);
    // The 7 frames finish the first pass at 2 cells each, and the second begins at once, standing
    // at cell 0 with nothing visited yet.
    EXPECT_EQ(running.getCycleCount(), 2u);
    EXPECT_EQ(running.getPassIndex(), 0);
}

// One set of growth data, with the fields in the order they are written to the stream.
struct HostileData {
    const char* name;
    f32 cycleTime;
    f32 timeLeft;
    // Unsigned because the raw bits are written. -1 stands for no pass running, so -2 is the first
    // negative index that must be refused.
    u32 passIndex;
    // Leaves out the last integer, so the data ends early although everything before it is valid.
    bool truncated;
};

TEST(FoliageGrowthTest, HostileGrowthDataChangesNothing) {
    const HostileData cases[] = {
        {"index past the cells", 500.0f, 10.0f, 16, false},
        {"huge index", 500.0f, 10.0f, 0x7FFFFFFF, false},
        {"negative index", 500.0f, 10.0f, static_cast<u32>(-2), false},
        {"cycle time 0", 0.0f, 10.0f, 0, false},
        {"cycle time NaN", std::numeric_limits<f32>::quiet_NaN(), 10.0f, 0, false},
        {"negative cycle time", -5.0f, 10.0f, 0, false},
        {"time left infinite", 500.0f, std::numeric_limits<f32>::infinity(), 0, false},
        {"truncated", 500.0f, 10.0f, 3, true},
    };
    for (const HostileData& c : cases) {
        GrowingLayer layer;
        // Moves the timer to 750 ms first. On a fresh layer, a refusal that wrongly reset the
        // timer would look the same as one that changed nothing.
        layer.update(250.0f);
        BitStream stream;
        stream.writeFloat(c.cycleTime);
        stream.writeFloat(c.timeLeft);
        stream.writeUInt32(c.passIndex);
        if (!c.truncated) stream.writeUInt32(7);
        RecordingLogSink log;
        EXPECT_FALSE(layer.readGrowthData(stream)) << c.name;
        EXPECT_EQ(layer.getGrowthStateTime(), 1000.0f) << c.name;
        EXPECT_EQ(layer.getTimeLeft(), 750.0f) << c.name;
        EXPECT_EQ(layer.getPassIndex(), -1) << c.name;
        EXPECT_EQ(layer.getCycleCount(), 0u) << c.name;
        // An empty pattern matches at position 0 of any text, so truncated data passes with or
        // without a message, while the other cases must begin with a warning.
        EXPECT_EQ(log.joined().rfind(c.truncated ? "" : "Warning: ", 0), 0u) << c.name;
        if (c.truncated) {
            // Data that ends early must leave the stream where it was, with none of the fields
            // consumed.
            EXPECT_EQ(stream.getReadOffset(), 0u);
        }
        // The untouched 750 ms complete the cycle, which shows that the layer still grows after
        // refusing the data.
        layer.update(750.0f);
        EXPECT_EQ(layer.getCycleCount(), 1u) << c.name;
    }
    GrowingLayer layer;
    BitStream update;
    update.writeFloat(std::numeric_limits<f32>::quiet_NaN());
    // The count is ahead of the layer's 0 and would ask for a catch-up on its own, so the NaN
    // before it must cause the whole update to be refused.
    update.writeUInt32(9);
    EXPECT_FALSE(layer.readGrowthUpdateData(update));
    EXPECT_FALSE(layer.isCatchUpPending());
    BitStream shortUpdate;
    shortUpdate.writeFloat(1.0f);
    EXPECT_FALSE(layer.readGrowthUpdateData(shortUpdate));
    EXPECT_EQ(layer.getTimeLeft(), 1000.0f);
}

// Gives the file tests short access to the global in-memory files and empties them after each
// test, so that no test finds files left by another.
class FoliageGrowthFileTest : public testing::Test {
protected:
    ~FoliageGrowthFileTest() override { files().clear(); }
    static std::map<std::string, std::string>& files() { return MemoryFileLoader::global().files; }
};

TEST_F(FoliageGrowthFileTest, TheFileMatchesTheGoldenFileAndLoadsBack) {
    GrowingLayer layer(5, 3, 2000.0f);
    // 2000 - 1234.5 is exact in binary, so the timer can be compared without a tolerance and the
    // saved text has no rounding digits.
    layer.update(2000.0f - 1234.5f);
    ASSERT_EQ(layer.getTimeLeft(), 1234.5f);
    ASSERT_TRUE(layer.saveGrowthStateToFile("memory/growth.xml"));
    const std::vector<unsigned char> golden =
        readBinaryFile(TEST_DATA_DIR "/foliage/growth_state.xml");
    ASSERT_FALSE(golden.empty());
    const std::string& saved = files()["memory/growth.xml"];
    EXPECT_EQ(saved, std::string(golden.begin(), golden.end()));
    EXPECT_NE(FoliageGrowth::formatGrowthState(7, 0.25f).find("<growthTime value=\"0.25\"/>"),
              std::string::npos);

    // The outside tools read from disk and cannot see the in-memory files, so the saved text is
    // copied to a real one.
    ScratchFolder folder;
    const std::string path = folder.file("growth.xml");
    writeBinaryFile(path, std::vector<unsigned char>(saved.begin(), saved.end()));
    // With --noout xmllint prints no document and its exit code tells whether the text is
    // well-formed.
    EXPECT_EQ(runCommand("/usr/bin/xmllint --noout " + path + " 2>&1").exitCode, 0);
    const CommandResult parsed = runCommand(
        "/usr/bin/python3 -c \"import xml.etree.ElementTree as E; r = E.parse('" + path +
        "').getroot(); print(r.tag, r.find('growthIndex').get('value'), "
        "r.find('growthTime').get('value'))\"");
    EXPECT_EQ(parsed.text(), "foliageGrowthState -1 1234.5\n");

    GrowingLayer other;
    files()["memory/other.xml"] = FoliageGrowth::formatGrowthState(5, 12.5f);
    ASSERT_TRUE(other.loadGrowthStateFromFile("memory/other.xml"));
    EXPECT_EQ(other.getPassIndex(), 5);
    EXPECT_EQ(other.getTimeLeft(), 12.5f);
    // Loading over a running pass puts the layer back to idle. The 1234.5 ms are taken as they
    // are, although this layer's cycle is shorter.
    ASSERT_TRUE(other.loadGrowthStateFromFile("memory/growth.xml"));
    EXPECT_EQ(other.getPassIndex(), -1);
    EXPECT_EQ(other.getTimeLeft(), 1234.5f);
}

TEST_F(FoliageGrowthFileTest, HostileFilesChangeNothing) {
    // Covers text that is not XML, a missing element, indices just past either end of the range,
    // one too large for 32 bits, trailing characters, and times that are NaN, overflow to infinity
    // or are empty.
    const char* const texts[] = {
        "",
        "not xml at all",
        "<foliageGrowthState><growthIndex value=\"3\"/></foliageGrowthState>",
        "<foliageGrowthState><growthTime value=\"3\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"16\"/><growthTime value=\"3\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"-2\"/><growthTime value=\"3\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"99999999999\"/><growthTime value=\"3\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"3x\"/><growthTime value=\"3\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"3\"/><growthTime value=\"nan\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"3\"/><growthTime value=\"1e999\"/></foliageGrowthState>",
        "<foliageGrowthState><growthIndex value=\"3\"/><growthTime value=\"\"/></foliageGrowthState>",
    };
    for (const char* text : texts) {
        files()["memory/hostile.xml"] = text;
        // A fresh layer for each text, so a value taken over from one file cannot hide behind the
        // next.
        GrowingLayer layer;
        EXPECT_FALSE(layer.loadGrowthStateFromFile("memory/hostile.xml")) << text;
        EXPECT_EQ(layer.getPassIndex(), -1) << text;
        EXPECT_EQ(layer.getTimeLeft(), 1000.0f) << text;
    }
    GrowingLayer layer;
    EXPECT_FALSE(layer.loadGrowthStateFromFile("memory/missing.xml"));
}

TEST_F(FoliageGrowthFileTest, AFailedWriteReportsFalseAndKeepsTheOldFile) {
    GrowingLayer layer;
    files()["memory/kept.xml"] = "old";
    // The failure comes when the file is closed, after the writing, so the save has to check that
    // step too before it reports success.
    MemoryFileLoader::global().failClose = true;
    EXPECT_FALSE(layer.saveGrowthStateToFile("memory/kept.xml"));
    // The flag belongs to the global loader and the fixture clears just the files, so it has to be
    // reset here or later saves would fail.
    MemoryFileLoader::global().failClose = false;
    EXPECT_EQ(files()["memory/kept.xml"], "old");
}

} // namespace
