/*
 * Drives a grid of terrain cells with a moving camera and checks when cells are built, hidden,
 * scrolled, released and rebuilt. A group whose build and release hooks only count stands in for
 * real geometry, so each test moves the camera, runs one update per frame, and compares counters,
 * cell flags and grid coordinates. Cell shapes are reused as the grid moves: a pointer stays valid
 * while its coordinates change, which is why the tests follow cells by pointer.
 */
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/terrain/LocalGeometryShape.h"
#include "base/terrain/LocalGeometryTransformGroup.h"

#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// A group whose cells have no geometry: it counts what the grid asks of it.
class CountingGroup : public LocalGeometryTransformGroup {
public:
    explicit CountingGroup(f32 cellSize) : LocalGeometryTransformGroup("cells", 27, cellSize, 0xFFFF) {}

    u32 builds = 0;
    u32 releases = 0;
    u32 deactivations = 0;

protected:
    void buildCell(LocalGeometryShape&) override {
        ++builds;
        // An inherited counter that the overriding build has to advance itself.
        ++cellsBuiltThisFrame;
    }
    void releaseCell(LocalGeometryShape&) override { ++releases; }
    void onCellDeactivated(LocalGeometryShape&) override { ++deactivations; }
    LocalGeometryShape* createCellShape(const char* name, u32, IRenderDevice*) override {
        return new LocalGeometryShape(name, nullptr);
    }
};

class LocalGeometryTest : public testing::Test {
protected:
    // Runs one update with the camera at (x, z). The height is left alone, and the position
    // persists until something sets it again.
    void frame(f32 dt, f32 x, f32 z) {
        camera.position[0] = x;
        camera.position[2] = z;
        group.updateRendered(dt, camera);
    }

    const LocalGeometryTransformGroup::DetailLevel& level() const { return group.getLevels()[0]; }

    // Searches by the current coordinates, because a child's index stops matching them once the
    // grid has moved. Returns null when no cell covers the place.
    LocalGeometryShape* cellAt(i32 cellX, i32 cellZ) const {
        for (LocalGeometryShape* cell : level().cells)
            if (cell->cellX == cellX && cell->cellZ == cellZ) return cell;
        return nullptr;
    }

    std::map<const LocalGeometryShape*, std::pair<i32, i32>> positions() const {
        std::map<const LocalGeometryShape*, std::pair<i32, i32>> out;
        for (const LocalGeometryShape* cell : level().cells) out[cell] = {cell->cellX, cell->cellZ};
        return out;
    }

    RenderState renderState{nullptr, nullptr};
    // The camera is constructed from renderState, so renderState must be declared before it.
    CameraState camera{renderState};
    CountingGroup group{16.0f};
    RecordingLogSink log;
};

TEST_F(LocalGeometryTest, LevelGridAndOrder) {
    group.addDetailLevel(100.0f, 0.0f, nullptr);
    ASSERT_EQ(group.getLevels().size(), 1u);
    EXPECT_EQ(level().gridSize, 16);
    EXPECT_EQ(group.getNumChildren(), 256u);
    // Children lie row by row, index = gridSize * z + x, and the name gives x first: index 35 is x
    // 3, z 2.
    EXPECT_STREQ(group.getChildAt(16 * 2 + 3)->getName(), "cells_Level0_Shape3_2");
    EXPECT_EQ(cellAt(3, 2), group.getChildAt(16 * 2 + 3));
    EXPECT_FALSE(cellAt(0, 0)->isVisible());
    group.addDetailLevel(50.0f, 0.0f, nullptr);
    // The level with the shorter distance is refused as a whole, so neither a level nor any child
    // cells are added.
    EXPECT_EQ(group.getLevels().size(), 1u);
    EXPECT_EQ(group.getNumChildren(), 256u);
    EXPECT_NE(log.joined().find("Error: detail levels must be added in increasing farDistance order\n"),
              std::string::npos);
    group.addDetailLevel(120.0f, 10.0f, nullptr);
    // A further level begins where the one before it ends, here at 100.
    EXPECT_EQ(group.getLevels()[1].nearDistance, 100.0f);
}

