#pragma once

// The vector kernel of the packed vertex transform, over a set of lanes L: L::Count
// vertices at a time, a vertex per float lane, in registers of L::Count / 4 blocks of four
// lanes (SSE2: one block, AVX2: two, AVX-512: four). Each sum runs in the order of the plain
// transform, ((M0·x + M4·y) + M8·z) + M12, as separate multiplies and adds (the build turns
// contraction off), so every instance gives the plain transform's bytes. Included by one
// source file per instruction set, after its target pragma.
//
// L provides Count, the float and 32-bit int vector types F and I (GCC vectors of one size),
// max(a, b) and min(a, b) as maxps and minps (b when either is a NaN, as the plain
// transform's compares keep it), and three ways to move blocks between registers and
// vertices of size bytes:
//   loadRows(at, size) / storeRows(at, size, F): the 16 bytes at at + 4j × size in block j
//   storePairs(at, size, I): the low 8 bytes of block j at at + 4j × size, the high 8 at
//     at + (4j + 1) × size

#include "base/physics/PackedVertexTransform.h"

#include <bit>
#include <cstddef>
#include <emmintrin.h>
#include <utility>

namespace {

inline __m128 loadBlock(const u8* at) {
    return _mm_loadu_ps(reinterpret_cast<const f32*>(at));
}

inline void storeBlock(u8* at, __m128 v) {
    _mm_storeu_ps(reinterpret_cast<f32*>(at), v);
}

// The low 8 bytes of v at at, the high 8 at at + size.
inline void storeBlockPair(u8* at, std::size_t size, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(at), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(at + size), v);
}

// Lane picks inside each block of four, from a (lanes 0-3) and b: interleaved lanes
// Offset, Offset + 1 of both (a0 b0 a1 b1), or Pairs of them (a0 a1 b0 b1).
template <int Offset, bool Pairs>
struct BlockPick {
    static constexpr int index(std::size_t k, int lanes) {
        const int base = static_cast<int>(k / 4 * 4) + Offset;
        return Pairs ? base + static_cast<int>(k % 2) + (k % 4 >= 2 ? lanes : 0)
                     : base + static_cast<int>(k % 4 / 2) + (k % 2 != 0 ? lanes : 0);
    }
};

template <class Pick, class V, std::size_t... k>
V pickLanes(V a, V b, std::index_sequence<k...>) {
    return __builtin_shufflevector(a, b, Pick::index(k, sizeof...(k))...);
}

// One instruction each (unpcklps, unpckhps, and shufps or movlhps).
template <class V> V unpackLow(V a, V b) {
    return pickLanes<BlockPick<0, false>>(a, b, std::make_index_sequence<sizeof(V) / 4>());
}
template <class V> V unpackHigh(V a, V b) {
    return pickLanes<BlockPick<2, false>>(a, b, std::make_index_sequence<sizeof(V) / 4>());
}
template <class V> V unpackLowPairs(V a, V b) {
    return pickLanes<BlockPick<0, true>>(a, b, std::make_index_sequence<sizeof(V) / 4>());
}
template <class V> V unpackHighPairs(V a, V b) {
    return pickLanes<BlockPick<2, true>>(a, b, std::make_index_sequence<sizeof(V) / 4>());
}

template <class L>
struct PoseLanes {
    using F = typename L::F;
    explicit PoseLanes(const Matrix4& m) {
        // value − (+0) is value in every lane, a −0 included (where 0 + value is not).
        for (u32 c = 0; c < 4; ++c)
            for (u32 r = 0; r < 3; ++r) e[c][r] = m[4 * c + r] - F{};
    }
    // Component r of the directions (x, y, z) turned.
    F turn(u32 r, F x, F y, F z) const { return e[0][r] * x + e[1][r] * y + e[2][r] * z; }
    F place(u32 r, F x, F y, F z) const { return turn(r, x, y, z) + e[3][r]; }

    F e[4][3];
};

// Transposes the 4x4 blocks of floats that a, b, c and d hold as rows.
template <class F>
void transposeBlocks(F& a, F& b, F& c, F& d) {
    const F ab0 = unpackLow(a, b), ab1 = unpackHigh(a, b);
    const F cd0 = unpackLow(c, d), cd1 = unpackHigh(c, d);
    a = unpackLowPairs(ab0, cd0);
    b = unpackHighPairs(ab0, cd0);
    c = unpackLowPairs(ab1, cd1);
    d = unpackHighPairs(ab1, cd1);
}

