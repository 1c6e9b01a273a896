/*
 * Checks the engine's vertex cache order against a slow reference, literalCacheOrder, and against
 * meshoptimizer. Most meshes must come out equal to the reference index for index, which also
 * requires ties to be broken alike. Where many triangles share one vertex the two orders may
 * differ, so the tests compare the set of triangles and the cache misses instead. Index values
 * must lie from firstVertex up to, but not including, firstVertex + vertexRange, because the
 * reference sizes its tables by vertexRange.
 */
#include "base/scene/VertexCacheOptimizer.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

// The optimiser exactly as described: every step rescans all triangles not yet written.
template <typename Index>
std::vector<Index> literalCacheOrder(const std::vector<Index>& source, u32 firstVertex,
                                     u32 vertexRange) {
    const u32 triangleCount = static_cast<u32>(source.size() / 3);
    // remaining counts corners, not triangles: a triangle 0, 0, 0 adds three to vertex 0, and
    // writing it takes three off again.
    std::vector<u32> position(vertexRange, NotInVertexCache), remaining(vertexRange, 0);
    std::vector<f32> score(vertexRange);
    // output[t] is the step at which triangle t is written; NotInVertexCache doubles as the mark
    // for one still waiting.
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
            // The strict comparison keeps the earliest listed triangle on a tie. The first
            // condition accepts the first waiting triangle whatever its sum, so the starting value
            // of bestSum decides nothing.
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
        // The corners leave their old places before they go to the front; otherwise a vertex
        // already cached would be listed twice and push others out too soon.
        std::erase_if(cache, [&](u32 v) { return std::count(corners, corners + 3, v) != 0; });
        cache.insert(cache.begin(), corners, corners + 3);
        // Taken before the trim, since the vertices pushed out in this step, at most three, need a
        // new score as well.
        std::vector<u32> touched(cache.begin(), cache.end());
        for (size_t i = VertexCacheSize; i < cache.size(); ++i)
            position[cache[i]] = NotInVertexCache;
        if (cache.size() > VertexCacheSize) cache.resize(VertexCacheSize);
        for (u32 i = 0; i < cache.size(); ++i)
            position[cache[i]] = i;
        // Scores wait until positions and remaining counts are both settled. A vertex outside
        // touched had neither changed, so its old score still holds.
        for (const u32 v : touched)
            score[v] = vertexCacheScore(position[v], remaining[v]);
    }
    std::vector<Index> destination(source.size());
    // output maps source places to destination places: if output[5] is 0, indices 15 to 17 are
    // copied to places 0 to 2 with their corner order kept.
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

// The optimiser takes a count of triangles, not of indices, and writes to a separate buffer of the
// same size as the source.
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

// With no triangles left the score is -1. Otherwise it is 2 / sqrt(remaining), so 1 for four, plus
// a cache part: 0.75 at position 2, 1 at position 3, and (1/61)^1.5 at position 63.
TEST(VertexCacheOptimizerTest, ScoresOfThePart) {
    EXPECT_EQ(vertexCacheScore(5, 0), -1.0f);
    EXPECT_EQ(vertexCacheScore(NotInVertexCache, 4), 1.0f);
    EXPECT_EQ(vertexCacheScore(2, 1), 2.75f);
    EXPECT_EQ(vertexCacheScore(3, 1), 3.0f);
    EXPECT_FLOAT_EQ(vertexCacheScore(63, 1), 2.0f + std::pow(1.0f / 61.0f, 1.5f));
    EXPECT_FLOAT_EQ(vertexCacheScore(NotInVertexCache, 2), 2.0f / std::sqrt(2.0f));
}

TEST(VertexCacheOptimizerTest, SmallCasesOfThePart) {
    // The indices start at 7, so the result must hold the original values and not ones counted
    // from zero.
    EXPECT_EQ(optimized16({7, 8, 9}, 7, 3), (std::vector<u16>{7, 8, 9}));
    // Two triangles sharing an edge tie at the start: the first listed comes first.
    EXPECT_EQ(optimized16({0, 1, 2, 2, 1, 3}, 0, 4), (std::vector<u16>{0, 1, 2, 2, 1, 3}));
    // The same two triangles listed the other way round: both score about 4.83, so the list order
    // must decide, not the index values.
    EXPECT_EQ(optimized16({2, 1, 3, 0, 1, 2}, 0, 4), (std::vector<u16>{2, 1, 3, 0, 1, 2}));
    // With no triangles the source may be null; there is nothing to compare, the call only has to
    // return.
    std::vector<u16> nothing;
    optimizeVertexCache16(nullptr, nothing.data(), 0, 0, 0);
}

