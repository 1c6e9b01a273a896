/*
 * Keeps a scrolling square grid of cells per detail level around the camera and decides when a
 * cell's geometry is built, shown, replaced or released. updateRendered brings the camera into
 * local space and runs updateLevel on the levels from near to far; that scrolls the grid,
 * activates or queues cells, lets buildQueued work on the queue and ends with updateActiveCells.
 * CellQueued mirrors membership of buildQueue and CellActive that of activeCells, so flag and list
 * have to change together. Between updates the cell at grid position (x, z) has cellX = originX +
 * x and cellZ = originZ + z.
 */
#include "base/terrain/LocalGeometryTransformGroup.h"

#include "base/core/Log.h"
#include "base/render/CameraState.h"
#include "base/render/RenderState.h"
#include "base/terrain/LocalGeometryShape.h"
#include "base/util/MatrixMath.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

LocalGeometryTransformGroup::LocalGeometryTransformGroup(const char* name, u32 scriptClassId,
                                                         f32 cellSize, u32 objectMask)
    : TransformGroup(name, scriptClassId), cellSize(cellSize) {
    setObjectMask(objectMask);
}

LocalGeometryTransformGroup::~LocalGeometryTransformGroup() {
    // The cell shapes are children: the node deletion has taken them apart already.
    setRegistered(false);
}

void LocalGeometryTransformGroup::addDetailLevel(f32 farDistance, f32 fadeDistance,
                                                 IRenderDevice* device) {
    if (!levels.empty() && farDistance < levels.back().farDistance) {
        Log::getInstance().writeText(
            "Error: detail levels must be added in increasing farDistance order\n");
        return;
    }
    DetailLevel level;
    const u32 levelIndex = static_cast<u32>(levels.size());
    level.nearDistance = levels.empty() ? 0.0f : levels.back().farDistance;
    level.farDistance = farDistance;
    level.fadeDistance = fadeDistance;
    // updateLevel looks one cell beyond far plus fade on both sides, so the window needs that
    // width plus room for partly covered cells. With far 80, fade 20 and cell size 10 this gives
    // 24, while a reach of 110 each way spans 22 cell widths and touches at most 23 cells.
    level.gridSize = static_cast<i32>(2.0f * (farDistance + fadeDistance) / cellSize + 4.0f);
    const i32 n = level.gridSize;
    level.cells.resize(static_cast<size_t>(n) * n);
    for (i32 z = 0; z < n; ++z)
        for (i32 x = 0; x < n; ++x) {
            char shapeName[513];
            std::snprintf(shapeName, sizeof shapeName, "%s_Level%d_Shape%d_%d", getName(),
                          static_cast<int>(levelIndex), x, z);
            LocalGeometryShape* const cell = createCellShape(shapeName, levelIndex, device);
            cell->idleTime = 0.0f;
            cell->cellX = x;
            cell->cellZ = z;
            cell->setVisibility(false);
            addChild(cell, AppendChildIndex);
            level.cells[static_cast<size_t>(n) * z + x] = cell;
        }
    levels.push_back(std::move(level));
    maxGridSize = std::max(maxGridSize, static_cast<u32>(n));
}

void LocalGeometryTransformGroup::setRegistered(bool registered) {
    setRenderedUpdateRegistered(this, updateRegistered, registered);
}

void LocalGeometryTransformGroup::markDirty(u32 mask, u32 mode) {
    TransformGroup::markDirty(mask, mode);
    // A hidden group gets no updateRendered, so its cells keep their state, idle times included,
    // until it is shown again.
    if ((mask & DirtyVisibility) != 0) setRegistered(isEffectivelyVisible());
}

void LocalGeometryTransformGroup::updateRendered(f32 dt, const CameraState& camera) {
    cellsBuiltThisFrame = 0;
    Matrix4 inverse;
    invertAffineMatrix(getWorldTransform(), inverse);
    const Vector3 world = {camera.position[0], camera.position[1], camera.position[2]};
    Vector3 c;
    transformPoint(world, c, inverse);
    f32 speed = 0.0f;
    // The speed is measured in the ground plane, in local units per ms. With dt 0 it stays 0,
    // which makes buildQueued fall back to maxBuildInterval.
    if (dt != 0.0f) {
        const f32 vx = (c.x - previousCameraPosition.x) / dt;
        const f32 vz = (c.z - previousCameraPosition.z) / dt;
        speed = std::sqrt(vx * vx + vz * vz);
    }
    previousCameraPosition = c;
    // Shared by the levels: one queued build ends queued building for this frame, and nearer
    // levels get the first chance. Cells inside a level's ring are built regardless of it.
    bool mayBuild = true;
    for (DetailLevel& level : levels) updateLevel(level, dt, speed, c, mayBuild);
    if (camera.renderState == nullptr) return;
    u32* const statistics = camera.renderState->statistics;
    const bool foliage = hasClassBits(EntityClassFoliageTransformGroup);
    statistics[foliage ? StatUploadedFoliageCells : StatUploadedDetailCells] += cellsBuiltThisFrame;
    statistics[foliage ? StatFoliageCells : StatDetailCells] += cellsBuiltThisFrame;
}

