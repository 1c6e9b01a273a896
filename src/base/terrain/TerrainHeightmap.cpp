/*
 * Converts a square map of raw heights into packed physics samples, swapping the axes so that a
 * sample row follows the map's z.
 */
#include "base/terrain/TerrainHeightmap.h"

#include "platform/physics/PhysicsTypes.h"

#include <algorithm>

std::vector<u32> makeHeightFieldSamples(const TerrainHeightmap& map, u16 material) {
    const size_t n = map.size;
    std::vector<u32> samples(n * n);
    const u8 index = static_cast<u8>(material & 0x7F);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) {
            // Raw 0 becomes -32767 and 65534 becomes 32767; without the cap 65535 would not fit an
            // i16.
            const i32 height = std::min<i32>(map.heights[c * n + r] - 32767, 32767);
            const bool tessellation = (r * (n + 1) + c) % 2 != 0;
            samples[r * n + c] =
                makeHeightFieldSample(static_cast<i16>(height), index, tessellation, index);
        }
    return samples;
}
