/*
 * Files bounded entities in a quadtree over the x and z axes and collects those that a body or
 * point query reaches. The cells lie in one array in depth-first order, so a query walks it by
 * index and jumps over a rejected subtree through skipIndex. An entity's cellCode records its cell
 * and slot, which lets remove and update find the entry, so moving an entry means rewriting that
 * code. Entities can be filed only after a successful build, and a later build with other values
 * files the stored entries anew.
 */
#include "base/geometry/CullingGrid2D.h"

#include "base/core/Log.h"
#include "base/geometry/BoundingVolume.h"
#include "base/geometry/CullingBody.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

constexpr f32 largestFloat = std::numeric_limits<f32>::max();
// The largest value of the 15 bits left for the index; entries at this slot or beyond share it.
constexpr u32 saturatedIndex = 32767;
// The code of an entity that could not be filed: a saturated index in the root, which a
// later remove or update searches for in vain.
constexpr u32 unfiledCode = saturatedIndex << 17;

u32 morton(u32 x, u32 z) {
    // x fills the even bits and z the odd ones, matching the child order of buildSubtree: x = 3, z
    // = 1 gives 5 + 2 = 7.
    u32 m = 0;
    for (u32 bit = 0; bit < 8; ++bit)
        m |= ((x >> bit) & 1) << (2 * bit) | ((z >> bit) & 1) << (2 * bit + 1);
    return m;
}

u32 makeCode(u32 level, u32 x, u32 z, u32 index) {
    // Level takes bits 0 to 2, x bits 3 to 9, z bits 10 to 16 and the index the rest: level 2, x
    // 1, z 3, index 4 gives 527370. The widths hold levels up to 7 and coordinates up to 127,
    // which bounds the grid resolution.
    return std::min(index, saturatedIndex) << 17 | z << 10 | x << 3 | level;
}

u32 codeIndex(u32 code) {
    return code >> 17;
}

// Cell coordinate of a world coordinate at the finest level; NaN and infinities clamp too.
u32 cellCoordinate(f32 value, f32 origin, f32 cellsPerUnit, u32 resolution) {
    const f32 f = (value - origin) * cellsPerUnit;
    // Clamping precedes the cast because converting NaN or an out-of-range float to u32 is
    // undefined.
    if (!(f >= 1.0f)) return 0;
    if (f >= static_cast<f32>(resolution)) return resolution - 1;
    return static_cast<u32>(f);
}

} // namespace

u32 CullingGrid2D::getCellIndex(u32 level, u32 x, u32 z) const {
    // Counts the cells visited before this one: m finest cells, m >> 2k whole cells k levels above
    // them, and one ancestor per level. With three levels, cell (1, 0) of level 1 has m = 4, so
    // its index is 4 + 1 + 1 = 6, after the root and the five cells of its sibling's subtree.
    const u32 m = morton(x, z) << 2 * (levelCount - 1 - level);
    u32 index = m + level;
    for (u32 k = 1; k + 2 <= levelCount; ++k)
        index += m >> 2 * k;
    return index;
}

void CullingGrid2D::build(const Vector3& min, const Vector3& max, f32 size) {
    // Cells divide the x and z extents, which must be proper (and not NaN) ranges.
    if (!(max.x > min.x) || !(max.z > min.z)) {
        Log::getInstance().writeText("Warning: invalid culling grid extents, grid unchanged\n");
        return;
    }
    u32 requested = 1;
    // Rounds up to a power of two, 50 to 64 for example; the cap keeps the shift from overflowing.
    while (requested < size && requested < (1u << 30))
        requested <<= 1;
    if (requested > maxResolution) {
        Log::getInstance()
            .writeText("Warning: invalid culling grid size ")
            .writeUInt(requested)
            .writeText(". Maximum allowed is ")
            .writeUInt(maxResolution)
            .writeText("\n");
        requested = maxResolution;
    }
    if (cells && requested == resolution && min.x == minX && min.y == minY && min.z == minZ &&
        max.x == maxX && max.y == maxY && max.z == maxZ) {
        return;
    }
    ++buildCount;
    // The old cells stay alive until their entries are filed in the new ones, which also replaces
    // the codes of the old layout.
    std::unique_ptr<Cell[]> oldCells = std::move(cells);
    const u32 oldCellCount = cellCount;
    resolution = requested;
    levelCount = static_cast<u32>(std::countr_zero(resolution)) + 1;
    // The sum 1 + 4 + 16 and so on: resolution 8 has four levels and 255 / 3 = 85 cells.
    cellCount = ((1u << 2 * levelCount) - 1) / 3;
    minX = min.x, minY = min.y, minZ = min.z;
    maxX = max.x, maxY = max.y, maxZ = max.z;
    cellsPerUnitX = static_cast<f32>(resolution) / (maxX - minX);
    cellsPerUnitZ = static_cast<f32>(resolution) / (maxZ - minZ);
    cells = std::make_unique<Cell[]>(cellCount);
    buildSubtree(0, 0, 0, 0);
    for (u32 i = 0; i < oldCellCount; ++i) {
        for (const Entry& entry : oldCells[i].entries)
            file(entry);
    }
}

