#pragma once

#include "base/geometry/BoundingSphere.h"
#include "base/geometry/CullingGrid2D.h"
#include "base/scene/SceneCulling.h"
#include "base/scene/TransformGroup.h"

// The common part of the node kinds filed in a culling grid by a bounding sphere (light
// sources and audio sources): they queue themselves in the scene's pending list of
// their kind when their culling data change, and their entry is refreshed from there.
class CulledTransformGroup : public TransformGroup, public CullingGrid2D::CullingEntity {
public:
    CulledTransformGroup(const char* name, u32 scriptClassId, PendingListKind kind,
                         CullingGrid2D& grid);
    // Leaves the pending list and the grid.
    ~CulledTransformGroup() override;

    void markDirty(u32 mask, u32 mode) override;
    void setLodKey(LodKey key) override;

    // Called for each node taken from the pending list.
    void updateCullingEntry();
    // Recomputes the bounds when they are dirty.
    virtual void updateBoundingSphere() = 0;

    const BoundingSphere& getBounds() const { return bounds; }
    LodKey getStoredLodKey() const { return lodKey; }

protected:
    // Whether a visible node keeps a grid entry.
    virtual bool wantsCullingEntry() const { return true; }
    // False for a node that can never be filed: it is queued only to leave the grid.
    virtual bool mayHaveCullingEntry() const { return true; }
    void queue();

    BoundingSphere bounds;

private:
    PendingListKind kind;
    CullingGrid2D& grid;
    LodKey lodKey = NoLodKey;
};
