#pragma once

#include "base/core/UpdateableRendered.h"
#include "base/scene/TransformGroup.h"

#include <list>
#include <vector>

class IRenderDevice;
class LocalGeometryShape;

// Keeps, for each detail level, a square window of cell shapes around the camera: builds a
// cell's geometry when the camera comes near, shows it only within the level's distance
// ring and gives its resources back after it has been out of range for a while. The window
// follows the camera by rotating the grid, never by recreating shapes. Derived classes make
// the geometry through buildCell, releaseCell, onCellDeactivated and createCellShape.
//
// While shown the group is in the renderer's rendered-update list; updateRendered runs once
// per drawn frame on the main thread.
class LocalGeometryTransformGroup : public TransformGroup, public UpdateableRendered {
public:
    static constexpr f32 MaxBuildInterval = 200.0f;
    static constexpr f32 IdleReleaseTime = 2000.0f;

    struct DetailLevel {
        f32 nearDistance = 0.0f; // the previous level's farDistance
        f32 farDistance = 0.0f;
        f32 fadeDistance = 0.0f; // cells stay shown this much beyond farDistance
        std::vector<LocalGeometryShape*> cells; // cell (x, z) of the grid at gridSize * z + x
        i32 gridSize = 0;
        i32 originX = 0; // cell coordinates of grid position (0, 0)
        i32 originZ = 0;
        f32 buildTimer = 0.0f; // ms since the last queued build
        f32 maxBuildInterval = MaxBuildInterval;
        f32 idleReleaseTime = IdleReleaseTime;
        std::list<LocalGeometryShape*> buildQueue; // oldest first
        std::list<LocalGeometryShape*> activeCells;
    };

    LocalGeometryTransformGroup(const char* name, u32 scriptClassId, f32 cellSize,
                                u32 objectMask);
    ~LocalGeometryTransformGroup() override;

    // Levels come in increasing farDistance; a smaller one is refused with an error.
    void addDetailLevel(f32 farDistance, f32 fadeDistance, IRenderDevice* device);
    // Marks the cells of a rectangle in cell coordinates (those of cellX, cellZ) in every
    // level: not immediate, active cells go stale and every cell joins the build queue;
    // immediate, active cells are deactivated so that the next update builds them at once.
    void markCellsDirty(i32 x, i32 z, i32 width, i32 height, bool immediate);

    void markDirty(u32 mask, u32 mode) override;
    void updateRendered(f32 dt, const CameraState& camera) override;

    f32 getCellSize() const { return cellSize; }
    u32 getCellsBuiltThisFrame() const { return cellsBuiltThisFrame; }
    const std::vector<DetailLevel>& getLevels() const { return levels; }
    bool isUpdateRegistered() const { return updateRegistered; }

protected:
    virtual void buildCell(LocalGeometryShape& cell) = 0;
    virtual void releaseCell(LocalGeometryShape& cell) = 0;
    virtual void onCellDeactivated(LocalGeometryShape& cell) = 0;
    virtual LocalGeometryShape* createCellShape(const char* name, u32 levelIndex,
                                                IRenderDevice* device) = 0;

    f32 cellSize;
    u32 cellsBuiltThisFrame = 0;

private:
    void updateLevel(DetailLevel& level, f32 dt, f32 speed, const Vector3& c, bool& mayBuild);
    void buildQueued(DetailLevel& level, f32 speed, const Vector3& c, f32 r2, bool& mayBuild);
    void activate(DetailLevel& level, LocalGeometryShape& cell);
    void updateActiveCells(DetailLevel& level, f32 dt, const Vector3& c);
    void scrollLevel(DetailLevel& level, i32 dx, i32 dz);
    void rotateGrid(DetailLevel& level, i32 dx, i32 dz);
    void shiftCells(DetailLevel& level, i32 dx, i32 dz);
    // Removed from the queue, hidden, stale, no longer active; the caller removes it from
    // the active list.
    void deactivateCell(DetailLevel& level, LocalGeometryShape& cell);
    void releaseActiveCell(DetailLevel& level, LocalGeometryShape& cell);
    f32 cellDistance2(const LocalGeometryShape& cell, const Vector3& c) const;
    void setRegistered(bool registered);

    Vector3 previousCameraPosition = {0.0f, 0.0f, 0.0f};
    std::vector<DetailLevel> levels;
    u32 maxGridSize = 0;
    bool updateRegistered = false;
};
