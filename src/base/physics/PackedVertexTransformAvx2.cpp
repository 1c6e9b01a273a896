// The AVX2 instance of the packed vertex transform: eight vertices at a time, a vertex per
// lane. Everything after the target pragma is compiled for AVX2 (not FMA: the sums must stay
// separate multiplies and adds) and has internal linkage, except the entry, which is only
// called where the processor runs AVX2; the headers come first so that no shared inline
// function gets an AVX2 body here.

#include "base/physics/PackedVertexTransform.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif

namespace {

constexpr f32 PackedUnit = 32767.5f;

// The pose's elements each in all eight lanes. Each sum runs in the order of the plain
// transform, ((M0·x + M4·y) + M8·z) + M12, so the results are the same to the bit.
struct PoseLanes {
    explicit PoseLanes(const Matrix4& m) {
        for (u32 c = 0; c < 4; ++c)
            for (u32 r = 0; r < 3; ++r) e[c][r] = _mm256_set1_ps(m[4 * c + r]);
    }
    // Component r of the eight directions (x, y, z) turned.
    __m256 turn(u32 r, __m256 x, __m256 y, __m256 z) const {
        return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e[0][r], x), _mm256_mul_ps(e[1][r], y)),
                             _mm256_mul_ps(e[2][r], z));
    }
    __m256 place(u32 r, __m256 x, __m256 y, __m256 z) const {
        return _mm256_add_ps(turn(r, x, y, z), e[3][r]);
    }

    __m256 e[4][3];
};

// The 16 bytes at low in the low half and those at high in the high half.
__m256 loadHalves(const u8* low, const u8* high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(reinterpret_cast<const f32*>(low))),
                                _mm_loadu_ps(reinterpret_cast<const f32*>(high)), 1);
}

void storeHalves(u8* low, u8* high, __m256 v) {
    _mm_storeu_ps(reinterpret_cast<f32*>(low), _mm256_castps256_ps128(v));
    _mm_storeu_ps(reinterpret_cast<f32*>(high), _mm256_extractf128_ps(v, 1));
}

__m256 unpackLowPairs(__m256 a, __m256 b) {
    return _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
}

__m256 unpackHighPairs(__m256 a, __m256 b) {
    return _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(a), _mm256_castps_pd(b)));
}

// Transposes the 4x4 blocks of floats that a, b, c and d hold as rows, in each half.
void transposeHalves(__m256& a, __m256& b, __m256& c, __m256& d) {
    const __m256 ab0 = _mm256_unpacklo_ps(a, b), ab1 = _mm256_unpackhi_ps(a, b);
    const __m256 cd0 = _mm256_unpacklo_ps(c, d), cd1 = _mm256_unpackhi_ps(c, d);
    a = unpackLowPairs(ab0, cd0);
    b = unpackHighPairs(ab0, cd0);
    c = unpackLowPairs(ab1, cd1);
    d = unpackHighPairs(ab1, cd1);
}

// The positions of eight vertices of size bytes (16 or more); the four bytes after each
// position are carried through.
void placeEightPositions(u8* destination, const u8* source, std::size_t size,
                         const PoseLanes& pose) {
    // Vertex i in the low half of register i % 4, vertex i + 4 in its high half.
    __m256 x = loadHalves(source, source + 4 * size);
    __m256 y = loadHalves(source + size, source + 5 * size);
    __m256 z = loadHalves(source + 2 * size, source + 6 * size);
    __m256 rest = loadHalves(source + 3 * size, source + 7 * size);
    transposeHalves(x, y, z, rest);
    __m256 placedX = pose.place(0, x, y, z), placedY = pose.place(1, x, y, z);
    __m256 placedZ = pose.place(2, x, y, z);
    transposeHalves(placedX, placedY, placedZ, rest);
    storeHalves(destination, destination + 4 * size, placedX);
    storeHalves(destination + size, destination + 5 * size, placedY);
    storeHalves(destination + 2 * size, destination + 6 * size, placedZ);
    storeHalves(destination + 3 * size, destination + 7 * size, rest);
}

// The eight bytes at at and at at + size, side by side.
__m128d loadTwo(const u8* at, std::size_t size) {
    const __m128d first = _mm_load_sd(reinterpret_cast<const double*>(at));
    return _mm_loadh_pd(first, reinterpret_cast<const double*>(at + size));
}

