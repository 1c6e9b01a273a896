#pragma once

#include "base/geometry/LodSelection.h"

#include <memory>
#include <vector>

class BoundingVolume;
class CullingBody;

// A loose quadtree over the world's x-z rectangle in which shapes, lights and audio sources
// are filed by their bounding spheres, for body and point queries without a scene walk.
// Cells of all levels are stored in pre-order, each with the index just past its subtree.
class CullingGrid2D {
public:
    // Base of every filed object: its cell code, level in bits 0-2, cell x in 3-9, cell z in
    // 10-16 and the entry index in 17-31 (32767 meaning 32767 or more).
    struct CullingEntity {
        u32 cellCode = 0;
    };

    static constexpr u32 maxResolution = 128;
    static constexpr u32 maxEntriesPerCell = 65504;
    static constexpr u32 notUnderLodGroup = 0xFFFFFFFF;

    CullingGrid2D() = default;
    CullingGrid2D(const CullingGrid2D&) = delete;
    CullingGrid2D& operator=(const CullingGrid2D&) = delete;

    // (Re)builds the cells over the world box, keeping every filed entity.
    void build(const Vector3& min, const Vector3& max, f32 size);
    // volume null: filed at the root and found by every query that reaches the root.
    void insert(CullingEntity* entity, const BoundingVolume* volume, f32 maxDistance,
                f32 minDistance, u32 lodKey);
    void remove(CullingEntity* entity);
    void update(CullingEntity* entity, const BoundingVolume* volume, f32 maxDistance,
                f32 minDistance, u32 lodKey);

    // Both store at most capacity entities in traversal order and return the match count.
    u32 queryBody(const CullingBody& body, const Vector3& viewer, f32 distanceScale,
                  const LodSelectionContext& lod, CullingEntity** out, u32 capacity) const;
    u32 queryPoint(const Vector3& point, const LodSelectionContext& lod, CullingEntity** out,
                   u32 capacity) const;

    u32 getResolution() const { return resolution; }
    u32 getLevelCount() const { return levelCount; }
    // How often the cells were laid out anew (a build with unchanged values is not counted).
    u32 getBuildCount() const { return buildCount; }
    u32 getCellCount() const { return cellCount; }
    // Index of cell (level, x, z) in the pre-order cell array.
    u32 getCellIndex(u32 level, u32 x, u32 z) const;

private:
    struct Entry {
        Vector3 centre;
        f32 radius;
        f32 maxDistance;
        f32 minDistance;
        u32 lodKey;
        CullingEntity* entity;
    };

    struct Cell {
        std::vector<Entry> entries;
        f32 centreX, centreZ, halfX, halfZ;
        u32 skipIndex;
    };

    struct CellPosition {
        u32 level, x, z;
    };

    u32 buildSubtree(u32 level, u32 x, u32 z, u32 index);
    CellPosition findCell(const Entry& entry) const;
    bool decodeCell(u32 code, CellPosition& out) const;
    Cell& cellAt(const CellPosition& p) { return cells[getCellIndex(p.level, p.x, p.z)]; }
    // The entity's entry index in its cell, or -1 when a saturated index finds nothing.
    i32 findEntry(const Cell& cell, const CullingEntity* entity) const;
    void file(const Entry& entry);
    void removeAt(Cell& cell, u32 index);
    bool passesLod(const Entry& entry, const LodSelectionContext& lod) const;

    std::unique_ptr<Cell[]> cells;
    u32 resolution = 0;
    u32 levelCount = 0;
    u32 buildCount = 0;
    u32 cellCount = 0;
    f32 minX = 0, maxX = 0, minY = 0, maxY = 0, minZ = 0, maxZ = 0;
    f32 cellsPerUnitX = 0, cellsPerUnitZ = 0;
};
