#pragma once

#include "base/scene/TransformGroup.h"

// Shows one of up to four children by distance from the view: child 0 near, child i from
// switch distance i on. The group hides nothing itself: it keeps a record in the LOD table
// and hands each child subtree a key naming that record and the child's level, by which
// the culling grids let entries through.
class LODTransformGroup : public TransformGroup {
public:
    static constexpr u32 MaxLevels = 4;

    // Fewer than two distances give (0, 100, 100, 100); otherwise up to four are copied and
    // the last one copied fills the rest.
    LODTransformGroup(const char* name, u32 count, const f32* distances);
    ~LODTransformGroup() override;

    // For a child: its level (position modulo 4) and the record index; NoLodKey while the
    // group has no record or child is not a child.
    LodKey getLodKey(Node* child) override;
    // Stores index and re-keys every child when it changed.
    void setLodIndex(u32 index);
    void markDirty(u32 mask, u32 mode) override;
    // Called by the renderer for each group taken from the LOD pending list.
    void updateLodEntry();

    const f32* getLodDistances() const { return lodDistances; }
    u32 getLodTableIndex() const { return lodTableIndex; }

    LODTransformGroup* clone();

private:
    u32 getLevelCount() const;

    f32 lodDistances[MaxLevels];
    u32 lodTableIndex;
};
