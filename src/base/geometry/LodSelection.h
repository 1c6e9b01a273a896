#pragma once

#include "base/util/MathTypes.h"

// One LOD group as the culling queries see it; the chosen level is cached per frame.
struct LodGroupRecord {
    Vector3 centre;
    f32 thresholds[3];
    u8 levelCount;
    u8 chosenLevel;
    u16 stamp;
};

// The scene renderer's LOD state for one frame's queries.
struct LodSelectionContext {
    LodGroupRecord* records;
    u32 recordCount;
    Vector3 viewerPosition;
    f32 distanceFactor;
    u16 frameStamp;
};

// The record's level for this frame: the first i ≥ 1 with factor · threshold[i − 1] > d²
// gives level i − 1, none gives the last level. Chosen once per frame stamp.
u32 selectLodLevel(LodGroupRecord& record, const LodSelectionContext& context);
