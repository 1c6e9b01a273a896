// The AVX2 passes of the tangent computation: eight triangles or eight vertices at a time.
// Everything after the AVX2 target header is compiled for AVX2 and is only called where the
// processor runs it; the headers come first so that no shared inline function gets an
// AVX2 body here. Multiplies and adds stay separate (no fused multiply-add), in the order
// of the plain code.

#include "base/util/ReciprocalSqrt.h"
#include "base/util/TangentKernels.h"

#include <algorithm>

#if defined(__x86_64__)
#include "base/util/Avx2TargetBegin.h"

#include "base/util/TangentLanes.h"

namespace {

// The lanes of this instruction set for TangentLanes.h.
struct VectorLanes {
    using F = f32 __attribute__((vector_size(32))); // __m256 without its aliasing attribute
    using U = u32 __attribute__((vector_size(32)));
    static U gatherTable(U index) { return reinterpret_cast<U>(_mm256_i32gather_epi32(reinterpret_cast<const int*>(reciprocalSqrtTable.data()), reinterpret_cast<__m256i>(index), 4)); }
};

using Lanes3 = ComponentLanes<VectorLanes::F>;

template <int FromSecond, int FromThird> __m256i blend3(const __m256i (&in)[3]) {
    return _mm256_blend_epi32(_mm256_blend_epi32(in[0], in[1], FromSecond), in[2], FromThird);
}

template <int FromSecond, int FromThird> __m256 blend3(const __m256 (&in)[3]) {
    return _mm256_blend_ps(_mm256_blend_ps(in[0], in[1], FromSecond), in[2], FromThird);
}

__m256i permute(__m256i v, __m256i order) {
    return _mm256_permutevar8x32_epi32(v, order);
}

__m256 permute(__m256 v, __m256i order) {
    return _mm256_permutevar8x32_ps(v, order);
}

// The three components of eight consecutive records of three (24 values in three
// vectors): each vector holds a component of distinct records at distinct lanes, so two
// blends collect a component and one permutation puts it in record order.
template <typename V> void deinterleave3(const V (&in)[3], V (&out)[3]) {
    out[0] = permute(blend3<0x92, 0x24>(in), _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5));
    out[1] = permute(blend3<0x24, 0x49>(in), _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6));
    out[2] = permute(blend3<0x49, 0x92>(in), _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7));
}

// Rows become columns: out[j] holds element j of every row.
inline void transpose8x8(const __m256 (&rows)[8], __m256 (&out)[8]) {
    __m256 t[8], s[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_ps(rows[2 * k], rows[2 * k + 1]);
        t[2 * k + 1] = _mm256_unpackhi_ps(rows[2 * k], rows[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        s[4 * k] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
        s[4 * k + 1] = _mm256_shuffle_ps(t[4 * k], t[4 * k + 2], 0xEE);
        s[4 * k + 2] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
        s[4 * k + 3] = _mm256_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xEE);
    }
    for (int k = 0; k < 4; ++k) {
        out[k] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x20);
        out[k + 4] = _mm256_permute2f128_ps(s[k], s[k + 4], 0x31);
    }
}

// Twenty-four indices as 32-bit lanes.
void loadIndices(const u32* at, __m256i (&out)[3]) {
    for (u32 k = 0; k < 3; ++k)
        out[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8 * k));
}

void loadIndices(const u16* at, __m256i (&out)[3]) {
    for (u32 k = 0; k < 3; ++k)
        out[k] = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8 * k)));
}

// The corners of eight triangles; a triangle with a corner outside the vertices gets
// vertex 0 at every corner and its bit in skipped.
struct TriangleCorners {
    alignas(32) u32 corner[3][8];
    __m256i lanes[3];
    u32 skipped = 0;
    bool touchesLast = false; // a corner is the last vertex

    template <typename Index> TriangleCorners(const Index* triangles, u32 vertexCount) {
        __m256i in[3];
        loadIndices(triangles, in);
        deinterleave3(in, lanes);
        const __m256i last = _mm256_set1_epi32(static_cast<i32>(vertexCount - 1));
        const __m256i largest = _mm256_max_epu32(_mm256_max_epu32(lanes[0], lanes[1]), lanes[2]);
        const __m256i inside = _mm256_cmpeq_epi32(_mm256_max_epu32(largest, last), last);
        skipped = static_cast<u32>(_mm256_movemask_ps(_mm256_castsi256_ps(inside))) ^ 0xFFu;
        // Skipped triangles read vertex 0, which may be the last.
        const __m256i read = _mm256_and_si256(largest, inside);
        touchesLast = !_mm256_testz_si256(_mm256_cmpeq_epi32(read, last), _mm256_set1_epi32(-1));
        for (u32 c = 0; c < 3; ++c) {
            lanes[c] = _mm256_and_si256(lanes[c], inside);
            _mm256_store_si256(reinterpret_cast<__m256i*>(corner[c]), lanes[c]);
        }
    }
};

// Positions and texture coordinates of one corner of eight triangles. A position is
// read as four floats, the fourth being the next vertex's: the last vertex is left to
// the caller.
struct CornerLanes {
    Lanes3 position;
    __m256 u, v;

