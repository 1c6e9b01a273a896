#pragma once

#include "base/util/Types.h"

#include <cmath>

// Colour channels (nominally 0 to 1) to the bytes and packed forms the devices take.

// The low eight bits of the integer part of value x 255, without clamping (1.5 gives 126).
// NaN, infinities and values beyond 64 bits give 0.
inline u8 toColorByte(f32 value) {
    const f32 scaled = std::trunc(value * 255.0f);
    if (!(std::fabs(scaled) < 9.0e18f)) return 0;
    return static_cast<u8>(static_cast<i64>(scaled) & 0xFF);
}

// value x 255 clamped to 0..255 and truncated; NaN gives 0.
inline u8 toClampedColorByte(f32 value) {
    const f32 scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    return scaled >= 255.0f ? 255 : static_cast<u8>(scaled);
}

// A1R5G5B5 with the alpha bit set: each five-bit channel is (c + 4) >> 3, capped at 31.
inline u16 packColorA1R5G5B5(u8 red, u8 green, u8 blue) {
    const auto five = [](u8 c) { return static_cast<u32>(c + 4 > 255 ? 31 : (c + 4) >> 3); };
    return static_cast<u16>(0x8000u | five(red) << 10 | five(green) << 5 | five(blue));
}

// The opaque A1R5G5B5 form of a colour given as floats, each channel clamped first.
inline u16 packColorA1R5G5B5(f32 red, f32 green, f32 blue) {
    return packColorA1R5G5B5(toClampedColorByte(red), toClampedColorByte(green),
                             toClampedColorByte(blue));
}
