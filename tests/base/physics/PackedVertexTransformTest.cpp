#include "base/physics/PackedVertexTransform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// The transform written out one component at a time, as the vertex packing defines it.
void transformByHand(u8* destination, const u8* source, u32 count, u32 size,
                     PackedDirections directions, const Matrix4& m) {
    const auto sum = [&m](u32 r, f32 x, f32 y, f32 z) {
        return m[r] * x + m[4 + r] * y + m[8 + r] * z;
    };
    const auto turn = [&](u8* to, const u8* from) {
        i16 packed[4];
        std::memcpy(packed, from, 8);
        const f32 d[3] = {packed[0] / 32767.5f, packed[1] / 32767.5f, packed[2] / 32767.5f};
        for (u32 r = 0; r < 3; ++r) {
            const f32 scaled = std::clamp(sum(r, d[0], d[1], d[2]) * 32767.5f, -32768.0f, 32767.0f);
            packed[r] = static_cast<i16>(static_cast<i32>(scaled));
        }
        std::memcpy(to, packed, 8);
    };
    for (u32 v = 0; v < count; ++v) {
        const u8* const from = source + size * v;
        u8* const to = destination + size * v;
        f32 p[3], q[3];
        std::memcpy(p, from, 12);
        for (u32 r = 0; r < 3; ++r) q[r] = sum(r, p[0], p[1], p[2]) + m[12 + r];
        std::memcpy(to, q, 12);
        if (directions != PackedDirections::None) turn(to + 12, from + 12);
        if (directions == PackedDirections::NormalAndTangent) turn(to + 32, from + 32);
    }
}

struct Layout {
    PackedDirections directions;
    u32 size;
};

// Vertices whose positions and packed shorts mix ordinary values with the edges: zeros of
// both signs, huge and subnormal floats, and the extreme shorts.
std::vector<u8> randomVertices(std::mt19937& random, u32 count, u32 size) {
    std::vector<u8> bytes(static_cast<size_t>(count) * size);
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    std::uniform_real_distribution<f32> real(-50.0f, 50.0f);
    std::uniform_int_distribution<int> anyShort(-32768, 32767);
    const f32 edgeFloats[] = {0.0f, -0.0f, 1e30f, -3e-39f, std::numeric_limits<f32>::max()};
    const i16 edgeShorts[] = {-32768, 32767, 0, -1, 1};
    for (u8& b : bytes) b = static_cast<u8>(byte(random));
    for (u32 v = 0; v < count; ++v) {
        u8* const vertex = bytes.data() + static_cast<size_t>(size) * v;
        for (u32 c = 0; c < 3; ++c) {
            const int choice = pick(random);
            const f32 value = choice < 5 ? edgeFloats[choice] : real(random);
            std::memcpy(vertex + 4 * c, &value, 4);
        }
        for (u32 s = 6; 2 * s + 2 <= size; ++s) {
            const int choice = pick(random);
            const i16 value = static_cast<i16>(choice < 5 ? edgeShorts[choice] : anyShort(random));
            std::memcpy(vertex + 2 * s, &value, 2);
        }
    }
    return bytes;
}

// Poses that turn, stretch (far enough to push packed directions out of 16 bits) and shift,
// with zero elements of both signs, whose products decide the sign of zero sums.
Matrix4 randomPose(std::mt19937& random) {
    std::uniform_real_distribution<f32> element(-1.0f, 1.0f), stretch(0.5f, 3.0f);
    Matrix4 m;
    const f32 scale = stretch(random);
    std::uniform_int_distribution<int> pick(0, 7);
    for (u32 i = 0; i < 16; ++i) {
        const int choice = pick(random); // zeros of both signs now and then
        m[i] = choice == 0 ? 0.0f : choice == 1 ? -0.0f : element(random) * (i < 12 ? scale : 100.0f);
    }
    return m;
}

typedef u32 (*VectorPath)(u8*, const u8*, u32, u32, PackedDirections, const Matrix4&);

struct NamedPath {
    const char* name;
    VectorPath path;
    u32 width;
    bool available;
};

std::vector<NamedPath> vectorPaths() {
#if defined(__x86_64__)
    return {{"SSE2", transformPackedVertexGroupsSse2, 4, true},
            {"AVX2", transformPackedVertexGroupsAvx2, 8, __builtin_cpu_supports("avx2") != 0},
            {"AVX-512", transformPackedVertexGroupsAvx512, 16,
             __builtin_cpu_supports("avx512f") != 0}};
#else
    return {};
#endif
}

const Layout Layouts[] = {
    {PackedDirections::None, 12},   {PackedDirections::None, 16},
    {PackedDirections::None, 28},   {PackedDirections::Normal, 20},
    {PackedDirections::Normal, 24}, {PackedDirections::Normal, 36},
    {PackedDirections::NormalAndTangent, 40}, {PackedDirections::NormalAndTangent, 48}};

const u32 Counts[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 33, 50};

} // namespace

// Every layout and count, on whichever vector paths the processor takes, gives the bytes of
// the transform written out by hand; the destination starts as a copy of the source, as a
// moving piece's copy does.
TEST(PackedVertexTransformTest, EveryPathGivesTheHandWrittenBytes) {
    std::mt19937 random(44);
    for (const Layout& layout : Layouts)
        for (const u32 count : Counts)
            for (u32 round = 0; round < 4; ++round) {
                const std::vector<u8> source = randomVertices(random, count, layout.size);
                const Matrix4 pose = randomPose(random);
                std::vector<u8> expected = source, transformed = source;
                transformByHand(expected.data(), source.data(), count, layout.size,
                                layout.directions, pose);
                transformPackedVertices(transformed.data(), source.data(), count, layout.size,
                                        layout.directions, pose);
                ASSERT_EQ(transformed, expected) << "size " << layout.size << " count " << count;
            }
}

// Each vector path on its own does its whole groups exactly and leaves the rest untouched.
TEST(PackedVertexTransformTest, EachVectorPathDoesItsWholeGroupsExactly) {
    std::mt19937 random(7);
    for (const NamedPath& path : vectorPaths()) {
        if (!path.available) continue;
        for (const Layout& layout : Layouts) {
            if (layout.size < 16) continue;
            for (const u32 count : Counts) {
                const std::vector<u8> source = randomVertices(random, count, layout.size);
                const Matrix4 pose = randomPose(random);
                std::vector<u8> transformed = source;
                const u32 done = path.path(transformed.data(), source.data(), count, layout.size,
                                           layout.directions, pose);
                ASSERT_EQ(done, count - count % path.width) << path.name;
                std::vector<u8> expected = source;
                transformByHand(expected.data(), source.data(), done, layout.size,
                                layout.directions, pose);
                ASSERT_EQ(transformed, expected)
                    << path.name << " size " << layout.size << " count " << count;
            }
        }
    }
}
