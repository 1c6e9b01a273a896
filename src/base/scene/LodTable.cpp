/*
 * Keeps a record and a group pointer for each registered LOD group in two parallel arrays sharing
 * one index. Removal fills the hole from the end, so the arrays stay dense and a group's index can
 * change. The stamp ties a record's chosen level to the view it was chosen for.
 */
#include "base/scene/LodTable.h"

#include "base/core/Log.h"
#include "base/scene/LODTransformGroup.h"

u32 LodTable::insert(LODTransformGroup* group, const f32* distances, u32 count,
                     const Vector3& position) {
    if (records.size() >= MaxRecords) {
        Log::getInstance()
            .writeText("Error: LOD table is full (")
            .writeUInt(MaxRecords)
            .writeText(" groups), can't register LOD group ")
            .writeText(group->getName())
            .writeText("\n");
        return NoIndex;
    }
    if (records.size() == records.capacity()) {
        records.reserve(records.capacity() + CapacityStep);
        groups.reserve(records.capacity());
    }
    records.emplace_back();
    fill(records.back(), position, distances, count);
    groups.push_back(group);
    return static_cast<u32>(records.size() - 1);
}

void LodTable::update(u32 index, const Vector3& position, const f32* distances, u32 count) {
    if (index < records.size()) fill(records[index], position, distances, count);
}

void LodTable::remove(u32 index) {
    if (index >= records.size()) return;
    const u32 last = static_cast<u32>(records.size() - 1);
    // Read before the pop; when the removed record is itself the last, no group is told anything.
    LODTransformGroup* const moved = groups[last];
    records[index] = records[last];
    groups[index] = moved;
    records.pop_back();
    groups.pop_back();
    if (index != last) moved->setLodIndex(index);
}

void LodTable::fill(LodGroupRecord& record, const Vector3& position, const f32* distances,
                    u32 count) const {
    record.centre = position;
    // distances[0] starts level 0 and takes no part in the choice.
    for (u32 i = 1; i < count; ++i)
        record.thresholds[i - 1] = distances[i] * distances[i];
    // Distances 0, 50, 100 leave thresholds 2500 and 10000 and a levelCount of 3.
    record.levelCount = static_cast<u8>(count);
    record.chosenLevel = 0;
    // One behind the table's stamp, so level 0 does not pass for a current choice; stamp 0 wraps
    // to 65535.
    record.stamp = static_cast<u16>(stamp - 1);
}

void LodTable::setView(const Vector3& position, f32 scaleSquared) {
    if (position.x == viewPosition.x && position.y == viewPosition.y &&
        position.z == viewPosition.z && scaleSquared == lodScaleSquared)
        return;
    viewPosition = position;
    lodScaleSquared = scaleSquared;
    ++stamp;
}

LodSelectionContext LodTable::getSelectionContext() {
    // Holds a pointer into records, which an insert that grows the vector invalidates.
    return {records.data(), getCount(), viewPosition, lodScaleSquared, stamp};
}
