#include "base/physics/PackedVertexTransform.h"

#include "base/util/MatrixMath.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include "base/physics/PackedVertexGroups.h"
#endif

namespace {

constexpr f32 PackedUnit = 32767.5f;

// A pose's columns as vectors, for one vertex at a time. Each lane sums in the order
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
Short4 turnPackedDirection(Short4 packed, const PoseColumns& pose) {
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

void turnPackedDirectionAt(u8* destination, const u8* source, const PoseColumns& pose) {
    Short4 packed;
    std::memcpy(&packed, source, sizeof packed);
    packed = turnPackedDirection(packed, pose);
    std::memcpy(destination, &packed, sizeof packed);
}

// One vertex at a time: the position (three floats at 0), with Normals the packed normal at
// 12 and with Tangents the packed tangent at 32.
template <bool Normals, bool Tangents>
void transformOneByOne(u8* destination, const u8* source, u32 count, u32 size,
                       const Matrix4& matrix) {
    const PoseColumns pose(matrix);
    for (u32 v = 0; v < count; ++v, source += size, destination += size) {
        Float4 position{};
        std::memcpy(&position, source, 12);
        const Float4 placed = pose.place(position);
        std::memcpy(destination, &placed, 12);
        if (Normals) turnPackedDirectionAt(destination + 12, source + 12, pose);
        if (Tangents) turnPackedDirectionAt(destination + 32, source + 32, pose);
    }
}

#if defined(__x86_64__)
struct Sse2Lanes {
    using F = __m128;
    using I = i32 __attribute__((vector_size(16)));
    static constexpr u32 Count = 4;
    static F max(F a, F b) { return _mm_max_ps(a, b); }
    static F min(F a, F b) { return _mm_min_ps(a, b); }

    static F loadRows(const u8* at, std::size_t) { return loadBlock(at); }
    static void storeRows(u8* at, std::size_t, F v) { storeBlock(at, v); }
    static void storePairs(u8* at, std::size_t size, I v) {
        storeBlockPair(at, size, std::bit_cast<F>(v));
    }
};

// The widest vector path the processor runs; then the narrower ones for what is left.
u32 transformVectorGroups(u8* destination, const u8* source, u32 count, u32 size,
                          PackedDirections directions, const Matrix4& pose) {
    typedef u32 (*Path)(u8*, const u8*, u32, u32, PackedDirections, const Matrix4&);
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const Path paths[] = {avx512 ? transformPackedVertexGroupsAvx512 : nullptr,
                          avx2 ? transformPackedVertexGroupsAvx2 : nullptr,
                          transformPackedVertexGroupsSse2};
    u32 done = 0;
    for (const Path path : paths) {
        if (path == nullptr) continue;
        const size_t offset = static_cast<size_t>(size) * done;
        done += path(destination + offset, source + offset, count - done, size, directions, pose);
    }
    return done;
}
#endif

} // namespace

#if defined(__x86_64__)
u32 transformPackedVertexGroupsSse2(u8* destination, const u8* source, u32 count, u32 size,
                                    PackedDirections directions, const Matrix4& pose) {
    return transformVertexGroups<Sse2Lanes>(destination, source, count, size, directions, pose);
}
#endif

void transformPackedVertices(u8* destination, const u8* source, u32 count, u32 size,
                             PackedDirections directions, const Matrix4& pose) {
    u32 done = 0;
#if defined(__x86_64__)
    if (size >= 16) done = transformVectorGroups(destination, source, count, size, directions, pose);
#endif
    destination += static_cast<size_t>(size) * done;
    source += static_cast<size_t>(size) * done;
    count -= done;
    switch (directions) {
    case PackedDirections::NormalAndTangent:
        return transformOneByOne<true, true>(destination, source, count, size, pose);
    case PackedDirections::Normal:
        return transformOneByOne<true, false>(destination, source, count, size, pose);
    case PackedDirections::None:
        return transformOneByOne<false, false>(destination, source, count, size, pose);
    }
}
