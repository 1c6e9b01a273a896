#pragma once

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

// The renderer's lists of nodes whose culling data changed: a node appends itself once
// (marked by a flag of its own) and the renderer works the lists off at the start of the
// next drawn frame. Main thread only.
class PendingNodeLists {
public:
    static PendingNodeLists& getInstance();

    // Appends node to the list of its kind when it is not queued yet (queuedFlag clear)
    // and is effectively visible or has a culling entry; sets queuedFlag then. Returns
    // whether it was appended.
    bool queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag);
    // Takes a node that is being destroyed out of the list of its kind.
    void remove(PendingListKind kind, const ScenegraphNode* node);

    std::vector<ScenegraphNode*>& getList(PendingListKind kind) { return lists[kind]; }

private:
    std::vector<ScenegraphNode*> lists[PendingListCount];
};