void storeTwo(u8* at, std::size_t size, __m128d v) {
    _mm_storel_pd(reinterpret_cast<double*>(at), v);
    _mm_storeh_pd(reinterpret_cast<double*>(at + size), v);
}

// The packed directions of vertices 0, 1 (low half) and 4, 5 (high half) from at.
__m256 loadDirections(const u8* at, std::size_t size) {
    const __m256d both = _mm256_insertf128_pd(_mm256_castpd128_pd256(loadTwo(at, size)),
                                              loadTwo(at + 4 * size, size), 1);
    return _mm256_castpd_ps(both);
}

void storeDirections(u8* at, std::size_t size, __m256i v) {
    const __m256d both = _mm256_castsi256_pd(v);
    storeTwo(at, size, _mm256_castpd256_pd128(both));
    storeTwo(at + 4 * size, size, _mm256_extractf128_pd(both, 1));
}

// The low shorts of each 32-bit lane, sign-extended, decoded to floats.
__m256 decodeLowShorts(__m256i pairs) {
    const __m256i widened = _mm256_srai_epi32(_mm256_slli_epi32(pairs, 16), 16);
    return _mm256_div_ps(_mm256_cvtepi32_ps(widened), _mm256_set1_ps(PackedUnit));
}

__m256 decodeHighShorts(__m256i pairs) {
    return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srai_epi32(pairs, 16)),
                         _mm256_set1_ps(PackedUnit));
}

// One turned component packed as the plain transform packs it; the low 16 bits count.
__m256i encodeComponent(__m256 turned) {
    __m256 scaled = _mm256_mul_ps(turned, _mm256_set1_ps(PackedUnit));
    scaled = _mm256_max_ps(_mm256_set1_ps(-32768.0f), scaled); // a NaN stays, as in the compare
    scaled = _mm256_min_ps(_mm256_set1_ps(32767.0f), scaled);
    return _mm256_cvttps_epi32(scaled);
}

// The packed directions (four shorts at each vertex's at) of eight vertices turned by the
// pose: gathered as a register of (x, y) pairs and one of (z, w) pairs, a lane per vertex.
void turnEightDirections(u8* destination, const u8* source, std::size_t size,
                         const PoseLanes& pose) {
    const __m256 first = loadDirections(source, size);             // vertices 0, 1 | 4, 5
    const __m256 second = loadDirections(source + 2 * size, size); // vertices 2, 3 | 6, 7
    const __m256i xy = _mm256_castps_si256(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m256i zw = _mm256_castps_si256(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1)));
    const __m256 x = decodeLowShorts(xy), y = decodeHighShorts(xy), z = decodeLowShorts(zw);
    const __m256i turnedX = encodeComponent(pose.turn(0, x, y, z));
    const __m256i turnedY = encodeComponent(pose.turn(1, x, y, z));
    const __m256i turnedZ = encodeComponent(pose.turn(2, x, y, z));
    // Odd shorts from the second operand: y above x, and w kept above z.
    const __m256i newXY = _mm256_blend_epi16(turnedX, _mm256_slli_epi32(turnedY, 16), 0xAA);
    const __m256i newZW = _mm256_blend_epi16(turnedZ, zw, 0xAA);
    storeDirections(destination, size, _mm256_unpacklo_epi32(newXY, newZW));
    storeDirections(destination + 2 * size, size, _mm256_unpackhi_epi32(newXY, newZW));
}

template <bool Normals, bool Tangents>
u32 transformEights(u8* destination, const u8* source, u32 count, std::size_t size,
                    const Matrix4& matrix) {
    const PoseLanes pose(matrix);
    const u32 whole = count - count % 8;
    for (u32 done = 0; done < whole; done += 8, source += 8 * size, destination += 8 * size) {
        placeEightPositions(destination, source, size, pose);
        if (Normals) turnEightDirections(destination + 12, source + 12, size, pose);
        if (Tangents) turnEightDirections(destination + 32, source + 32, size, pose);
    }
    return whole;
}

} // namespace

u32 transformPackedVerticesAvx2(u8* destination, const u8* source, u32 count, u32 size,
                                PackedDirections directions, const Matrix4& pose) {
    switch (directions) {
    case PackedDirections::NormalAndTangent:
        return transformEights<true, true>(destination, source, count, size, pose);
    case PackedDirections::Normal:
        return transformEights<true, false>(destination, source, count, size, pose);
    case PackedDirections::None:
        break;
    }
    return transformEights<false, false>(destination, source, count, size, pose);
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
