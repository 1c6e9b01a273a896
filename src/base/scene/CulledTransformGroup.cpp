/*
 * Keeps a node's entry in the culling grid in step with its state, but defers the work. Changes
 * arriving through markDirty and setLodKey set dirty flags and queue the node; updateCullingEntry
 * later inserts, updates or removes the entry once for all of them. One flag records that the grid
 * holds the node and another that the pending list does, and the destructor uses both to leave
 * only what the node is in.
 */
#include "base/scene/CulledTransformGroup.h"

CulledTransformGroup::CulledTransformGroup(const char* name, u32 scriptClassId,
                                           PendingListKind kind, CullingGrid2D& grid)
    : TransformGroup(name, scriptClassId), kind(kind), grid(grid) {}

CulledTransformGroup::~CulledTransformGroup() {
    if (hasFlags(NodeFlagQueued)) SceneCulling::getInstance().remove(kind, this);
    if (hasFlags(NodeFlagHasCullingEntry)) {
        setFlags(NodeFlagHasCullingEntry, false);
        grid.remove(this);
    }
}

void CulledTransformGroup::queue() {
    if (!mayHaveCullingEntry() && !hasFlags(NodeFlagHasCullingEntry)) return;
    SceneCulling::getInstance().queue(kind, this, NodeFlagQueued);
}

void CulledTransformGroup::markDirty(u32 mask, u32 mode) {
    TransformGroup::markDirty(mask, mode);
    // The mask as given: the base may have dropped bits that changed nothing below.
    if (mask & (DirtyLodMembership | DirtyClipDistances)) {
        // Forgetting the key makes updateCullingEntry fetch it again if the node is under a LOD
        // group.
        if (mask & DirtyLodMembership) lodKey = NoLodKey;
        setFlags(NodeFlagCullingEntryDirty, true);
        queue();
    }
    if (mask & (DirtyTransform | DirtyVisibility)) {
        setFlags(NodeFlagCullingEntryDirty | NodeFlagBoundsDirty, true);
        queue();
    }
}

void CulledTransformGroup::setLodKey(LodKey key) {
    if (key != lodKey) {
        lodKey = key;
        setFlags(NodeFlagCullingEntryDirty, true);
        queue();
    }
    TransformGroup::setLodKey(key);
}

void CulledTransformGroup::updateCullingEntry() {
    // Cleared even if nothing is dirty: the node has left the pending list, and the destructor
    // relies on this flag to know that.
    setFlags(NodeFlagQueued, false);
    if (!hasFlags(NodeFlagCullingEntryDirty)) return;
    setFlags(NodeFlagCullingEntryDirty, false);
    updateBoundingSphere();
    if (isEffectivelyVisible() && wantsCullingEntry()) {
        if (lodKey == NoLodKey && hasFlags(NodeFlagUnderLodGroup)) lodKey = getLodKey(nullptr);
        const BoundingVolume* const volume = hasFlags(NodeFlagCullOverride) ? nullptr : &bounds;
        if (hasFlags(NodeFlagHasCullingEntry)) {
            grid.update(this, volume, getEffectiveClipDistance(), getEffectiveMinClipDistance(),
                        lodKey);
        } else {
            setFlags(NodeFlagHasCullingEntry, true);
            grid.insert(this, volume, getEffectiveClipDistance(), getEffectiveMinClipDistance(),
                        lodKey);
        }
    } else if (hasFlags(NodeFlagHasCullingEntry)) {
        setFlags(NodeFlagHasCullingEntry, false);
        grid.remove(this);
    }
}
