// The AVX-512 template writer: one row of 16 vertex values at a time. Everything after the
// target pragma is compiled for AVX-512 F (no multiply-add is fused: the build turns
// contraction off) and has internal linkage but the entry, which is only called where the
// processor runs it; the headers come first so that no shared inline function gets an
// AVX-512 body here.

#include "base/terrain/FoliageBlockTemplates.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#else
#pragma GCC target("avx512f")
#endif

namespace {

constexpr u32 VertexValues = 5;
constexpr u32 Row = FoliageBlockTemplates::RowFloats;

// How the lanes of a row map to a vertex's values: a block's row r begins with value
// (16 r) mod 5 = r mod 5 of a vertex, so five kinds of row cover every block.
struct RowKind {
    __m512i scaleIndex; // the stamp's width, or height for y
    __m512i spotIndex;  // the stamp's x, y or z
    __mmask16 position;
    __mmask16 normal;

    explicit RowKind(u32 phase) : position(0), normal(0) {
        alignas(64) i32 scale[Row], spot[Row];
        for (u32 lane = 0; lane < Row; ++lane) {
            const u32 value = (phase + lane) % VertexValues;
            scale[lane] = value == 1 ? 4 : 3;
            spot[lane] = value < 3 ? static_cast<i32>(value) : 0;
            position = static_cast<__mmask16>(position | (value < 3 ? 1u << lane : 0u));
            normal = static_cast<__mmask16>(normal | (value == 3 ? 1u << lane : 0u));
        }
        scaleIndex = _mm512_load_si512(scale);
        spotIndex = _mm512_load_si512(spot);
    }
};

// Row r of a block: the turned position scaled and moved, the normal bits over the
// constant words.
__m512i makeRow(const RowKind& kind, __m512 stamp, __m512i normal, const f32* positions,
                const u32* words) {
    const __m512 scale = _mm512_permutexvar_ps(kind.scaleIndex, stamp);
    const __m512 spot = _mm512_permutexvar_ps(kind.spotIndex, stamp);
    const __m512 position = _mm512_add_ps(_mm512_mul_ps(_mm512_loadu_ps(positions), scale), spot);
    const __m512i constant = _mm512_loadu_si512(words);
    const __m512i packed = _mm512_mask_or_epi32(constant, kind.normal, constant, normal);
    return _mm512_mask_mov_epi32(packed, kind.position, _mm512_castps_si512(position));
}

} // namespace

void writeFoliageStampsAvx512(const FoliageBlockStamp* stamps, u32 count, const f32* positions,
                              const u32* words, u32 vertexCount, u32 blockFloats,
                              FoliageVertex* out) {
    // Copies of the five kinds, so that they stay in registers.
    const RowKind kind0(0), kind1(1), kind2(2), kind3(3), kind4(4);
    const RowKind* const kinds[VertexValues] = {&kind0, &kind1, &kind2, &kind3, &kind4};
    const u32 rows = blockFloats / Row;
    const std::size_t vertexFloats = std::size_t{VertexValues} * vertexCount;
    // The last row of a block runs into the next block, which overwrites it; only the last
    // block's stops at its end.
    const __mmask16 lastRow = static_cast<__mmask16>(
        (1u << (vertexFloats - std::size_t{rows - 1} * Row)) - 1u);
    f32* target = reinterpret_cast<f32*>(out);
    for (u32 b = 0; b < count; ++b, target += vertexFloats) {
        const FoliageBlockStamp& block = stamps[b];
        const __m512 stamp = _mm512_zextps256_ps512(_mm256_loadu_ps(&block.x));
        const __m512i normal = _mm512_set1_epi32(static_cast<i32>(block.normal));
        const f32* const blockPositions = positions + block.positions;
        const u32* const blockWords = words + block.words;
        const auto row = [&](const RowKind& kind, u32 r) {
            return makeRow(kind, stamp, normal, blockPositions + r * Row, blockWords + r * Row);
        };
        const auto store = [&](const RowKind& kind, u32 r) {
            _mm512_storeu_si512(target + std::size_t{r} * Row, row(kind, r));
        };
        const u32 fullRows = b + 1 < count ? rows : rows - 1;
        u32 r = 0;
        for (; r + VertexValues <= fullRows; r += VertexValues) {
            store(kind0, r);
            store(kind1, r + 1);
            store(kind2, r + 2);
            store(kind3, r + 3);
            store(kind4, r + 4);
        }
        if (r < fullRows) store(kind0, r);
        if (r + 1 < fullRows) store(kind1, r + 1);
        if (r + 2 < fullRows) store(kind2, r + 2);
        if (r + 3 < fullRows) store(kind3, r + 3);
        if (fullRows < rows)
            _mm512_mask_storeu_epi32(target + std::size_t{fullRows} * Row, lastRow,
                                     row(*kinds[fullRows % VertexValues], fullRows));
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

#else

void writeFoliageStampsAvx512(const FoliageBlockStamp*, u32, const f32*, const u32*, u32, u32,
                              FoliageVertex*) {}

#endif
