#pragma once

#include "base/geometry/CullingGrid2D.h"
#include "base/scene/LodTable.h"
#include "base/util/Types.h"

#include <vector>

class ScenegraphNode;

enum PendingListKind : u32 {
    PendingShapes = 0,
    PendingLightSources = 1,
    PendingAudioSources = 2,
    PendingLodGroups = 3,
    PendingListCount = 4,
};

// The process-wide culling state of the scene: the shape, audio and light culling grids,
// the LOD table and the lists of nodes whose culling data changed. A node appends itself
// once to the list of its kind (marked by a flag of its own); updateDirtyNodes works the
// lists off before a frame is drawn. Main thread only.
class SceneCulling {
public:
    static SceneCulling& getInstance();
    SceneCulling(const SceneCulling&) = delete;
    SceneCulling& operator=(const SceneCulling&) = delete;

    // Appends node to the list of its kind when it is not queued yet (queuedFlag clear)
    // and is effectively visible or has a culling entry; sets queuedFlag then. Returns
    // whether it was appended.
    bool queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag);
    // Takes a node that is being destroyed out of the list of its kind; the last node of
    // the list takes its place.
    void remove(PendingListKind kind, const ScenegraphNode* node);
    std::vector<ScenegraphNode*>& getList(PendingListKind kind) { return pending[kind]; }

    // Refreshes the grid entries of every queued node (LOD groups first, so that shapes
    // queued in the same frame are filed under up-to-date LOD keys) and empties the lists.
    void updateDirtyNodes();

    CullingGrid2D shapeGrid;
    CullingGrid2D audioGrid;
    CullingGrid2D lightGrid;
    LodTable lodTable;

private:
    SceneCulling();

    std::vector<ScenegraphNode*> pending[PendingListCount];
};
