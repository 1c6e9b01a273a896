/*
 * Keeps a group's record in the shared LOD table in step with its transform and visibility.
 * markDirty only flags and queues the group; updateLodEntry later inserts, updates or removes the
 * record, and a new record index is passed to the children as part of their keys. Node flags
 * remember whether the group is queued and whether it has a record, and the destructor relies on
 * them to undo both.
 */
#include "base/scene/LODTransformGroup.h"

#include "base/scene/SceneCulling.h"

#include <algorithm>

LODTransformGroup::LODTransformGroup(const char* name, u32 count, const f32* distances)
    : TransformGroup(name), lodTableIndex(LodTable::NoIndex) {
    addClassBits(EntityClassLODTransformGroup);
    if (count < 2 || distances == nullptr) {
        static constexpr f32 defaults[MaxLevels] = {0.0f, 100.0f, 100.0f, 100.0f};
        std::copy(defaults, defaults + MaxLevels, lodDistances);
    } else {
        const u32 n = std::min(count, MaxLevels);
        std::copy(distances, distances + n, lodDistances);
        // Distances 0, 50 and 120 become 0, 50, 120, 120.
        std::fill(lodDistances + n, lodDistances + MaxLevels, distances[n - 1]);
    }
    setFlags(NodeFlagUnderLodGroup, true);
}

LODTransformGroup::~LODTransformGroup() {
    // The pending list was given a pointer to this group, which must not outlive it.
    if (hasFlags(NodeFlagCullingEntryDirty)) {
        setFlags(NodeFlagCullingEntryDirty, false);
        SceneCulling::getInstance().remove(PendingLodGroups, this);
    }
    if (hasFlags(NodeFlagHasCullingEntry)) {
        setFlags(NodeFlagHasCullingEntry, false);
        SceneCulling::getInstance().lodTable.remove(lodTableIndex);
    }
}

LodKey LODTransformGroup::getLodKey(Node* child) {
    if (child == nullptr) return TransformGroup::getLodKey(nullptr);
    const u32 position = findChild(child);
    if (lodTableIndex == LodTable::NoIndex || position == NotFound) return NoLodKey;
    // The level takes the top two bits and the record index the lower 30: position 2 with index 5
    // gives 0x80000005. A position of 5 loses its high bit and reads as level 1.
    return (position << 30) | lodTableIndex;
}

void LODTransformGroup::setLodIndex(u32 index) {
    if (index == lodTableIndex) return;
    lodTableIndex = index;
    for (u32 i = 0; i < getNumChildren(); ++i) {
        ScenegraphNode* const child = asScenegraphNode(getChildAt(i));
        // The shift keeps the position modulo 4.
        if (child != nullptr) child->setLodKey((i << 30) | index);
    }
}

void LODTransformGroup::markDirty(u32 mask, u32 mode) {
    TransformGroup::markDirty(mask, mode);
    if ((mask & (DirtyTransform | DirtyVisibility)) == 0) return;
    setFlags(NodeFlagBoundsDirty, true);
    // The group marks itself queued with 0x200.
    SceneCulling::getInstance().queue(PendingLodGroups, this, NodeFlagCullingEntryDirty);
}

u32 LODTransformGroup::getLevelCount() const {
    return std::min(getNumChildren(), MaxLevels);
}

void LODTransformGroup::updateLodEntry() {
    // The group has left the pending list by now; a flag left set would make the destructor remove
    // it again.
    setFlags(NodeFlagCullingEntryDirty, false);
    if (!hasFlags(NodeFlagBoundsDirty)) return;
    setFlags(NodeFlagBoundsDirty, false);
    LodTable& table = SceneCulling::getInstance().lodTable;
    if (isEffectivelyVisible()) {
        const Matrix4& world = getWorldTransform();
        // Elements 12 to 14 hold the translation, so the record stores the group's own origin, not
        // the centre of its children.
        const Vector3 position = {world[12], world[13], world[14]};
        if (hasFlags(NodeFlagHasCullingEntry)) {
            table.update(lodTableIndex, position, lodDistances, getLevelCount());
            return;
        }
        // The bounds flag is already cleared, so after a failed insert the next attempt waits for
        // another markDirty.
        const u32 index = table.insert(this, lodDistances, getLevelCount(), position);
        if (index == LodTable::NoIndex) return; // full: the group stays unregistered
        setFlags(NodeFlagHasCullingEntry, true);
        setLodIndex(index);
    } else if (hasFlags(NodeFlagHasCullingEntry)) {
        // The children keep their old keys until the group is registered again.
        setFlags(NodeFlagHasCullingEntry, false);
        table.remove(lodTableIndex);
        // Makes the next insert count as a change in setLodIndex even if the table returns the
        // same index, so the children are keyed again.
        lodTableIndex = LodTable::NoIndex;
    }
}

LODTransformGroup* LODTransformGroup::clone() {
    // Passing all four stored distances avoids the defaults and copies them unchanged.
    LODTransformGroup* const copy = new LODTransformGroup(getName(), MaxLevels, lodDistances);
    copyPropertiesTo(*this, *copy);
    return copy;
}
