// The AVX-512 steps of the tangent computation: sixteen triangles or sixteen vertices at a
// time, with the same float operations in the same order as the plain code, so the results
// are bit-identical. Everything after the target pragma is compiled for AVX-512 F and has
// internal linkage but the entries, which are only called where the processor runs it; the
// headers come first so that no shared inline function gets an AVX-512 body here.
// Multiplies and adds stay separate (the build turns floating-point contraction off).

#include "base/util/ReciprocalSqrt.h"
#include "base/util/TangentKernels.h"

#if defined(__x86_64__)
#include "base/util/Avx512TargetBegin.h"

#include "base/util/TangentLanes.h"

namespace {

// The lanes of this instruction set for TangentLanes.h.
struct VectorLanes {
    using F = f32 __attribute__((vector_size(64))); // __m512 without its aliasing attribute
    using U = u32 __attribute__((vector_size(64)));
    static U gatherTable(U index) { return reinterpret_cast<U>(_mm512_i32gather_epi32(reinterpret_cast<__m512i>(index), reciprocalSqrtTable.data(), 4)); }
};

using Lanes3 = ComponentLanes<VectorLanes::F>;

__m512i permute2(__m512i a, __m512i order, __m512i b) {
    return _mm512_permutex2var_epi32(a, order, b);
}

__m512 permute2(__m512 a, __m512i order, __m512 b) {
    return _mm512_permutex2var_ps(a, order, b);
}

// Element k of record j of sixteen records of three (48 values in three vectors): lane j
// of out[k] is in[(3j + k) / 16] lane (3j + k) % 16.
template <typename V> void deinterleave3(const V (&in)[3], V (&out)[3]) {
    for (int k = 0; k < 3; ++k) {
        alignas(64) i32 fromFirstTwo[16], fromThird[16];
        for (int j = 0; j < 16; ++j) {
            const int at = 3 * j + k;
            fromFirstTwo[j] = at < 32 ? at : 0; // a placeholder where the third vector fills in
            fromThird[j] = at < 32 ? j : 16 + (at - 32);
        }
        const V firstTwo = permute2(in[0], _mm512_load_si512(fromFirstTwo), in[1]);
        out[k] = permute2(firstTwo, _mm512_load_si512(fromThird), in[2]);
    }
}

void loadIndices(const u32* at, __m512i (&out)[3]) {
    for (u32 k = 0; k < 3; ++k)
        out[k] = _mm512_loadu_si512(at + 16 * k);
}

void loadIndices(const u16* at, __m512i (&out)[3]) {
    for (u32 k = 0; k < 3; ++k)
        out[k] = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 16 * k)));
}

// The corners of sixteen triangles; a triangle with a corner outside the vertices gets
// vertex 0 at every corner and its bit in skipped.
struct TriangleCorners {
    alignas(64) u32 corner[3][16]; // only filled when a triangle is skipped
    u32 skipped = 0;

    template <typename Index> TriangleCorners(const Index* triangles, u32 vertexCount) {
        __m512i in[3], lanes[3];
        loadIndices(triangles, in);
        deinterleave3(in, lanes);
        const __m512i last = _mm512_set1_epi32(static_cast<i32>(vertexCount - 1));
        const __m512i largest = _mm512_max_epu32(_mm512_max_epu32(lanes[0], lanes[1]), lanes[2]);
        const __mmask16 inside = _mm512_cmple_epu32_mask(largest, last);
        skipped = static_cast<u32>(inside) ^ 0xFFFFu;
        if (skipped == 0) return; // the corners are read from the list itself
        for (u32 c = 0; c < 3; ++c)
            _mm512_store_si512(corner[c], _mm512_maskz_mov_epi32(inside, lanes[c]));
    }
};

// Corner c of triangle j of a group read from the index list: the common case, with no
// triangle skipped. Reading the list again is quicker than taking lanes out of vectors.
template <typename Index> struct ListedCorners {
    const Index* triangles;
    u32 operator()(u32 c, u32 j) const { return triangles[3 * j + c]; }
};

// The corners that TriangleCorners kept, skipped triangles reading vertex 0.
struct KeptCorners {
    const TriangleCorners& kept;
    u32 operator()(u32 c, u32 j) const { return kept.corner[c][j]; }
};