// Squared distance in the ground plane to the cell's centre, to be compared with squared radii;
// cell 3 of size 10 has its centre at 35.
f32 LocalGeometryTransformGroup::cellDistance2(const LocalGeometryShape& cell,
                                               const Vector3& c) const {
    const f32 dx = (static_cast<f32>(cell.cellX) + 0.5f) * cellSize - c.x;
    const f32 dz = (static_cast<f32>(cell.cellZ) + 0.5f) * cellSize - c.z;
    return dx * dx + dz * dz;
}

namespace {

// A camera coordinate or reach held within 2^26 cells of the origin, farther than any map
// reaches: grid positions and the grid's origin then stay well inside the integers, also for
// a camera moved to the edge of the float range or to a non-finite place.
f32 withinGridRange(f32 value, f32 cellSize) {
    const f32 limit = cellSize * 67108864.0f;
    // fmax returns its other operand for a NaN, so a NaN coordinate lands at -limit instead of
    // reaching the integer conversion.
    return std::fmin(std::fmax(value, -limit), limit);
}

// Grid positions of the cells within reach of a camera coordinate.
i32 gridPosition(f32 camera, i32 origin, f32 cellSize) {
    // floor rather than truncation keeps positions left of the origin negative: with size 10 and
    // origin 2, camera 37 gives 1 and camera 15 gives -1, where truncation would give 0.
    return static_cast<i32>(std::floor((camera - static_cast<f32>(origin) * cellSize) / cellSize));
}

// How far the grid must move so that [first, last] lies in [0, n).
i32 scrollAmount(i32 first, i32 last, i32 n) {
    // With n = 24, a first of -3 gives -3 and a last of 25 gives 2; a last of 23 still fits and
    // gives 0.
    if (first < 0) return first;
    if (last >= n - 1) return last - n + 1;
    return 0;
}

} // namespace

void LocalGeometryTransformGroup::updateLevel(DetailLevel& level, f32 dt, f32 speed,
                                              const Vector3& c, bool& mayBuild) {
    const f32 cs = cellSize;
    const f32 outer = level.farDistance + level.fadeDistance;
    const f32 r = outer + cs;
    const f32 r2 = r * r;
    const f32 inner2 = level.nearDistance * level.nearDistance;
    const f32 outer2 = outer * outer;
    const i32 n = level.gridSize;
    const f32 reach = withinGridRange(r, cs);
    const f32 cx = withinGridRange(c.x, cs), cz = withinGridRange(c.z, cs);
    i32 x0 = gridPosition(cx - reach, level.originX, cs);
    i32 x1 = gridPosition(cx + reach, level.originX, cs);
    i32 z0 = gridPosition(cz - reach, level.originZ, cs);
    i32 z1 = gridPosition(cz + reach, level.originZ, cs);
    const i32 dx = scrollAmount(x0, x1, n);
    const i32 dz = scrollAmount(z0, z1, n);
    if (dx != 0 || dz != 0) {
        // The cells are renumbered against the old origin, so the origin moves right afterwards
        // and the window is converted to positions in the scrolled grid.
        scrollLevel(level, dx, dz);
        level.originX += dx;
        level.originZ += dz;
        x0 -= dx, x1 -= dx, z0 -= dz, z1 -= dz;
    }
    x0 = std::max(x0, 0), z0 = std::max(z0, 0);
    x1 = std::min(x1, n - 1), z1 = std::min(z1, n - 1);
    for (i32 x = x0; x <= x1; ++x)
        for (i32 z = z0; z <= z1; ++z) {
            LocalGeometryShape& cell = *level.cells[static_cast<size_t>(n) * z + x];
            const f32 d2 = cellDistance2(cell, c);
            if (d2 > r2) continue;
            // An active cell within reach stops ageing; one beyond it collects idleTime in
            // updateActiveCells until it is released.
            if (cell.hasCellFlag(LocalGeometryShape::CellActive)) {
                cell.idleTime = 0.0f;
            } else if (d2 < inner2 || d2 >= outer2) {
                // Within reach but outside the ring the cell is not shown yet, so it can wait in
                // the queue. This covers the margin beyond the fade band and the area of the
                // nearer levels.
                if (cell.hasCellFlag(LocalGeometryShape::CellQueued)) continue;
                level.buildQueue.push_back(&cell);
                cell.setCellFlag(LocalGeometryShape::CellQueued, true);
            } else {
                activate(level, cell);
            }
        }
    level.buildTimer += dt;
    if (!level.buildQueue.empty() && mayBuild) buildQueued(level, speed, c, r2, mayBuild);
    updateActiveCells(level, dt, c);
}

