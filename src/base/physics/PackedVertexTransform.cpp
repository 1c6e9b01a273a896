#include "base/physics/PackedVertexTransform.h"

#include "base/util/MatrixMath.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr f32 PackedUnit = 32767.5f;

// A pose's columns as vectors, for the vertex loops. Each lane sums in the order
// transformPoint and transformDirection do, so the results are the same to the bit.
struct PoseColumns {
    explicit PoseColumns(const Matrix4& m)
        : x(loadMatrixColumn(m, 0)), y(loadMatrixColumn(m, 1)), z(loadMatrixColumn(m, 2)),
          w(loadMatrixColumn(m, 3)) {}
    Float4 turn(Float4 d) const {
        return x * splatLane<0>(d) + y * splatLane<1>(d) + z * splatLane<2>(d);
    }
    Float4 place(Float4 p) const { return turn(p) + w; }

    Float4 x, y, z, w;
};

typedef i32 Int4 __attribute__((vector_size(16)));
typedef i16 Short4 __attribute__((vector_size(8)));

// A packed direction (four normalised shorts) turned by the pose; the fourth short stays.
inline Short4 turnPackedDirection(Short4 packed, const PoseColumns& pose) {
    const Float4 d = __builtin_convertvector(__builtin_convertvector(packed, Int4), Float4) /
                     PackedUnit;
    // Truncated toward zero like the vertex packing; kept inside the 16-bit range, as a pose
    // with scale can stretch a direction past unit length.
    Float4 scaled = pose.turn(d) * PackedUnit;
    scaled = scaled < -32768.0f ? Float4{} - 32768.0f : scaled;
    scaled = scaled > 32767.0f ? Float4{} + 32767.0f : scaled;
    Short4 turned = __builtin_convertvector(__builtin_convertvector(scaled, Int4), Short4);
    turned[3] = packed[3];
    return turned;
}

inline void turnPackedDirectionAt(u8* destination, const u8* source, const PoseColumns& pose) {
    Short4 packed;
    std::memcpy(&packed, source, sizeof packed);
    packed = turnPackedDirection(packed, pose);
    std::memcpy(destination, &packed, sizeof packed);
}

// Moves the count vertices of size bytes at source into destination in one pass: the
// position (three floats at 0), with Normals the packed normal at 12 and with Tangents the
// packed tangent at 32; the other bytes of the destination are left as they are. Vertices of
// 16 bytes or more are read and written 16 bytes at a time, the bytes after the position
// carried through.
template <bool Wide, bool Normals = false, bool Tangents = false>
void moveVertices(u8* destination, const u8* source, u32 count, u32 size,
                  const PoseColumns& pose) {
    constexpr size_t Bytes = Wide ? 16 : 12;
    for (u32 v = 0; v < count; ++v, source += size, destination += size) {
        Float4 position{};
        std::memcpy(&position, source, Bytes);
        const Float4 placed = shuffleLanes<0, 1, 2, 7>(pose.place(position), position);
        std::memcpy(destination, &placed, Bytes);
        if (Normals) turnPackedDirectionAt(destination + 12, source + 12, pose);
        if (Tangents) turnPackedDirectionAt(destination + 32, source + 32, pose);
    }
}

#if defined(__SSE2__)
// The pose's elements each in all four lanes, for four vertices at a time (a lane per
// vertex). Each sum runs in PoseColumns' order, so the results are the same to the bit.
struct PoseLanes {
    explicit PoseLanes(const Matrix4& m) {
        for (u32 c = 0; c < 4; ++c)
            for (u32 r = 0; r < 3; ++r)
                e[c][r] = _mm_set1_ps(m[4 * c + r]);
    }
    // Component r of the four directions (x, y, z) turned.
    __m128 turn(u32 r, __m128 x, __m128 y, __m128 z) const {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(e[0][r], x), _mm_mul_ps(e[1][r], y)),
                          _mm_mul_ps(e[2][r], z));
    }
    __m128 place(u32 r, __m128 x, __m128 y, __m128 z) const {
        return _mm_add_ps(turn(r, x, y, z), e[3][r]);
    }

    __m128 e[4][3];
};

// The positions of four vertices of size bytes (16 or more), their fourth lanes carried.
[[gnu::always_inline]] inline void placeFourPositions(u8* destination, const u8* source, size_t size, const PoseLanes& pose) {
    __m128 x = _mm_loadu_ps(reinterpret_cast<const f32*>(source));
    __m128 y = _mm_loadu_ps(reinterpret_cast<const f32*>(source + size));
    __m128 z = _mm_loadu_ps(reinterpret_cast<const f32*>(source + 2 * size));
    __m128 rest = _mm_loadu_ps(reinterpret_cast<const f32*>(source + 3 * size));
    _MM_TRANSPOSE4_PS(x, y, z, rest);
    __m128 placedX = pose.place(0, x, y, z), placedY = pose.place(1, x, y, z);
    __m128 placedZ = pose.place(2, x, y, z);
    _MM_TRANSPOSE4_PS(placedX, placedY, placedZ, rest);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination), placedX);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination + size), placedY);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination + 2 * size), placedZ);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination + 3 * size), rest);
}

