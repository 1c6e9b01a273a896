#pragma once

// The vector kernel of the packed vertex transform, over a set of lanes L: L::Count
// vertices at a time, a vertex per float lane, in registers of L::Count / 4 blocks of four
// lanes (SSE2: one block, AVX2: two, AVX-512: four). Each sum runs in the order of the plain
// transform, ((M0·x + M4·y) + M8·z) + M12, as separate multiplies and adds (the build turns
// contraction off), so every instance gives the plain transform's bytes. Included by one
// source file per instruction set, after its target pragma.
//
// L provides the float and int register types F and I (with +, * and / on F), and:
//   splat(f), splat(i): the value in every lane
//   loadRows(at, size) / storeRows(at, size, F): the 16 bytes at at + 4j × size in block j
//   storePairs(at, size, I): the low 8 bytes of block j at at + 4j × size, the high 8 at
//     at + (4j + 1) × size
//   unpackLow/unpackHigh (F, F): the lanes 0, 1 or 2, 3 of each block interleaved
//   unpackLowPairs/unpackHighPairs (F, F): the lane pairs 0-1 or 2-3 of each block
//   unpackLowInts/unpackHighInts (I, I): unpackLow/unpackHigh on ints
//   toInts(F) / toFloats(I): the bits as the other type
//   shiftLeft16 / shiftRightSigned16 (I): per 32-bit lane
//   convert(I) → F, truncate(F) → I: cvtdq2ps and cvttps2dq
//   max(a, b) / min(a, b): maxps/minps, b when either is a NaN
//   lowShortsOf(a, b) → I: the low 16 bits of each lane of a, the high 16 of b

#include "base/physics/PackedVertexTransform.h"

#include <cstddef>

namespace {

template <class L>
struct PoseLanes {
    using F = typename L::F;
    explicit PoseLanes(const Matrix4& m) {
        for (u32 c = 0; c < 4; ++c)
            for (u32 r = 0; r < 3; ++r) e[c][r] = L::splat(m[4 * c + r]);
    }
    // Component r of the directions (x, y, z) turned.
    F turn(u32 r, F x, F y, F z) const { return e[0][r] * x + e[1][r] * y + e[2][r] * z; }
    F place(u32 r, F x, F y, F z) const { return turn(r, x, y, z) + e[3][r]; }

    F e[4][3];
};

// Transposes the 4x4 blocks of floats that a, b, c and d hold as rows.
template <class L>
void transposeBlocks(typename L::F& a, typename L::F& b, typename L::F& c, typename L::F& d) {
    const typename L::F ab0 = L::unpackLow(a, b), ab1 = L::unpackHigh(a, b);
    const typename L::F cd0 = L::unpackLow(c, d), cd1 = L::unpackHigh(c, d);
    a = L::unpackLowPairs(ab0, cd0);
    b = L::unpackHighPairs(ab0, cd0);
    c = L::unpackLowPairs(ab1, cd1);
    d = L::unpackHighPairs(ab1, cd1);
}

// The first 16 bytes of L::Count vertices of size bytes, transposed: x, y and z with a lane
// per vertex, and the four bytes after the position. Register k holds vertices k + 4j.
template <class L>
struct PositionLanes {
    using F = typename L::F;
    PositionLanes(const u8* source, std::size_t size)
        : x(L::loadRows(source, size)), y(L::loadRows(source + size, size)),
          z(L::loadRows(source + 2 * size, size)), rest(L::loadRows(source + 3 * size, size)) {
        transposeBlocks<L>(x, y, z, rest);
    }
    // Placed by the pose and stored with the four bytes after each position carried.
    void place(u8* destination, std::size_t size, const PoseLanes<L>& pose) const {
        F placedX = pose.place(0, x, y, z), placedY = pose.place(1, x, y, z);
        F placedZ = pose.place(2, x, y, z), carried = rest;
        transposeBlocks<L>(placedX, placedY, placedZ, carried);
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
    DirectionLanes() : xy(L::toInts(L::splat(0.0f))), zw(xy) {}
    // source lies 8 bytes or more into the vertex: the 16 bytes ending with each direction
    // are inside it.
    DirectionLanes(const u8* source, std::size_t size) {
        const u8* const row = source - 8;
        const F a = L::loadRows(row, size), b = L::loadRows(row + size, size);
        const F c = L::loadRows(row + 2 * size, size), d = L::loadRows(row + 3 * size, size);
        const F ab = L::unpackHigh(a, b), cd = L::unpackHigh(c, d);
        xy = L::toInts(L::unpackLowPairs(ab, cd));
        zw = L::toInts(L::unpackHighPairs(ab, cd));
    }
    // Turned by the pose and stored, each w kept.
    void turn(u8* destination, std::size_t size, const PoseLanes<L>& pose) const {
        const F x = decode(L::shiftRightSigned16(L::shiftLeft16(xy)));
        const F y = decode(L::shiftRightSigned16(xy));
        const F z = decode(L::shiftRightSigned16(L::shiftLeft16(zw)));
        const I turnedX = encode(pose.turn(0, x, y, z)), turnedY = encode(pose.turn(1, x, y, z));
        const I turnedZ = encode(pose.turn(2, x, y, z));
        const I newXY = L::lowShortsOf(turnedX, L::shiftLeft16(turnedY));
        const I newZW = L::lowShortsOf(turnedZ, zw);
        L::storePairs(destination, size, L::unpackLowInts(newXY, newZW));
        L::storePairs(destination + 2 * size, size, L::unpackHighInts(newXY, newZW));
    }

    static F decode(I shorts) { return L::convert(shorts) / L::splat(32767.5f); }
    // Truncated toward zero inside the 16-bit range; the low 16 bits of each lane count. A
    // NaN stays through max and min as through the plain compares.
    static I encode(F turned) {
        const F scaled = turned * L::splat(32767.5f);
        return L::truncate(L::min(L::splat(32767.0f), L::max(L::splat(-32768.0f), scaled)));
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
        // Everything is read before anything is written: a source and destination that lie
        // a multiple of 4 KiB apart would otherwise make the loads wait for the stores.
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
