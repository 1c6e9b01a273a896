#pragma once

#include "base/render/CullingGrid2D.h"
#include "base/scene/LodTable.h"

// The scene renderer's culling state that shapes, light sources, audio sources and LOD
// groups keep themselves in: the shape, light and audio culling grids and the LOD table.
// Main thread only.
class SceneCulling {
public:
    static SceneCulling& getInstance();

    CullingGrid2D shapeGrid;
    CullingGrid2D lightGrid;
    CullingGrid2D audioGrid;
    LodTable lodTable;

private:
    SceneCulling();
};
