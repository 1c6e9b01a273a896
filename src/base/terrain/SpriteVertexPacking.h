#pragma once

#include "base/util/MathTypes.h"

#include <cmath>

// The packing of sprite vertices (particles, precipitation): normals and tangents as
// trunc(n × 32767.5), texture coordinates as trunc(t × 0.125 × 32767.5), so 0..1 is stored
// as 0..4095, and opacity in the colour's top byte.

inline constexpr i16 SpriteTexCoordTop = 4095;

// trunc(value × scale) in the range of an i16; NaN gives 0.
inline i16 packShort(f32 value, f32 scale) {
    const f32 scaled = value * scale;
    if (std::isnan(scaled)) return 0;
    if (scaled <= -32768.0f) return -32768;
    if (scaled >= 32767.0f) return 32767;
    return static_cast<i16>(scaled);
}

inline i16 packSnorm(f32 value) {
    return packShort(value, 32767.5f);
}

inline void packSnorm3(const Vector3& v, i16* out) {
    out[0] = packSnorm(v.x);
    out[1] = packSnorm(v.y);
    out[2] = packSnorm(v.z);
}

inline i16 packTexCoord(f32 u) {
    return packShort(u * 0.125f, 32767.5f);
}

// The low byte of trunc(opacity × 255) as the colour's top byte; 0 for values beyond any
// byte pattern (NaN, infinities).
inline u32 packOpacity(f32 opacity) {
    const f32 scaled = opacity * 255.0f;
    if (!(std::fabs(scaled) < 2147483648.0f)) return 0;
    return (static_cast<u32>(static_cast<i32>(scaled)) & 0xFFu) << 24;
}