// Rows of sixteen lanes become sixteen columns of eight: out[k] holds column k in its low
// half and column k + 8 in its high half.
__attribute__((always_inline)) inline void transposeToColumns(const __m512 (&rows)[8], __m512 (&out)[8]) {
    __m512 t[8], s[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = _mm512_unpacklo_ps(rows[2 * k], rows[2 * k + 1]);
        t[2 * k + 1] = _mm512_unpackhi_ps(rows[2 * k], rows[2 * k + 1]);
    }
    for (int k = 0; k < 2; ++k) {
        s[4 * k] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], 0x44);
        s[4 * k + 1] = _mm512_shuffle_ps(t[4 * k], t[4 * k + 2], 0xEE);
        s[4 * k + 2] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0x44);
        s[4 * k + 3] = _mm512_shuffle_ps(t[4 * k + 1], t[4 * k + 3], 0xEE);
    }
    // s[k] holds elements 0–3 (k < 4) or 4–7 of columns k % 4, 4 + k % 4, 8 + k % 4, 12 + k % 4
    // in its four lanes.
    const __m512i lowColumns = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    const __m512i highColumns = _mm512_setr_epi32(4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15, 28, 29, 30, 31);
    for (int k = 0; k < 4; ++k) {
        out[k] = _mm512_permutex2var_ps(s[k], lowColumns, s[k + 4]);
        out[k + 4] = _mm512_permutex2var_ps(s[k], highColumns, s[k + 4]);
    }
}

// The corner slots of two vertices, one per half.
__m512 slotPair(const TangentSlot& first, const TangentSlot& second) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_load_pd(
                                                   reinterpret_cast<const f64*>(first.corner))),
                                               _mm256_load_pd(reinterpret_cast<const f64*>(second.corner)), 1));
}

// Element k of each half spread over that half.
__m512 spread(__m512 v, i32 k) {
    return _mm512_permutexvar_ps(_mm512_setr_epi32(k, k, k, k, k, k, k, k, k + 8, k + 8, k + 8,
                                                   k + 8, k + 8, k + 8, k + 8, k + 8),
                                 v);
}

// The directions of two triangles, one per half, laid out as their sums are: from the
// corners' slots (position x, y, z, 0, u, v, 0, 0) each half works on the differences of
// both at once, with the texture differences spread over the half.
__m512 pairDirections(__m512 c0, __m512 c1, __m512 c2) {
    const __m512 e1 = _mm512_sub_ps(c1, c0), e2 = _mm512_sub_ps(c2, c0);
    const __m512 du1 = spread(e1, 4), dv1 = spread(e1, 5), du2 = spread(e2, 4), dv2 = spread(e2, 5);
    const __m512 r = _mm512_div_ps(
        _mm512_set1_ps(1.0f), _mm512_sub_ps(_mm512_mul_ps(du1, dv2), _mm512_mul_ps(du2, dv1)));
    const __m512 tangent = _mm512_mul_ps(_mm512_sub_ps(_mm512_mul_ps(e1, dv2), _mm512_mul_ps(e2, dv1)), r);
    const __m512 bitangent = _mm512_mul_ps(_mm512_sub_ps(_mm512_mul_ps(e2, du1), _mm512_mul_ps(e1, du2)), r);
    // Each half: the tangent's x, y, z, then the bitangent's, with the fourth of each 0.
    const __m512i halves = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25, 26, 27);
    return _mm512_maskz_permutex2var_ps(0x7777, tangent, halves, bitangent);
}

void addTo(TangentSlot& slot, __m256 directions) {
    _mm256_store_ps(slot.sums.values, _mm256_add_ps(_mm256_load_ps(slot.sums.values), directions));
}

__m256 lowHalf(__m512 v) {
    return _mm512_castps512_ps256(v);
}

__m256 highHalf(__m512 v) {
    return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}

// Adds the directions of triangles j and j + 1 to their corners' sums, in triangle order,
// corner by corner, as the sums must be added; skipped triangles add nothing.
template <typename Corners>
__attribute__((always_inline)) inline void addPair(const Corners& corners, u32 j, u32 skipped,
                                                   TangentRing sums) {
    TangentSlot* first[3];
    TangentSlot* second[3];
    for (u32 c = 0; c < 3; ++c) {
        first[c] = &sums[corners(c, j)];
        second[c] = &sums[corners(c, j + 1)];
    }
    const __m512 directions = pairDirections(slotPair(*first[0], *second[0]),
                                             slotPair(*first[1], *second[1]),
                                             slotPair(*first[2], *second[2]));
    if (((skipped >> j) & 1) == 0)
        for (TangentSlot* slot : first)
            addTo(*slot, lowHalf(directions));
    if (((skipped >> (j + 1)) & 1) == 0)
        for (TangentSlot* slot : second)
            addTo(*slot, highHalf(directions));
}

template <typename Corners>
void accumulateGroup(const Corners& corners, u32 skipped, TangentRing sums) {
    for (u32 j = 0; j < 16; j += 2)
        addPair(corners, j, skipped, sums);
}

