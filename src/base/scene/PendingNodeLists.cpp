/*
 * Collects nodes with changed culling data in one shared set of lists, where a flag on the node,
 * rather than a search, prevents duplicates.
 */
#include "base/scene/PendingNodeLists.h"

#include "base/scene/ScenegraphNode.h"

#include <algorithm>

PendingNodeLists& PendingNodeLists::getInstance() {
    static PendingNodeLists instance;
    return instance;
}

bool PendingNodeLists::queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag) {
    if (node->hasFlags(queuedFlag)) return false;
    if (!node->isEffectivelyVisible() && !node->hasFlags(NodeFlagHasCullingEntry)) return false;
    node->setFlags(queuedFlag, true);
    lists[kind].push_back(node);
    return true;
}

// Scans the whole list and leaves the node's queued flag set.
void PendingNodeLists::remove(PendingListKind kind, const ScenegraphNode* node) {
    std::vector<ScenegraphNode*>& list = lists[kind];
    list.erase(std::remove(list.begin(), list.end(), node), list.end());
}