// With the camera on a cell corner and a ring of 8 units, the four cells around the
// corner wait in the queue; they are built one at a time, at the interval of the speed.
TEST_F(LocalGeometryTest, QueuedBuildIntervals) {
    struct Case {
        f32 sway; // the camera moves this far and back, one step per millisecond
        u32 firstBuildMs;
        u32 secondBuildMs;
    };
    const Case cases[] = {
        {0.0f, 201, 402}, // standing still: every 200 ms
        {0.1f, 33, 76},   // 0.1 units/ms: 0.8 * 16 / (4 * 0.1) = 32 ms, then 42.7 ms for 3
    };
    for (const Case& c : cases) {
        // A fresh group for each case starts with an empty queue and no time carried over from the
        // last one.
        CountingGroup moving(16.0f);
        moving.addDetailLevel(8.0f, 0.0f, nullptr);
        std::vector<u32> buildTimes;
        for (u32 ms = 1; ms <= 500 && buildTimes.size() < 2; ++ms) {
            // Swinging between two points gives a steady speed without leaving the corner, so the
            // same four cells stay the nearest.
            camera.position[0] = ms % 2 == 0 ? c.sway : 0.0f;
            const u32 before = moving.builds;
            moving.updateRendered(1.0f, camera);
            // No cell centre lies within the ring: each is about 11.3 units from the corner,
            // against 8. Nothing is built at once and all four cells have to queue.
            if (ms == 1) {
                EXPECT_EQ(moving.getLevels()[0].buildQueue.size(), 4u);
            }
            if (moving.builds != before) buildTimes.push_back(ms);
        }
        ASSERT_EQ(buildTimes.size(), 2u) << c.sway;
        // A build comes in the first frame after the interval has been exceeded: 201 for 200 ms,
        // and 33 for 32 ms. With three cells left the wait is 42.7 ms, which takes 43 frames, so
        // the second build falls at 33 + 43 = 76.
        EXPECT_EQ(buildTimes[0], c.firstBuildMs) << c.sway;
        EXPECT_EQ(buildTimes[1], c.secondBuildMs) << c.sway;
    }
}

TEST_F(LocalGeometryTest, RingEdgeIsHiddenAndOneBuildIsCounted) {
    group.addDetailLevel(16.0f, 0.0f, nullptr);
    frame(0.0f, 8.0f, 8.0f); // no time passes: only the cell in the ring is built
    LocalGeometryShape* const centre = cellAt(0, 0);
    ASSERT_NE(centre, nullptr);
    EXPECT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellActive));
    EXPECT_TRUE(centre->isVisible());
    // The neighbours' centres are exactly 16 units away, which doesn't count as inside the ring.
    // They could only be built through the queue, and that needs time to pass.
    EXPECT_EQ(group.builds, 1u);
    EXPECT_EQ(renderState.statistics[StatDetailCells], 1u);
    EXPECT_EQ(renderState.statistics[StatUploadedDetailCells], 1u);
    frame(16.0f, 24.0f, 8.0f); // the old centre now lies exactly 16 units away
    // Leaving the ring hides a cell but keeps its geometry, so coming back needs no new build.
    EXPECT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellActive));
    EXPECT_FALSE(centre->isVisible());
    EXPECT_TRUE(cellAt(1, 0)->isVisible());
}

// Walking cell by cell scrolls one column at a time: that column's cells move n cells on,
// and those of them that were active become stale and inactive.
TEST_F(LocalGeometryTest, WalkingScrollsColumns) {
    group.addDetailLevel(32.0f, 0.0f, nullptr);
    const i32 n = level().gridSize;
    frame(16.0f, 8.0f, 8.0f);
    for (i32 step = 1; step <= 12; ++step) {
        const auto before = positions();
        // Taken before the frame, since scrolling clears the flag that decides which cells should
        // have been retired.
        std::map<const LocalGeometryShape*, bool> wasActive;
        for (const LocalGeometryShape* cell : level().cells)
            wasActive[cell] = cell->hasCellFlag(LocalGeometryShape::CellActive);
        const i32 originBefore = level().originX;
        const u32 deactivationsBefore = group.deactivations;
        frame(16.0f, 8.0f + 16.0f * static_cast<f32>(step), 8.0f);
        const i32 scrolled = level().originX - originBefore;
        // The camera moves one cell per step, so the origin may stay or advance by one, but must
        // not skip a column.
        ASSERT_LE(scrolled, 1);
        u32 moved = 0, retired = 0;
        for (const LocalGeometryShape* cell : level().cells) {
            const auto [x, z] = before.at(cell);
            EXPECT_EQ(cell->cellZ, z);
            if (cell->cellX == x) continue;
            // The column that drops out behind the camera reappears at the front. With n = 8, for
            // example, column -4 would become column 4, and its z stays the same.
            EXPECT_EQ(cell->cellX, x + n);
            ++moved;
            if (!wasActive[cell]) continue;
            ++retired;
            EXPECT_TRUE(cell->hasCellFlag(LocalGeometryShape::CellStale));
            EXPECT_FALSE(cell->hasCellFlag(LocalGeometryShape::CellActive));
        }
        EXPECT_EQ(moved, scrolled == 1 ? static_cast<u32>(n) : 0u);
        // Ties the deactivation hook to the scroll: it runs once for each active cell that moved,
        // and for no other.
        EXPECT_EQ(group.deactivations - deactivationsBefore, retired);
    }
    // Makes sure the walk was long enough for active cells to scroll; otherwise the checks on them
    // would never have run.
    EXPECT_GT(group.deactivations, 0u);
}