    CornerLanes(const TangentMesh& mesh, const u32 (&corner)[8]) {
        const auto* const positions = reinterpret_cast<const f32*>(mesh.positions);
        __m256 p[4];
        for (u32 k = 0; k < 4; ++k)
            p[k] = _mm256_loadu2_m128(positions + 3 * static_cast<size_t>(corner[k + 4]),
                                      positions + 3 * static_cast<size_t>(corner[k]));
        const __m256 xy01 = _mm256_unpacklo_ps(p[0], p[1]), z01 = _mm256_unpackhi_ps(p[0], p[1]);
        const __m256 xy23 = _mm256_unpacklo_ps(p[2], p[3]), z23 = _mm256_unpackhi_ps(p[2], p[3]);
        position = {_mm256_shuffle_ps(xy01, xy23, 0x44), _mm256_shuffle_ps(xy01, xy23, 0xEE),
                    _mm256_shuffle_ps(z01, z23, 0x44)};
        __m256 uv[2];
        for (u32 k = 0; k < 2; ++k) {
            const auto pair = [&](u32 lane) {
                const auto* const at = reinterpret_cast<const __m64*>(mesh.texCoords + 2 * static_cast<size_t>(corner[lane]));
                const auto* const next = reinterpret_cast<const __m64*>(mesh.texCoords + 2 * static_cast<size_t>(corner[lane + 1]));
                return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), at), next);
            };
            uv[k] = _mm256_set_m128(pair(2 * k + 4), pair(2 * k));
        }
        u = _mm256_shuffle_ps(uv[0], uv[1], 0x88);
        v = _mm256_shuffle_ps(uv[0], uv[1], 0xDD);
    }
};

// The tangent and bitangent directions of eight triangles, one triangle per column.
void triangleDirections(const TangentMesh& mesh, const TriangleCorners& corners,
                        __m256 (&columns)[8]) {
    const CornerLanes c0(mesh, corners.corner[0]), c1(mesh, corners.corner[1]),
        c2(mesh, corners.corner[2]);
    const __m256 du1 = _mm256_sub_ps(c1.u, c0.u), dv1 = _mm256_sub_ps(c1.v, c0.v);
    const __m256 du2 = _mm256_sub_ps(c2.u, c0.u), dv2 = _mm256_sub_ps(c2.v, c0.v);
    const __m256 r = _mm256_div_ps(
        _mm256_set1_ps(1.0f), _mm256_sub_ps(_mm256_mul_ps(du1, dv2), _mm256_mul_ps(du2, dv1)));
    const Lanes3 e1 = c1.position - c0.position, e2 = c2.position - c0.position;
    const Lanes3 tangent = (e1 * dv2 - e2 * dv1) * r;
    const Lanes3 bitangent = (e2 * du1 - e1 * du2) * r;
    const __m256 zero = _mm256_setzero_ps();
    const __m256 rows[8] = {tangent.x, tangent.y, tangent.z, zero, bitangent.x, bitangent.y,
                            bitangent.z, zero};
    transpose8x8(rows, columns);
}

void addTo(TangentSlot& slot, __m256 directions) {
    TangentSums& sums = slot.sums;
    _mm256_store_ps(sums.values, _mm256_add_ps(_mm256_load_ps(sums.values), directions));
}

// Stops at a group of eight triangles that touches the last vertex, or when fewer than
// eight are left.
template <typename Index>
size_t accumulate(const TangentMesh& mesh, const Index* indices, size_t first,
                  size_t triangleCount, TangentRing sums) {
    size_t t = first;
    for (; t + 8 <= triangleCount; t += 8) {
        const TriangleCorners corners(indices + 3 * t, mesh.vertexCount);
        if (corners.touchesLast) break;
        __m256 columns[8];
        triangleDirections(mesh, corners, columns);
        // In triangle order, corner by corner, as the sums must be added.
        for (u32 lane = 0; lane < 8; ++lane) {
            if ((corners.skipped >> lane) & 1) continue;
            for (u32 c = 0; c < 3; ++c)
                addTo(sums[corners.corner[c][lane]], columns[lane]);
        }
    }
    return t;
}

// Eight tangents (x, y, z, w columns) written as four floats per vertex.
void storeTangents(const Lanes3& tangent, __m256 w, f32* out) {
    const __m256 xy0 = _mm256_unpacklo_ps(tangent.x, tangent.y);
    const __m256 xy1 = _mm256_unpackhi_ps(tangent.x, tangent.y);
    const __m256 zw0 = _mm256_unpacklo_ps(tangent.z, w);
    const __m256 zw1 = _mm256_unpackhi_ps(tangent.z, w);
    const __m256 v04 = _mm256_shuffle_ps(xy0, zw0, 0x44), v15 = _mm256_shuffle_ps(xy0, zw0, 0xEE);
    const __m256 v26 = _mm256_shuffle_ps(xy1, zw1, 0x44), v37 = _mm256_shuffle_ps(xy1, zw1, 0xEE);
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(v04, v15, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(v26, v37, 0x20));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(v04, v15, 0x31));
    _mm256_storeu_ps(out + 24, _mm256_permute2f128_ps(v26, v37, 0x31));
}

