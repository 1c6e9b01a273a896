#pragma once

// The renderer's frame start and a grid lookup, for the tests of nodes that keep culling
// entries.

#include "base/scene/CulledTransformGroup.h"
#include "base/scenerender/SceneRenderer.h"

#include <algorithm>
#include <vector>

// Works off the pending list of kind as the renderer does at the start of a frame.
inline void drainPendingList(PendingListKind kind) {
    std::vector<ScenegraphNode*>& list = SceneRenderer::getInstance().getList(kind);
    const std::vector<ScenegraphNode*> taken = list;
    list.clear();
    for (ScenegraphNode* node : taken)
        static_cast<CulledTransformGroup*>(node)->updateCullingEntry();
}

// Whether a point query of grid finds entity.
inline bool foundInGrid(const CullingGrid2D& grid, const Vector3& point,
                        const CullingGrid2D::CullingEntity* entity) {
    CullingGrid2D::CullingEntity* found[64];
    const LodSelectionContext lod = SceneRenderer::getInstance().lodTable.getSelectionContext();
    const u32 n = std::min(grid.queryPoint(point, lod, found, 64), 64u);
    return std::find(found, found + n, entity) != found + n;
}