// The slots of every corner are readied before their triangles are summed, so no corner
// reads past the mesh and a group never has to stop short.
template <typename Index>
size_t accumulate(const TangentMesh& mesh, const Index* indices, size_t first,
                  size_t triangleCount, TangentRing sums) {
    size_t t = first;
    for (; t + 16 <= triangleCount; t += 16) {
        const TriangleCorners corners(indices + 3 * t, mesh.vertexCount);
        if (corners.skipped == 0)
            accumulateGroup(ListedCorners<Index>{indices + 3 * t}, 0, sums);
        else
            accumulateGroup(KeptCorners{corners}, corners.skipped, sums);
    }
    return t;
}

// Sixteen tangents (x, y, z, w lanes) written as four floats per vertex.
void storeTangents(const Lanes3& tangent, __m512 w, f32* out) {
    const __m512 xy0 = _mm512_unpacklo_ps(tangent.x, tangent.y);
    const __m512 xy1 = _mm512_unpackhi_ps(tangent.x, tangent.y);
    const __m512 zw0 = _mm512_unpacklo_ps(tangent.z, w);
    const __m512 zw1 = _mm512_unpackhi_ps(tangent.z, w);
    // Lane L of each holds vertex 4L + k for k = 0, 1, 2, 3 in turn.
    const __m512 vertex[4] = {_mm512_shuffle_ps(xy0, zw0, 0x44), _mm512_shuffle_ps(xy0, zw0, 0xEE),
                              _mm512_shuffle_ps(xy1, zw1, 0x44), _mm512_shuffle_ps(xy1, zw1, 0xEE)};
    // Lanes 0 and 1, then 2 and 3, of vertices k and k + 1; then each vector's four vertices.
    const __m512 front01 = _mm512_shuffle_f32x4(vertex[0], vertex[1], 0x44);
    const __m512 front23 = _mm512_shuffle_f32x4(vertex[2], vertex[3], 0x44);
    const __m512 back01 = _mm512_shuffle_f32x4(vertex[0], vertex[1], 0xEE);
    const __m512 back23 = _mm512_shuffle_f32x4(vertex[2], vertex[3], 0xEE);
    _mm512_storeu_ps(out, _mm512_shuffle_f32x4(front01, front23, 0x88));
    _mm512_storeu_ps(out + 16, _mm512_shuffle_f32x4(front01, front23, 0xDD));
    _mm512_storeu_ps(out + 32, _mm512_shuffle_f32x4(back01, back23, 0x88));
    _mm512_storeu_ps(out + 48, _mm512_shuffle_f32x4(back01, back23, 0xDD));
}

// The sums of sixteen vertices as their eight elements, each over the sixteen vertices.
void loadSums(const TangentSlot* slots, __m512 (&elements)[8]) {
    __m512 rows[8];
    for (int k = 0; k < 8; ++k)
        rows[k] = _mm512_castpd_ps(_mm512_insertf64x4(
            _mm512_castpd256_pd512(_mm256_castps_pd(_mm256_load_ps(slots[k].sums.values))),
            _mm256_castps_pd(_mm256_load_ps(slots[k + 8].sums.values)), 1));
    // transposeToColumns undoes itself on such rows.
    transposeToColumns(rows, elements);
}

void finishSixteen(const Vector3* normals, const TangentSlot* slots, bool orthogonalize, f32* out) {
    __m512 elements[8];
    loadSums(slots, elements);
    const Lanes3 t = {elements[0], elements[1], elements[2]};
    const Lanes3 b = {elements[4], elements[5], elements[6]};
    const auto* const normalValues = reinterpret_cast<const f32*>(normals);
    const __m512 in[3] = {_mm512_loadu_ps(normalValues), _mm512_loadu_ps(normalValues + 16),
                          _mm512_loadu_ps(normalValues + 32)};
    __m512 components[3];
    deinterleave3(in, components);
    const Lanes3 n = {components[0], components[1], components[2]};
    const Lanes3 tangent = finishedTangent<VectorLanes>(n, t, orthogonalize);
    storeTangents(tangent, handedness(n, t, b), out);
}

} // namespace

size_t accumulateTangentsAvx512(const TangentMesh& mesh, const u16* indices, size_t first,
                                size_t triangleCount, TangentRing sums) {
    return accumulate(mesh, indices, first, triangleCount, sums);
}

size_t accumulateTangentsAvx512(const TangentMesh& mesh, const u32* indices, size_t first,
                                size_t triangleCount, TangentRing sums) {
    return accumulate(mesh, indices, first, triangleCount, sums);
}

size_t finishTangentsAvx512(const TangentMesh& mesh, TangentRing sums, size_t first,
                            size_t count, bool orthogonalize, f32* tangents) {
    return finishGroups<16>(mesh, sums, first, count, orthogonalize, tangents, finishSixteen);
}

#include "base/util/Avx512TargetEnd.h"

#endif