u32 CullingGrid2D::buildSubtree(u32 level, u32 x, u32 z, u32 index) {
    Cell& cell = cells[index];
    const f32 sideX = (maxX - minX) / static_cast<f32>(1u << level);
    const f32 sideZ = (maxZ - minZ) / static_cast<f32>(1u << level);
    cell.halfX = sideX * 0.5f;
    cell.halfZ = sideZ * 0.5f;
    cell.centreX = minX + static_cast<f32>(x) * sideX + cell.halfX;
    cell.centreZ = minZ + static_cast<f32>(z) * sideZ + cell.halfZ;
    u32 next = index + 1;
    if (level + 1 < levelCount) {
        for (u32 child = 0; child < 4; ++child)
            next = buildSubtree(level + 1, 2 * x + (child & 1), 2 * z + (child >> 1), next);
    }
    cell.skipIndex = next;
    return next;
}

CullingGrid2D::CellPosition CullingGrid2D::findCell(const Entry& entry) const {
    if (entry.radius == largestFloat) return {0, 0, 0};
    const Vector3& c = entry.centre;
    const f32 r = entry.radius;
    const u32 x0 = cellCoordinate(c.x - r, minX, cellsPerUnitX, resolution);
    const u32 z0 = cellCoordinate(c.z - r, minZ, cellsPerUnitZ, resolution);
    const u32 x1 = cellCoordinate(c.x + r, minX, cellsPerUnitX, resolution);
    const u32 z1 = cellCoordinate(c.z + r, minZ, cellsPerUnitZ, resolution);
    // The highest differing bit tells how many levels to climb until both corners share a cell.
    // With four levels, x from 2 to 3 and z 5 give s = 1, hence level 2, cell (1, 2). Even a small
    // object across the middle, x from 3 to 4, gives s = 3 and lands in the root.
    const u32 d = std::max(x0 ^ x1, z0 ^ z1);
    if (d == 0) return {levelCount - 1, x0, z0};
    const u32 s = static_cast<u32>(std::bit_width(d));
    return {levelCount - 1 - s, x0 >> s, z0 >> s};
}

void CullingGrid2D::file(const Entry& entry) {
    const CellPosition p = findCell(entry);
    Cell& cell = cellAt(p);
    std::vector<Entry>& entries = cell.entries;
    if (entries.size() >= maxEntriesPerCell) {
        Log::getInstance().writeText("Error: culling grid cell is full, object not filed\n");
        entry.entity->cellCode = unfiledCode;
        return;
    }
    if (entries.size() == entries.capacity())
        entries.reserve(entries.capacity() + (entries.capacity() < 32 ? 16 : 32));
    entries.push_back(entry);
    entry.entity->cellCode = makeCode(p.level, p.x, p.z, static_cast<u32>(entries.size() - 1));
}

void CullingGrid2D::insert(CullingEntity* entity, const BoundingVolume* volume, f32 maxDistance,
                           f32 minDistance, u32 lodKey) {
    // The entity must not be filed already: the new code would replace the one that leads to its
    // old entry.
    if (!cells) return;
    Entry entry{{0.0f, 0.0f, 0.0f}, largestFloat, largestFloat, -largestFloat, lodKey, entity};
    if (volume) entry = {volume->centre, volume->radius, maxDistance, minDistance, lodKey, entity};
    file(entry);
}

bool CullingGrid2D::decodeCell(u32 code, CellPosition& out) const {
    out = {code & 7, (code >> 3) & 0x7F, (code >> 10) & 0x7F};
    // A code from no filing of this grid names no cell.
    return out.level < levelCount && out.x < (1u << out.level) && out.z < (1u << out.level);
}

i32 CullingGrid2D::findEntry(const Cell& cell, const CullingEntity* entity) const {
    const u32 index = codeIndex(entity->cellCode);
    const u32 count = static_cast<u32>(cell.entries.size());
    // The slot is checked against the entity, since a code can outlive its entry; saturated codes
    // need the scan from slot 32767 on.
    if (index < saturatedIndex)
        return index < count && cell.entries[index].entity == entity ? static_cast<i32>(index) : -1;
    for (u32 i = saturatedIndex; i < count; ++i) {
        if (cell.entries[i].entity == entity) return static_cast<i32>(i);
    }
    return -1;
}