void LocalGeometryTransformGroup::activate(DetailLevel& level, LocalGeometryShape& cell) {
    if (cell.hasCellFlag(LocalGeometryShape::CellStale)) {
        releaseCell(cell);
        cell.setCellFlag(LocalGeometryShape::CellStale, false);
    }
    buildCell(cell);
    cell.idleTime = 0.0f;
    // A stale cell rebuilt from the queue may still be active; a second insertion would leave a
    // list entry that activeNode does not know.
    if (!cell.hasCellFlag(LocalGeometryShape::CellActive)) {
        cell.setCellFlag(LocalGeometryShape::CellActive, true);
        cell.activeNode = level.activeCells.insert(level.activeCells.end(), &cell);
    }
    // True when updateLevel activates a cell that was still waiting; buildQueued clears the flag
    // beforehand and so avoids this linear search.
    if (cell.hasCellFlag(LocalGeometryShape::CellQueued)) {
        level.buildQueue.remove(&cell);
        cell.setCellFlag(LocalGeometryShape::CellQueued, false);
    }
}

void LocalGeometryTransformGroup::buildQueued(DetailLevel& level, f32 speed, const Vector3& c,
                                              f32 r2, bool& mayBuild) {
    const f32 queued = static_cast<f32>(level.buildQueue.size());
    // The pace lets the queue be worked off while the camera travels 0.8 of a cell: size 10, 4
    // queued cells and speed 0.02 give 8 / 0.08 = 100 ms between builds. The caller has checked
    // that the queue is not empty, so the divisor is not 0.
    const f32 interval = speed == 0.0f
                             ? level.maxBuildInterval
                             : std::min(level.maxBuildInterval, 0.8f * cellSize / (queued * speed));
    if (!(interval < level.buildTimer)) return;
    while (!level.buildQueue.empty()) {
        LocalGeometryShape& cell = *level.buildQueue.front();
        level.buildQueue.pop_front();
        cell.setCellFlag(LocalGeometryShape::CellQueued, false);
        // The camera or the grid may have moved since the cell was queued; such a cell is dropped
        // without using up the frame's build.
        if (cellDistance2(cell, c) > r2) continue;
        activate(level, cell);
        mayBuild = false;
        break;
    }
    level.buildTimer = 0.0f;
}

void LocalGeometryTransformGroup::updateActiveCells(DetailLevel& level, f32 dt,
                                                    const Vector3& c) {
    const f32 inner2 = level.nearDistance * level.nearDistance;
    const f32 outer = level.farDistance + level.fadeDistance;
    const f32 outer2 = outer * outer;
    for (auto it = level.activeCells.begin(); it != level.activeCells.end();) {
        // The iterator moves on before the body runs, as releaseActiveCell erases the cell's own
        // list node.
        LocalGeometryShape& cell = **it++;
        if (cell.idleTime < level.idleReleaseTime) {
            const f32 d2 = cellDistance2(cell, c);
            // The near edge belongs to the ring and the outer edge does not. The next level starts
            // at farDistance, so within the fade band both levels show cells.
            cell.setVisibility(!(d2 < inner2 || d2 >= outer2));
            cell.updateActiveCell(dt);
        } else {
            releaseActiveCell(level, cell);
        }
        cell.idleTime += dt;
    }
}

void LocalGeometryTransformGroup::releaseActiveCell(DetailLevel& level,
                                                    LocalGeometryShape& cell) {
    if (cell.hasCellFlag(LocalGeometryShape::CellQueued)) {
        level.buildQueue.remove(&cell);
        cell.setCellFlag(LocalGeometryShape::CellQueued, false);
    }
    releaseCell(cell);
    cell.idleTime = 0.0f;
    cell.setCellFlag(LocalGeometryShape::CellActive, false);
    level.activeCells.erase(cell.activeNode);
}

// Unlike releaseActiveCell this keeps the geometry: the cell goes stale, and activate releases the
// old geometry before building anew. The caller still needs activeNode afterwards to erase the
// list entry.
void LocalGeometryTransformGroup::deactivateCell(DetailLevel& level, LocalGeometryShape& cell) {
    if (cell.hasCellFlag(LocalGeometryShape::CellQueued)) {
        level.buildQueue.remove(&cell);
        cell.setCellFlag(LocalGeometryShape::CellQueued, false);
    }
    cell.setVisibility(false);
    cell.setCellFlag(LocalGeometryShape::CellStale, true);
    cell.setCellFlag(LocalGeometryShape::CellActive, false);
    onCellDeactivated(cell);
}

