#pragma once

#include "base/scene/BkShape.h"

#include <list>

// One cell of a LocalGeometryTransformGroup level: a shape whose geometry the group's
// derived class builds for the cell at (cellX, cellZ), which covers local x from
// cellX * cellSize to (cellX + 1) * cellSize, likewise z.
class LocalGeometryShape : public BkShape {
public:
    enum CellFlags : u32 {
        CellStale = 1,  // holds geometry of an earlier position; released before the next build
        CellActive = 2, // built, in the level's active list
        CellQueued = 4, // in the level's build queue
    };

    LocalGeometryShape(const char* name, Geometry* geometry) : BkShape(name, geometry) {}

    // Called every frame for an active cell that is not yet idle for long; derived cell
    // kinds may animate their geometry here.
    virtual void updateActiveCell(f32 dt) { (void)dt; }

    bool hasCellFlag(u32 flag) const { return (cellFlags & flag) != 0; }
    void setCellFlag(u32 flag, bool on) { cellFlags = on ? cellFlags | flag : cellFlags & ~flag; }

    u32 cellFlags = 0;
    f32 idleTime = 0.0f; // ms spent outside the level's build range while active
    i32 cellX = 0;
    i32 cellZ = 0;
    std::list<LocalGeometryShape*>::iterator activeNode; // valid while CellActive
};
