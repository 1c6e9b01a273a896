#pragma once

#include "base/util/Types.h"

class LightProperties;

// One light of a pass as the caller keeps it: the render lists' light record derives from
// this (its light field names the scene's light source).
struct LightSetEntry {
    LightProperties* light = nullptr;
};

// Light bits of a LightSet; the renderer shifts them left by ShaderKeyLightBitsShift (5)
// into the second half of a ShaderKey.
enum LightSetBits : u64 {
    LightSetShadow = 1ull << 1, // the pass has a shadow-casting light
};
inline constexpr u32 LightSetSpotNoDiffuseShift = 8;         // 3 bits
inline constexpr u32 LightSetPointNoDiffuseShift = 11;       // 3 bits
inline constexpr u32 LightSetDirectionalNoDiffuseShift = 14; // 3 bits
inline constexpr u32 LightSetSpotShift = 23;                 // 3 bits
inline constexpr u32 LightSetPointShift = 26;                // 3 bits
inline constexpr u32 LightSetDirectionalShift = 29;          // 3 bits
inline constexpr u32 LightSetShadowSizeLog2Shift = 32;       // 4 bits, only with the shadow bit
inline constexpr u32 LightSetShadowSplitsShift = 36;         // 2 bits: splits - 1

inline constexpr u32 LightSetCapacity = 4;

// The lights of one pass, sorted by light type, and their light bits.
struct LightSet {
    LightSetEntry* lights[LightSetCapacity] = {};
    u64 bits = 0;
};