// A move by a whole grid or more along either axis leaves no cell inside the window, so the cells
// are just renumbered. Updating originX and originZ is left to the caller.
void LocalGeometryTransformGroup::scrollLevel(DetailLevel& level, i32 dx, i32 dz) {
    const i32 n = level.gridSize;
    if (std::abs(dx) < n && std::abs(dz) < n)
        rotateGrid(level, dx, dz);
    else
        shiftCells(level, dx, dz);
}

// Cells that stay in the window keep their geometry and merely change places in the array. With n
// = 8 and dx = -2, columns 6 and 7 get cellX - 8, columnShift is 6, and the rotation brings them
// to positions 0 and 1.
void LocalGeometryTransformGroup::rotateGrid(DetailLevel& level, i32 dx, i32 dz) {
    const i32 n = level.gridSize;
    // Runs after the coordinates have changed, so onCellDeactivated sees the new ones. An inactive
    // cell in the queue stays there under its new coordinates, and a corner cell leaving along
    // both axes is retired once.
    auto retire = [this, &level](LocalGeometryShape& cell) {
        if (!cell.hasCellFlag(LocalGeometryShape::CellActive)) return;
        deactivateCell(level, cell);
        level.activeCells.erase(cell.activeNode);
    };
    const auto cells = level.cells.begin();
    // Columns: the dx columns that leave one side reappear n cells further on the other.
    const i32 columnShift = ((dx % n) + n) % n;
    for (i32 z = 0; z < n && dx != 0; ++z) {
        const auto row = cells + static_cast<ptrdiff_t>(n) * z;
        const i32 first = dx > 0 ? 0 : n + dx;
        for (i32 x = first; x < first + std::abs(dx); ++x) {
            LocalGeometryShape& cell = *row[x];
            cell.cellX += dx > 0 ? n : -n;
            retire(cell);
        }
        std::rotate(row, row + columnShift, row + n);
    }
    const i32 rowShift = ((dz % n) + n) % n;
    if (dz == 0) return;
    const i32 firstRow = dz > 0 ? 0 : n + dz;
    for (i32 z = firstRow; z < firstRow + std::abs(dz); ++z)
        for (i32 x = 0; x < n; ++x) {
            LocalGeometryShape& cell = *cells[static_cast<ptrdiff_t>(n) * z + x];
            cell.cellZ += dz > 0 ? n : -n;
            retire(cell);
        }
    std::rotate(cells, cells + static_cast<ptrdiff_t>(n) * rowShift, level.cells.end());
}

// The cells move by the same amount as the origin, so the array order stays right without a
// rotation. Active cells are released at once instead of going stale.
void LocalGeometryTransformGroup::shiftCells(DetailLevel& level, i32 dx, i32 dz) {
    while (!level.activeCells.empty()) releaseActiveCell(level, *level.activeCells.front());
    for (LocalGeometryShape* cell : level.cells) {
        cell->cellX += dx;
        cell->cellZ += dz;
    }
}

void LocalGeometryTransformGroup::markCellsDirty(i32 x, i32 z, i32 width, i32 height,
                                                 bool immediate) {
    for (DetailLevel& level : levels) {
        const i32 n = level.gridSize;
        // The rectangle is half open and clipped to the grid: x = 5 and width 3 with originX 2
        // cover grid columns 3 to 5.
        const i32 gx0 = std::max(x - level.originX, 0);
        const i32 gz0 = std::max(z - level.originZ, 0);
        const i32 gx1 = std::min(x - level.originX + width, n);
        const i32 gz1 = std::min(z - level.originZ + height, n);
        for (i32 gz = gz0; gz < gz1; ++gz)
            for (i32 gx = gx0; gx < gx1; ++gx) {
                LocalGeometryShape& cell = *level.cells[static_cast<size_t>(n) * gz + gx];
                const bool active = cell.hasCellFlag(LocalGeometryShape::CellActive);
                if (immediate) {
                    if (!active) continue;
                    deactivateCell(level, cell);
                    level.activeCells.erase(cell.activeNode);
                    continue;
                }
                // The cell stays active with its old geometry until its turn in the queue, when
                // activate releases and rebuilds it.
                if (active) cell.setCellFlag(LocalGeometryShape::CellStale, true);
                if (cell.hasCellFlag(LocalGeometryShape::CellQueued)) continue;
                level.buildQueue.push_back(&cell);
                cell.setCellFlag(LocalGeometryShape::CellQueued, true);
            }
    }
}
