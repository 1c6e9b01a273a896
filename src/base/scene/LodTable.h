#pragma once

#include "base/geometry/LodSelection.h"

#include <vector>

class LODTransformGroup;

// The records of the registered LOD groups, which the culling queries choose levels from.
// Main thread only.
class LodTable {
public:
    static constexpr u32 CapacityStep = 1024;
    static constexpr u32 MaxRecords = 64512;
    static constexpr u32 NoIndex = 0x3FFFFFFF;

    // Index of the new record, or NoIndex (logged) when the table is full.
    u32 insert(LODTransformGroup* group, const f32* distances, u32 count, const Vector3& position);
    void update(u32 index, const Vector3& position, const f32* distances, u32 count);
    // Moves the last record into the freed slot and tells its group the new index.
    void remove(u32 index);

    u32 getCount() const { return static_cast<u32>(records.size()); }
    u32 getCapacity() const { return static_cast<u32>(records.capacity()); }
    const LodGroupRecord& getRecord(u32 index) const { return records[index]; }
    LODTransformGroup* getGroup(u32 index) const { return groups[index]; }

    // Changing the view or the scale advances the stamp so every level is chosen anew.
    void setView(const Vector3& position, f32 lodScaleSquared);
    LodSelectionContext getSelectionContext();

private:
    void fill(LodGroupRecord& record, const Vector3& position, const f32* distances,
              u32 count) const;

    std::vector<LodGroupRecord> records;
    std::vector<LODTransformGroup*> groups;
    Vector3 viewPosition = {3.402823466e+38f, 3.402823466e+38f, 3.402823466e+38f};
    f32 lodScaleSquared = 3.402823466e+38f;
    u16 stamp = 0;
};
