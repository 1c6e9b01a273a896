/*
 * Nodes whose culling data changed are collected in one list per kind and worked off together, so
 * a node changed several times is refreshed once per pass. The single instance, built on first
 * use, holds these lists beside the grids.
 */
#include "base/scene/SceneCulling.h"

#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/LightSource.h"

#include <algorithm>

SceneCulling& SceneCulling::getInstance() {
    static SceneCulling instance;
    return instance;
}

SceneCulling::SceneCulling() {
    const Vector3 min = {-1025.0f, -100.0f, -1025.0f};
    const Vector3 max = {1025.0f, 400.0f, 1025.0f};
    shapeGrid.build(min, max, 64.0f);
    audioGrid.build(min, max, 16.0f);
    lightGrid.build(min, max, 16.0f);
}

bool SceneCulling::queue(PendingListKind kind, ScenegraphNode* node, u32 queuedFlag) {
    if (node->hasFlags(queuedFlag)) return false;
    // An invisible node that still has an entry must get through, or its entry would stay as it
    // was when last updated.
    if (!node->isEffectivelyVisible() && !node->hasFlags(NodeFlagHasCullingEntry)) return false;
    node->setFlags(queuedFlag, true);
    pending[kind].push_back(node);
    return true;
}

// The list holds raw pointers, so a destroyed node left in it would be dereferenced by
// updateDirtyNodes. A node that is not listed is ignored.
void SceneCulling::remove(PendingListKind kind, const ScenegraphNode* node) {
    std::vector<ScenegraphNode*>& list = pending[kind];
    const auto found = std::find(list.begin(), list.end(), node);
    if (found == list.end()) return;
    *found = list.back();
    list.pop_back();
}

// An update must not queue onto the list being walked, since growing a vector invalidates the
// loop's iterators.
void SceneCulling::updateDirtyNodes() {
    for (ScenegraphNode* node : pending[PendingLodGroups])
        static_cast<LODTransformGroup*>(node)->updateLodEntry();
    for (ScenegraphNode* node : pending[PendingShapes])
        static_cast<BkShape*>(node)->updateCullingEntry();
    for (ScenegraphNode* node : pending[PendingLightSources])
        static_cast<LightSource*>(node)->updateCullingEntry();
    for (ScenegraphNode* node : pending[PendingAudioSources])
        static_cast<AudioSource*>(node)->updateCullingEntry();
    for (std::vector<ScenegraphNode*>& list : pending)
        list.clear();
}