// The first 16 bytes of L::Count vertices of size bytes, transposed: x, y and z with a lane
// per vertex, and the four bytes after the position. Register k holds vertices k + 4j.
template <class L>
struct PositionLanes {
    using F = typename L::F;
    [[gnu::always_inline]] PositionLanes(const u8* source, std::size_t size)
        : x(L::loadRows(source, size)), y(L::loadRows(source + size, size)),
          z(L::loadRows(source + 2 * size, size)), rest(L::loadRows(source + 3 * size, size)) {
        transposeBlocks(x, y, z, rest);
    }
    // Placed by the pose and stored with the four bytes after each position carried.
    [[gnu::always_inline]] void place(u8* destination, std::size_t size,
                                      const PoseLanes<L>& pose) const {
        F placedX = pose.place(0, x, y, z), placedY = pose.place(1, x, y, z);
        F placedZ = pose.place(2, x, y, z), carried = rest;
        transposeBlocks(placedX, placedY, placedZ, carried);
        L::storeRows(destination, size, placedX);
        L::storeRows(destination + size, size, placedY);
        L::storeRows(destination + 2 * size, size, placedZ);
        L::storeRows(destination + 3 * size, size, carried);
    }

    F x, y, z, rest;
};

// The packed directions (four shorts at each vertex's source) of L::Count vertices: a
// register of (x, y) pairs and one of (z, w) pairs, a lane per vertex in the order of
// PositionLanes.
template <class L>
struct DirectionLanes {
    using F = typename L::F;
    using I = typename L::I;
    DirectionLanes() : xy(I{}), zw(I{}) {}
    // source lies 8 bytes or more into the vertex: the 16 bytes ending with each direction
    // are inside it.
    [[gnu::always_inline]] DirectionLanes(const u8* source, std::size_t size) {
        const u8* const row = source - 8;
        const F a = L::loadRows(row, size), b = L::loadRows(row + size, size);
        const F c = L::loadRows(row + 2 * size, size), d = L::loadRows(row + 3 * size, size);
        const F ab = unpackHigh(a, b), cd = unpackHigh(c, d);
        xy = std::bit_cast<I>(unpackLowPairs(ab, cd));
        zw = std::bit_cast<I>(unpackHighPairs(ab, cd));
    }
    // Turned by the pose and stored, each w kept.
    [[gnu::always_inline]] void turn(u8* destination, std::size_t size,
                                     const PoseLanes<L>& pose) const {
        const F x = decode((xy << 16) >> 16), y = decode(xy >> 16), z = decode((zw << 16) >> 16);
        const I turnedX = encode(pose.turn(0, x, y, z)), turnedY = encode(pose.turn(1, x, y, z));
        const I turnedZ = encode(pose.turn(2, x, y, z));
        // The low shorts from the first, the high ones from the second: y above x, and w
        // kept above z.
        const I newXY = (turnedX & 0xFFFF) | (turnedY << 16);
        const I newZW = (turnedZ & 0xFFFF) | (zw & ~0xFFFF);
        L::storePairs(destination, size, unpackInts(newXY, newZW, true));
        L::storePairs(destination + 2 * size, size, unpackInts(newXY, newZW, false));
    }

    static I unpackInts(I a, I b, bool low) {
        const F af = std::bit_cast<F>(a), bf = std::bit_cast<F>(b);
        return std::bit_cast<I>(low ? unpackLow(af, bf) : unpackHigh(af, bf));
    }
    static F decode(I shorts) { return __builtin_convertvector(shorts, F) / 32767.5f; }
    // Truncated toward zero inside the 16-bit range; the low 16 bits of each lane count.
    static I encode(F turned) {
        const F scaled = L::max(F{} - 32768.0f, turned * 32767.5f);
        return __builtin_convertvector(L::min(F{} + 32767.0f, scaled), I);
    }

    I xy, zw;
};

// The whole groups of L::Count vertices; returns how many vertices were done.
template <class L, bool Normals, bool Tangents>
u32 transformGroups(u8* destination, const u8* source, u32 count, std::size_t size,
                    const Matrix4& matrix) {
    const PoseLanes<L> pose(matrix);
    const u32 whole = count - count % L::Count;
    const std::size_t step = L::Count * size;
    for (u32 done = 0; done < whole; done += L::Count, source += step, destination += step) {
        // The group is read whole before any of it is written.
        const PositionLanes<L> positions(source, size);
        const DirectionLanes<L> normals =
            Normals ? DirectionLanes<L>(source + 12, size) : DirectionLanes<L>();
        const DirectionLanes<L> tangents =
            Tangents ? DirectionLanes<L>(source + 32, size) : DirectionLanes<L>();
        positions.place(destination, size, pose);
        if (Normals) normals.turn(destination + 12, size, pose);
        if (Tangents) tangents.turn(destination + 32, size, pose);
    }
    return whole;
}

// The groups for a layout; vertices of 16 bytes or more.
template <class L>
u32 transformVertexGroups(u8* destination, const u8* source, u32 count, u32 size,
                          PackedDirections directions, const Matrix4& pose) {
    switch (directions) {
    case PackedDirections::NormalAndTangent:
        return transformGroups<L, true, true>(destination, source, count, size, pose);
    case PackedDirections::Normal:
        return transformGroups<L, true, false>(destination, source, count, size, pose);
    case PackedDirections::None:
        break;
    }
    return transformGroups<L, false, false>(destination, source, count, size, pose);
}

} // namespace
