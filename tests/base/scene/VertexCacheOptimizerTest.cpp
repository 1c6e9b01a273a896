#include "base/scene/VertexCacheOptimizer.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The optimiser exactly as described: every step rescans all triangles not yet written.
template <typename Index>
std::vector<Index> literalCacheOrder(const std::vector<Index>& source, u32 firstVertex,
                                     u32 vertexRange) {
    const u32 triangleCount = static_cast<u32>(source.size() / 3);
    std::vector<u32> position(vertexRange, NotInVertexCache), remaining(vertexRange, 0);
    std::vector<f32> score(vertexRange);
    std::vector<u32> output(triangleCount, NotInVertexCache);
    for (const Index index : source)
        ++remaining[index - firstVertex];
    for (u32 v = 0; v < vertexRange; ++v)
        score[v] = vertexCacheScore(NotInVertexCache, remaining[v]);
    std::vector<u32> cache;
    for (u32 step = 0; step < triangleCount; ++step) {
        u32 best = NotInVertexCache;
        f32 bestSum = 0.0f;
        for (u32 t = 0; t < triangleCount; ++t) {
            if (output[t] != NotInVertexCache) continue;
            const f32 sum = score[source[3 * t] - firstVertex] +
                            score[source[3 * t + 1] - firstVertex] +
                            score[source[3 * t + 2] - firstVertex];
            if (best == NotInVertexCache || sum > bestSum) {
                best = t;
                bestSum = sum;
            }
        }
        output[best] = step;
        u32 corners[3];
        for (u32 k = 0; k < 3; ++k) {
            corners[k] = source[3 * best + k] - firstVertex;
            --remaining[corners[k]];
        }
        std::erase_if(cache, [&](u32 v) { return std::count(corners, corners + 3, v) != 0; });
        cache.insert(cache.begin(), corners, corners + 3);
        std::vector<u32> touched(cache.begin(), cache.end());
        for (size_t i = VertexCacheSize; i < cache.size(); ++i)
            position[cache[i]] = NotInVertexCache;
        if (cache.size() > VertexCacheSize) cache.resize(VertexCacheSize);
        for (u32 i = 0; i < cache.size(); ++i)
            position[cache[i]] = i;
        for (const u32 v : touched)
            score[v] = vertexCacheScore(position[v], remaining[v]);
    }
    std::vector<Index> destination(source.size());
    for (u32 t = 0; t < triangleCount; ++t)
        std::copy_n(&source[3 * t], 3, &destination[3 * output[t]]);
    return destination;
}

template <typename Index> std::vector<Index> indicesOf(const IndexedTriangleSet& set) {
    std::vector<Index> indices(set.indexCount);
    for (u32 i = 0; i < set.indexCount; ++i)
        indices[i] = static_cast<Index>(set.getIndex(i));
    return indices;
}

std::vector<u16> optimized16(const std::vector<u16>& source, u32 first, u32 range) {
    std::vector<u16> out(source.size());
    optimizeVertexCache16(source.data(), out.data(), static_cast<u32>(source.size() / 3), first,
                          range);
    return out;
}

std::vector<u32> optimized32(const std::vector<u32>& source, u32 first, u32 range) {
    std::vector<u32> out(source.size());
    optimizeVertexCache32(source.data(), out.data(), static_cast<u32>(source.size() / 3), first,
                          range);
    return out;
}

TEST(VertexCacheOptimizerTest, ScoresOfThePart) {
    EXPECT_EQ(vertexCacheScore(5, 0), -1.0f);
    EXPECT_EQ(vertexCacheScore(NotInVertexCache, 4), 1.0f);
    EXPECT_EQ(vertexCacheScore(2, 1), 2.75f);
    EXPECT_EQ(vertexCacheScore(3, 1), 3.0f);
    EXPECT_FLOAT_EQ(vertexCacheScore(63, 1), 2.0f + std::pow(1.0f / 61.0f, 1.5f));
    EXPECT_FLOAT_EQ(vertexCacheScore(NotInVertexCache, 2), 2.0f / std::sqrt(2.0f));
}

