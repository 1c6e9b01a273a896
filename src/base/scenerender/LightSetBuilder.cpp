/*
 * Packs up to four lights into a light set whose bits describe their number, kinds and shadow map.
 * One loop copies the entries and gathers the counts and shadow values, a sort by light type
 * follows, and the bits are put together last. The shadow values are read before the sort, so the
 * order in which the caller passes the entries matters.
 */
#include "base/scenerender/LightSetBuilder.h"

#include "base/render/RenderSettings.h"
#include "base/scene/LightSource.h"

#include <algorithm>
#include <bit>

i32 compareLightType(const LightSetEntry* a, const LightSetEntry* b) {
    return static_cast<i32>(a->light->getType()) - static_cast<i32>(b->light->getType());
}

LightSet buildLightSet(LightSetEntry* const* entries, u32 count, bool shadowsAllowed) {
    LightSet set;
    count = std::min(count, LightSetCapacity);
    const RenderSettings& settings = RenderSettings::current();
    u32 directional = 0, point = 0, spot = 0;
    u32 directionalNoDiffuse = 0, pointNoDiffuse = 0, spotNoDiffuse = 0;
    bool shadow = false;
    u32 shadowSize = 1;
    u32 splits = 1;
    for (u32 i = 0; i < count; ++i) {
        set.lights[i] = entries[i];
        const LightProperties& light = *entries[i]->light;
        const u32 flags = light.getLightFlags();
        const bool noDiffuse = (flags & LightFlagEmitDiffuse) == 0;
        shadow =
            (flags & LightFlagCastShadowMap) != 0 && shadowsAllowed && settings.shadowQuality != 0.0f;
        if (shadow) {
            shadowSize = settings.getShadowMapSize(light.getSettings().depthMapResolution);
            splits = light.getSettings().numShadowMapSplits;
        }
        switch (light.getType()) {
        case LightTypeDirectional:
            ++directional;
            if (noDiffuse) ++directionalNoDiffuse;
            break;
        case LightTypePoint:
            ++point;
            if (noDiffuse) ++pointNoDiffuse;
            break;
        case LightTypeSpot:
            ++spot;
            if (noDiffuse) ++spotNoDiffuse;
            break;
        default:
            break;
        }
    }
    // A stable insertion sort: at most four entries, and nothing allocated.
    for (u32 i = 1; i < count; ++i)
        for (u32 j = i; j > 0 && compareLightType(set.lights[j], set.lights[j - 1]) < 0; --j)
            std::swap(set.lights[j], set.lights[j - 1]);

    // The counts are widened to 64 bits before the shift, so a high field loses nothing. One
    // directional light and two spots, one of them without diffuse, give directional 1, spot 2 and
    // spotNoDiffuse 1.
    u64 bits = u64{spotNoDiffuse} << LightSetSpotNoDiffuseShift |
               u64{pointNoDiffuse} << LightSetPointNoDiffuseShift |
               u64{directionalNoDiffuse} << LightSetDirectionalNoDiffuseShift |
               u64{spot} << LightSetSpotShift | u64{point} << LightSetPointShift |
               u64{directional} << LightSetDirectionalShift;
    if (shadow) {
        // The number of halvings until the size is 1.
        const u32 log2 = std::min<u32>(static_cast<u32>(std::bit_width(shadowSize)) - 1, 15);
        // The split count is stored minus one after clamping: 0 and 1 give 0, 6 gives 3. A size of
        // 1024 has bit width 11, so its logarithm is stored as 10.
        bits |= LightSetShadow | u64{log2} << LightSetShadowSizeLog2Shift |
                u64{std::clamp(splits, 1u, 4u) - 1} << LightSetShadowSplitsShift;
    }
    set.bits = bits;
    return set;
}