TEST(VertexCacheOptimizerTest, EqualsTheLiteralOrderOnRandomMeshesInBothWidths) {
    // The reference rescans all triangles at each step, about 16 million visits for 4000
    // triangles, which bounds the sizes used here.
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
        // An offset of 70000 is beyond 16 bits, so this case exists only for 32-bit indices.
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
        // 7 and 300 share no factor, so each t comes up once; i = 43 gives t = 1 and triangle 0,
        // 2, 3. The last one, t = 299, wraps to 0, 300, 1 and closes the fan.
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
        // The cache modelled here has 16 entries; the two zeros switch off meshoptimizer's warp
        // and primitive group limits.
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
        // The engine's order needn't match the reference, only stay near it: a reference ATVR of
        // 1.1 would allow anything below 1.65.
        EXPECT_LT(after.atvr, 1.5f * reference.atvr);
    }
}

// Index patterns of hostile scene files, small: a fan around one vertex, a grid in which
// every other triangle has a corner on one shared vertex, the same degenerate triangle
// throughout. Around the shared vertex every step has all its triangles to rescore, which
// the order stops doing early on; it still holds each source triangle once with its
// corners, and it misses the cache no more than the literal order does.
TEST(VertexCacheOptimizerTest, VerticesSharedByMostTrianglesKeepTheCacheQuality) {
    const u32 count = 6000;
    std::vector<u32> fan;
    for (u32 i = 0; i < count; ++i)
        fan.insert(fan.end(), {0, 1 + (i * 7) % count, 1 + (i * 7 + 1) % count});
    auto grid = makeGridMesh(55, 55); // 6050 triangles, listed in a scrambled order
    const std::vector<u32> gridIndices = indicesOf<u32>(*grid);
    std::vector<u32> shared;
    // 7919 and 6050 share no factor, so each grid triangle is taken once; t = 1 takes triangle
    // 1869.
    for (size_t t = 0; t < gridIndices.size() / 3; ++t)
        shared.insert(shared.end(), &gridIndices[3 * (t * 7919 % 6050)], &gridIndices[3 * (t * 7919 % 6050) + 3]);
    // Six indices are two triangles, so every other one gets its first corner replaced by an index
    // just past the grid's own vertices, hence the range of vertexCount + 1 below.
    for (size_t i = 0; i < shared.size(); i += 6)
        shared[i] = grid->vertexCount;
    const struct {
        const char* name;
        std::vector<u32> source;
        u32 vertexRange;
    } cases[] = {{"fan", fan, count + 1},
                 {"shared", shared, grid->vertexCount + 1},
                 {"degenerate", std::vector<u32>(3 * count, 0), 1}};
    for (const auto& c : cases) {
        const std::vector<u32> ours = optimized32(c.source, 0, c.vertexRange);
        // A multiset ignores the order of the triangles but still counts repeats, which the
        // degenerate case needs, and the arrays keep the corner order.
        const auto triangles = [](const std::vector<u32>& list) {
            std::multiset<std::array<u32, 3>> set;
            for (size_t i = 0; i < list.size(); i += 3)
                set.insert({list[i], list[i + 1], list[i + 2]});
            return set;
        };
        EXPECT_EQ(triangles(ours), triangles(c.source)) << c.name;
        const std::vector<u32> literal = literalCacheOrder(c.source, 0, c.vertexRange);
        std::vector<u32> theirs(c.source.size());
        meshopt_optimizeVertexCache(theirs.data(), c.source.data(), c.source.size(), c.vertexRange);
        const auto acmr = [&c](const std::vector<u32>& order) {
            return meshopt_analyzeVertexCache(order.data(), order.size(), c.vertexRange, 16, 0, 0).acmr;
        };
        std::printf("%s: ACMR %.3f (literal order %.3f, meshoptimizer %.3f)\n", c.name, acmr(ours),
                    acmr(literal), acmr(theirs));
        // The absolute margin matters when misses are rare: one miss in 6000 triangles is an ACMR
        // of about 0.00017, where five percent would allow next to nothing.
        EXPECT_LE(acmr(ours), 1.05f * acmr(literal) + 0.001f) << c.name;
    }
}

} // namespace