void CullingGrid2D::removeAt(Cell& cell, u32 index) {
    std::vector<Entry>& entries = cell.entries;
    if (index + 1 < entries.size()) {
        // The last entry fills the gap, so removal moves at most one entry but does not keep their
        // order. The mask retains the moved entity's cell bits while its index changes.
        entries[index] = entries.back();
        CullingEntity* moved = entries[index].entity;
        moved->cellCode = (moved->cellCode & 0x1FFFF) | std::min(index, saturatedIndex) << 17;
    }
    entries.pop_back();
}

void CullingGrid2D::remove(CullingEntity* entity) {
    if (!cells) return;
    CellPosition p;
    if (!decodeCell(entity->cellCode, p)) return;
    Cell& cell = cellAt(p);
    const i32 index = findEntry(cell, entity);
    if (index >= 0) removeAt(cell, static_cast<u32>(index));
}

void CullingGrid2D::update(CullingEntity* entity, const BoundingVolume* volume, f32 maxDistance,
                           f32 minDistance, u32 lodKey) {
    if (!cells) return;
    Entry entry{{0.0f, 0.0f, 0.0f}, largestFloat, largestFloat, -largestFloat, lodKey, entity};
    if (volume) entry = {volume->centre, volume->radius, maxDistance, minDistance, lodKey, entity};
    CellPosition oldPosition;
    if (!decodeCell(entity->cellCode, oldPosition)) {
        file(entry);
        return;
    }
    const CellPosition newPosition = findCell(entry);
    Cell& oldCell = cellAt(oldPosition);
    // Looked up before file runs, because file overwrites the code the search depends on.
    const i32 index = findEntry(oldCell, entity);
    if (oldPosition.level == newPosition.level && oldPosition.x == newPosition.x &&
        oldPosition.z == newPosition.z) {
        if (index >= 0) oldCell.entries[static_cast<u32>(index)] = entry;
        return;
    }
    if (index >= 0) removeAt(oldCell, static_cast<u32>(index));
    file(entry);
}

bool CullingGrid2D::passesLod(const Entry& entry, const LodSelectionContext& lod) const {
    if (entry.lodKey == notUnderLodGroup) return true;
    // The low 30 bits name the group's record and the top two the level: 0x40000005 is level 1 of
    // record 5.
    const u32 record = entry.lodKey & 0x3FFFFFFF;
    // A key beyond the renderer's records names no group: nothing to draw.
    if (record >= lod.recordCount) return false;
    return (entry.lodKey >> 30) == selectLodLevel(lod.records[record], lod);
}

u32 CullingGrid2D::queryBody(const CullingBody& body, const Vector3& viewer, f32 distanceScale,
                             const LodSelectionContext& lod, CullingEntity** out,
                             u32 capacity) const {
    u32 found = 0;
    const f32 centreY = (minY + maxY) * 0.5f;
    const f32 halfY = (maxY - minY) * 0.5f;
    for (u32 i = 0; i < cellCount;) {
        const Cell& cell = cells[i];
        if (!body.intersectsBox({cell.centreX, centreY, cell.centreZ},
                                {cell.halfX, halfY, cell.halfZ})) {
            i = cell.skipIndex;
            continue;
        }
        for (const Entry& e : cell.entries) {
            if (!passesLod(e, lod)) continue;
            const f32 distance = std::sqrt(lengthSquared(viewer - e.centre));
            // Limits are compared with the sphere's near and far points, not its centre. With
            // radius 5, maximum 100 and scale 1, distance 104 passes with 99 and 105 fails with
            // 100.
            if (distance - e.radius >= e.maxDistance * distanceScale ||
                e.minDistance * distanceScale > distance + e.radius ||
                !body.intersectsSphere(e.centre, e.radius)) {
                continue;
            }
            // found keeps counting past capacity, so the return value can exceed the number of
            // pointers written and shows how much room was needed.
            if (found < capacity) out[found] = e.entity;
            ++found;
        }
        ++i;
    }
    return found;
}

u32 CullingGrid2D::queryPoint(const Vector3& point, const LodSelectionContext& lod,
                              CullingEntity** out, u32 capacity) const {
    u32 found = 0;
    for (u32 i = 0; i < cellCount;) {
        const Cell& cell = cells[i];
        // Both borders count, so a point on a shared edge is searched in the cells on either side.
        // Height is ignored here and enters only through the sphere test.
        if (!(cell.centreX - cell.halfX <= point.x && point.x <= cell.centreX + cell.halfX &&
              cell.centreZ - cell.halfZ <= point.z && point.z <= cell.centreZ + cell.halfZ)) {
            i = cell.skipIndex;
            continue;
        }
        for (const Entry& e : cell.entries) {
            if (!passesLod(e, lod) || lengthSquared(point - e.centre) > e.radius * e.radius)
                continue;
            if (found < capacity) out[found] = e.entity;
            ++found;
        }
        ++i;
    }
    return found;
}