void finishEight(const Vector3* normals, const TangentSlot* slots, bool orthogonalize, f32* out) {
    __m256 rows[8], columns[8];
    for (u32 k = 0; k < 8; ++k)
        rows[k] = _mm256_load_ps(slots[k].sums.values);
    transpose8x8(rows, columns);
    const Lanes3 t = {columns[0], columns[1], columns[2]};
    const Lanes3 b = {columns[4], columns[5], columns[6]};
    const auto* const normalValues = reinterpret_cast<const f32*>(normals);
    const __m256 in[3] = {_mm256_loadu_ps(normalValues), _mm256_loadu_ps(normalValues + 8),
                          _mm256_loadu_ps(normalValues + 16)};
    __m256 components[3];
    deinterleave3(in, components);
    const Lanes3 n = {components[0], components[1], components[2]};
    const Lanes3 tangent = finishedTangent<VectorLanes>(n, t, orthogonalize);
    storeTangents(tangent, handedness(n, t, b), out);
}

// The lowest and highest lane of eight.
void reduceRange(__m256i low, __m256i high, u32& lowest, u32& highest) {
    alignas(32) u32 lows[8], highs[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
    for (u32 k = 0; k < 8; ++k) {
        lowest = std::min(lowest, lows[k]);
        highest = std::max(highest, highs[k]);
    }
}

__m256i lower(__m256i a, __m256i b, const u32*) {
    return _mm256_min_epu32(a, b);
}

__m256i lower(__m256i a, __m256i b, const u16*) {
    return _mm256_min_epu16(a, b);
}

__m256i higher(__m256i a, __m256i b, const u32*) {
    return _mm256_max_epu32(a, b);
}

__m256i higher(__m256i a, __m256i b, const u16*) {
    return _mm256_max_epu16(a, b);
}

template <typename Index> size_t indexRange(const Index* indices, size_t count, u32& lowest, u32& highest) {
    constexpr size_t Lanes = 32 / sizeof(Index);
    __m256i low = _mm256_set1_epi32(-1), high = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + Lanes <= count; i += Lanes) {
        const __m256i lanes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(indices + i));
        low = lower(low, lanes, indices);
        high = higher(high, lanes, indices);
    }
    if constexpr (sizeof(Index) == 2) {
        // Each 32-bit lane holds two of the 16-bit ones.
        const __m256i mask = _mm256_set1_epi32(0xFFFF);
        low = _mm256_min_epu32(_mm256_and_si256(low, mask), _mm256_srli_epi32(low, 16));
        high = _mm256_max_epu32(_mm256_and_si256(high, mask), _mm256_srli_epi32(high, 16));
    }
    reduceRange(low, high, lowest, highest);
    return i;
}

} // namespace

size_t accumulateTangentsAvx2(const TangentMesh& mesh, const u16* indices, size_t first,
                              size_t triangleCount, TangentRing sums) {
    return accumulate(mesh, indices, first, triangleCount, sums);
}

size_t accumulateTangentsAvx2(const TangentMesh& mesh, const u32* indices, size_t first,
                              size_t triangleCount, TangentRing sums) {
    return accumulate(mesh, indices, first, triangleCount, sums);
}

size_t indexRangeAvx2(const u32* indices, size_t count, u32& lowest, u32& highest) {
    return indexRange(indices, count, lowest, highest);
}

size_t indexRangeAvx2(const u16* indices, size_t count, u32& lowest, u32& highest) {
    return indexRange(indices, count, lowest, highest);
}

size_t finishTangentsAvx2(const TangentMesh& mesh, TangentRing sums, size_t first,
                          size_t count, bool orthogonalize, f32* tangents) {
    return finishGroups<8>(mesh, sums, first, count, orthogonalize, tangents, finishEight);
}

#include "base/util/Avx2TargetEnd.h"

#else

size_t accumulateTangentsAvx2(const TangentMesh&, const u16*, size_t first, size_t, TangentRing) {
    return first;
}
size_t accumulateTangentsAvx2(const TangentMesh&, const u32*, size_t first, size_t, TangentRing) {
    return first;
}
size_t indexRangeAvx2(const u32*, size_t, u32&, u32&) {
    return 0;
}
size_t indexRangeAvx2(const u16*, size_t, u32&, u32&) {
    return 0;
}
size_t finishTangentsAvx2(const TangentMesh&, TangentRing, size_t, size_t, bool, f32*) {
    return 0;
}

// Without x86-64 there is no AVX-512 either.
size_t accumulateTangentsAvx512(const TangentMesh&, const u16*, size_t first, size_t, TangentRing) {
    return first;
}
size_t accumulateTangentsAvx512(const TangentMesh&, const u32*, size_t first, size_t, TangentRing) {
    return first;
}
size_t finishTangentsAvx512(const TangentMesh&, TangentRing, size_t, size_t, bool, f32*) {
    return 0;
}

#endif