TEST_F(LocalGeometryTest, JumpReleasesEveryActiveCellAndShiftsAll) {
    group.addDetailLevel(32.0f, 0.0f, nullptr);
    frame(16.0f, 8.0f, 8.0f);
    const size_t active = level().activeCells.size();
    ASSERT_GT(active, 0u);
    const auto before = positions();
    const i32 originX = level().originX, originZ = level().originZ;
    group.updateRendered(0.0f, camera); // no time: no idle release in between
    camera.position[0] = 5000.0f;
    camera.position[2] = -3000.0f;
    const u32 releasesBefore = group.releases;
    group.updateRendered(16.0f, camera);
    // A jump far beyond the grid releases the active cells within that same update, once each.
    EXPECT_EQ(group.releases - releasesBefore, active);
    const i32 dx = level().originX - originX, dz = level().originZ - originZ;
    for (const LocalGeometryShape* cell : level().cells) {
        // All cells shift by the same amount as the origin, so each keeps its place within the
        // grid instead of wrapping round as it does when walking.
        EXPECT_EQ(cell->cellX, before.at(cell).first + dx);
        EXPECT_EQ(cell->cellZ, before.at(cell).second + dz);
    }
}

TEST_F(LocalGeometryTest, IdleCellsAreReleasedAfterTwoSeconds) {
    group.addDetailLevel(16.0f, 0.0f, nullptr);
    frame(100.0f, 8.0f, 8.0f);
    LocalGeometryShape* const centre = cellAt(0, 0);
    ASSERT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellActive));
    u32 idleMs = 0;
    // The limit of 5000 ms ends the loop if the cell is never released, and the range checks below
    // then fail.
    while (centre->hasCellFlag(LocalGeometryShape::CellActive) && idleMs < 5000) {
        frame(100.0f, 48.0f, 8.0f); // 40 units away: beyond the build range of 32
        idleMs += 100;
    }
    // Time advances in steps of 100 ms, so the two seconds are checked to within one frame either
    // way.
    EXPECT_GE(idleMs, 1900u);
    EXPECT_LE(idleMs, 2100u);
    EXPECT_GT(group.releases, 0u);
}

TEST_F(LocalGeometryTest, DirtyCellsRebuildQueuedOrAtOnce) {
    group.addDetailLevel(16.0f, 0.0f, nullptr);
    frame(16.0f, 8.0f, 8.0f);
    LocalGeometryShape* const centre = cellAt(0, 0);
    // Without the immediate flag the cell is stale and queued but stays active, so the old
    // geometry remains in use until its turn comes.
    group.markCellsDirty(0, 0, 1, 1, false);
    EXPECT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellStale));
    EXPECT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellQueued));
    EXPECT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellActive));
    // With the flag the cell leaves both the active set and the queue, so that the next frame
    // builds it once and not a second time from the queue.
    group.markCellsDirty(0, 0, 1, 1, true);
    EXPECT_FALSE(centre->hasCellFlag(LocalGeometryShape::CellActive));
    EXPECT_FALSE(centre->hasCellFlag(LocalGeometryShape::CellQueued));
    const u32 builds = group.builds;
    // Read after the marking: the release belongs to the rebuild in the next frame, not to
    // markCellsDirty().
    const u32 releases = group.releases;
    frame(16.0f, 8.0f, 8.0f);
    EXPECT_EQ(group.builds, builds + 1);
    EXPECT_EQ(group.releases, releases + 1); // the stale geometry goes first
    EXPECT_TRUE(centre->hasCellFlag(LocalGeometryShape::CellActive));
}

} // namespace