// The low (High false) or high four shorts, sign-extended.
template <bool High>
__m128i widenShorts(__m128i s) {
    return _mm_srai_epi32(High ? _mm_unpackhi_epi16(s, s) : _mm_unpacklo_epi16(s, s), 16);
}

// One turned component of four directions packed as turnPackedDirection packs it, in ints.
[[gnu::always_inline]] inline __m128i packComponent(__m128 turned) {
    __m128 scaled = _mm_mul_ps(turned, _mm_set1_ps(PackedUnit));
    scaled = _mm_max_ps(_mm_set1_ps(-32768.0f), scaled); // a NaN stays, as in the compare
    scaled = _mm_min_ps(_mm_set1_ps(32767.0f), scaled);
    const __m128i whole = _mm_cvttps_epi32(scaled);
    return _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16); // the low 16 bits, as the cast keeps
}

// The packed directions of four vertices of size bytes turned: transposed to a register
// per component, turned and packed, transposed back.
[[gnu::always_inline]] inline void turnFourDirections(u8* destination, const u8* source, size_t size, const PoseLanes& pose) {
    const auto load = [](const u8* at) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i first = _mm_unpacklo_epi64(load(source), load(source + size));
    const __m128i second = _mm_unpacklo_epi64(load(source + 2 * size), load(source + 3 * size));
    const __m128i low = _mm_unpacklo_epi16(first, second), high = _mm_unpackhi_epi16(first, second);
    const __m128i xy = _mm_unpacklo_epi16(low, high), zw = _mm_unpackhi_epi16(low, high);
    const __m128 unit = _mm_set1_ps(PackedUnit);
    const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(widenShorts<false>(xy)), unit);
    const __m128 y = _mm_div_ps(_mm_cvtepi32_ps(widenShorts<true>(xy)), unit);
    const __m128 z = _mm_div_ps(_mm_cvtepi32_ps(widenShorts<false>(zw)), unit);
    const __m128i turnedXY = _mm_packs_epi32(packComponent(pose.turn(0, x, y, z)),
                                             packComponent(pose.turn(1, x, y, z)));
    const __m128i turnedZW =
        _mm_packs_epi32(packComponent(pose.turn(2, x, y, z)), widenShorts<true>(zw));
    const __m128i xz = _mm_unpacklo_epi16(turnedXY, turnedZW);
    const __m128i yw = _mm_unpackhi_epi16(turnedXY, turnedZW);
    const __m128i firstTwo = _mm_unpacklo_epi16(xz, yw), lastTwo = _mm_unpackhi_epi16(xz, yw);
    const auto store = [](u8* at, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v);
    };
    store(destination, firstTwo);
    store(destination + size, _mm_unpackhi_epi64(firstTwo, firstTwo));
    store(destination + 2 * size, lastTwo);
    store(destination + 3 * size, _mm_unpackhi_epi64(lastTwo, lastTwo));
}
#endif

// moveVertices for vertices of 16 bytes or more, four at a time where SSE2 is there.
template <bool Normals, bool Tangents>
void moveWideVertices(u8* destination, const u8* source, u32 count, size_t size,
                      const Matrix4& localPose) {
    u32 done = 0;
#if defined(__SSE2__)
    const PoseLanes lanes(localPose);
    for (; done + 4 <= count; done += 4, source += 4 * size, destination += 4 * size) {
        placeFourPositions(destination, source, size, lanes);
        if (Normals) turnFourDirections(destination + 12, source + 12, size, lanes);
        if (Tangents) turnFourDirections(destination + 32, source + 32, size, lanes);
    }
#endif
    moveVertices<true, Normals, Tangents>(destination, source, count - done,
                                          static_cast<u32>(size), PoseColumns(localPose));
}

// What the AVX2 kernel did not do: all vertices on other processors, the last few on AVX2.
u32 transformedWithAvx2(u8* destination, const u8* source, u32 count, u32 size,
                        PackedDirections directions, const Matrix4& pose) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && size >= 16)
        return transformPackedVerticesAvx2(destination, source, count, size, directions, pose);
#endif
    return 0;
}

} // namespace

void transformPackedVertices(u8* destination, const u8* source, u32 count, u32 size,
                             PackedDirections directions, const Matrix4& pose) {
    const u32 done = transformedWithAvx2(destination, source, count, size, directions, pose);
    destination += static_cast<size_t>(size) * done;
    source += static_cast<size_t>(size) * done;
    count -= done;
    switch (directions) {
    case PackedDirections::NormalAndTangent:
        return moveWideVertices<true, true>(destination, source, count, size, pose);
    case PackedDirections::Normal:
        return moveWideVertices<true, false>(destination, source, count, size, pose);
    case PackedDirections::None:
        break;
    }
    if (size >= 16)
        moveWideVertices<false, false>(destination, source, count, size, pose);
    else
        moveVertices<false>(destination, source, count, size, PoseColumns(pose));
}