TEST(VertexCacheOptimizerTest, SmallCasesOfThePart) {
    EXPECT_EQ(optimized16({7, 8, 9}, 7, 3), (std::vector<u16>{7, 8, 9}));
    // Two triangles sharing an edge tie at the start: the first listed comes first.
    EXPECT_EQ(optimized16({0, 1, 2, 2, 1, 3}, 0, 4), (std::vector<u16>{0, 1, 2, 2, 1, 3}));
    EXPECT_EQ(optimized16({2, 1, 3, 0, 1, 2}, 0, 4), (std::vector<u16>{2, 1, 3, 0, 1, 2}));
    std::vector<u16> nothing;
    optimizeVertexCache16(nullptr, nothing.data(), 0, 0, 0);
}

TEST(VertexCacheOptimizerTest, EqualsTheLiteralOrderOnRandomMeshesInBothWidths) {
    const struct {
        u32 vertices;
        u32 triangles;
    } sizes[] = {{10, 30}, {100, 400}, {600, 1500}, {3000, 4000}};
    unsigned seed = 1;
    for (const auto& size : sizes) {
        const auto set = makeRandomMesh(size.vertices, size.triangles, seed++);
        const std::vector<u16> source16 = indicesOf<u16>(*set);
        const std::vector<u32> source32 = indicesOf<u32>(*set);
        const std::vector<u16> expected = literalCacheOrder(source16, 0, size.vertices);
        EXPECT_EQ(optimized16(source16, 0, size.vertices), expected) << size.triangles;
        const std::vector<u32> wide = optimized32(source32, 0, size.vertices);
        EXPECT_TRUE(std::equal(wide.begin(), wide.end(), expected.begin())) << size.triangles;
    }
}

TEST(VertexCacheOptimizerTest, EqualsTheLiteralOrderOnGridsWithAnOffsetRange) {
    for (const u32 side : {3u, 17u, 40u}) {
        auto set = makeGridMesh(side, side);
        std::vector<u32> source = indicesOf<u32>(*set);
        for (u32& index : source)
            index += 70000;
        EXPECT_EQ(optimized32(source, 70000, set->vertexCount),
                  literalCacheOrder(source, 70000, set->vertexCount))
            << side;
    }
}

// A fan of 300 triangles around one vertex, in scrambled order: a vertex with more remaining
// triangles than the score table holds, and many ties.
TEST(VertexCacheOptimizerTest, EqualsTheLiteralOrderOnAFanAroundAHighValenceVertex) {
    const u32 rim = 300;
    std::vector<u32> source;
    for (u32 i = 0; i < rim; ++i) {
        const u32 t = (i * 7) % rim;
        source.insert(source.end(), {0, 1 + t, 1 + (t + 1) % rim});
    }
    EXPECT_EQ(optimized32(source, 0, rim + 1), literalCacheOrder(source, 0, rim + 1));
}

// Average cache misses per triangle (ACMR) and per vertex (ATVR) on a FIFO cache, as
// libmeshoptimizer measures them, for the engine's order and meshoptimizer's own.
TEST(VertexCacheOptimizerTest, CacheEfficiencyBesideMeshoptimizer) {
    for (const u32 side : {32u, 100u}) {
        const auto set = makeGridMesh(side, side);
        const std::vector<u32> source = indicesOf<u32>(*set);
        const std::vector<u32> ours = optimized32(source, 0, set->vertexCount);
        std::vector<u32> theirs(source.size());
        meshopt_optimizeVertexCache(theirs.data(), source.data(), source.size(), set->vertexCount);
        const auto before =
            meshopt_analyzeVertexCache(source.data(), source.size(), set->vertexCount, 16, 0, 0);
        const auto after =
            meshopt_analyzeVertexCache(ours.data(), ours.size(), set->vertexCount, 16, 0, 0);
        const auto reference =
            meshopt_analyzeVertexCache(theirs.data(), theirs.size(), set->vertexCount, 16, 0, 0);
        std::printf("grid %ux%u: ACMR %.3f -> %.3f (meshoptimizer %.3f), ATVR %.3f -> %.3f "
                    "(meshoptimizer %.3f)\n",
                    side, side, before.acmr, after.acmr, reference.acmr, before.atvr, after.atvr,
                    reference.atvr);
        EXPECT_LE(after.acmr, before.acmr);
        EXPECT_LT(after.atvr, 1.5f * reference.atvr);
    }
}

} // namespace
