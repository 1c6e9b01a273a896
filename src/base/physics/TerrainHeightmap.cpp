/*
 * Converts a square height map into a transposed grid of signed 16-bit samples, each with a 7-bit
 * material index and a tessellation bit.
 */
#include "base/physics/TerrainHeightmap.h"

#include <algorithm>

std::vector<HeightFieldSample> makeHeightFieldSamples(const TerrainHeightmap& map, u16 material) {
    const size_t n = map.size;
    std::vector<HeightFieldSample> samples(n * n);
    const u8 index = static_cast<u8>(material & 0x7F);
    for (size_t r = 0; r < n; ++r)
        for (size_t c = 0; c < n; ++c) {
            // Heights shift down by 32767, so 0 becomes -32767; 65535 would give 32768, one past
            // i16, and is capped.
            const i32 height = std::min<i32>(map.heights[c * n + r] - 32767, 32767);
            const u8 tessellation = ((r * (n + 1) + c) % 2) != 0 ? 0x80 : 0x00;
            samples[r * n + c] = {static_cast<i16>(height), static_cast<u8>(index | tessellation),
                                  index};
        }
    return samples;
}
