#pragma once

// What the plain and the AVX2 vertex packing share: where the elements are read, the
// scales, and the conversions they must agree on bit for bit.

#include "base/scene/GeometryTypes.h"

#include <cmath>
#include <cstddef>
#include <cstring>

constexpr f32 PackShortScale = 32767.5f;
constexpr f32 PackByteScale = 255.0f;
constexpr f32 PackTexCoordPrescale = 0.125f;

// The arrays of the mesh being packed (null where absent) and the packed vertex size.
struct PackSources {
    u32 mask;
    u32 stride;
    const f32* positions;
    const f32* blendWeights;
    const f32* normals;
    const f32* colors;
    const u8* blendIndices;
    const f32* texCoords[4];
};

// Truncation toward zero; the caller keeps the low bits. Values no integer holds give 0.
inline i64 truncateToInteger(f32 value) {
    return std::fabs(value) < 9.0e18f ? static_cast<i64>(value) : 0;
}

// The low 32 bits of Count values × prescale × scale truncated, as the elements keep them;
// lanes past Count are 0.
template <u32 Count>
void truncateScalar(const f32* values, f32 prescale, f32 scale, i32* lanes) {
    for (u32 k = 0; k < 4; ++k)
        lanes[k] = k < Count ? static_cast<i32>(truncateToInteger(values[k] * prescale * scale)) : 0;
}

// Size bytes per vertex copied to every stride-th byte of out.
template <u32 Size>
void copyElement(const void* values, size_t count, u8* out, u32 stride) {
    const auto* const bytes = static_cast<const u8*>(values);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out + i * stride, bytes + Size * i, Size);
}

// Packs vertices [first, first + count) to out (the first of them), count even, with the
// tangents of those vertices (four floats each; null writes none). Elements of two and three
// floats are read four floats at a time, so vertex first + count must exist.
void packVerticesAvx2(const PackSources& sources, size_t first, size_t count,
                      const f32* tangents, u8* out);
