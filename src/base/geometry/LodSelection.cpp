/*
 * Picks a group's detail level by comparing the squared viewer distance with scaled thresholds, so
 * no root is needed, and answers repeated calls with the same stamp from the record.
 */
#include "base/geometry/LodSelection.h"

#include "base/util/VectorMath.h"

u32 selectLodLevel(LodGroupRecord& record, const LodSelectionContext& context) {
    if (record.stamp == context.frameStamp) return record.chosenLevel;
    record.stamp = context.frameStamp;
    const f32 distanceSquared = lengthSquared(record.centre - context.viewerPosition);
    record.chosenLevel = record.levelCount == 0 ? 0 : record.levelCount - 1;
    // With three levels, factor 1 and thresholds 100 and 400, a squared distance of 250 gives
    // level 1.
    for (u32 i = 1; i < record.levelCount && i <= 3; ++i) {
        if (context.distanceFactor * record.thresholds[i - 1] > distanceSquared) {
            record.chosenLevel = static_cast<u8>(i - 1);
            break;
        }
    }
    return record.chosenLevel;
}
