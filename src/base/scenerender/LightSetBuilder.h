#pragma once

#include "base/render/LightSet.h"
#include "base/util/Types.h"

// Builds the light set of the first count entries (at most four are kept). A light that
// casts shadow maps gives the shadow bit when shadowsAllowed and the engine's shadow
// quality is not 0, with the shadow map size (its depth map resolution times the quality,
// truncated, raised to a power of two; the logarithm kept within the field's 15) and its
// splits; the last entry decides the shadow bit, the last shadow-casting one size and
// splits. Directional, point and spot lights are counted, those without diffuse emission
// also in the counts without diffuse.
LightSet buildLightSet(LightSetEntry* const* entries, u32 count, bool shadowsAllowed);

// The sort order of buildLightSet: the difference of the two lights' types.
i32 compareLightType(const LightSetEntry* a, const LightSetEntry* b);
