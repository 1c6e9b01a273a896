/*
 * Checks the indexed triangle set itself: array sizes, the choice between 16-bit and 32-bit
 * indices, and the optimisation that renumbers vertices. Vertex data is normally allocated first
 * because the vertex count decides the index width; indices and subsets follow, and then the
 * optimiser runs. It has to keep each subset's triangles while it moves vertices and attributes,
 * so triangles are compared by position, not by number. Sets with bad indices or subsets have to
 * come back with their indices unchanged.
 */
#include "base/scene/IndexedTriangleSet.h"
#include "MeshFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace {

TEST(TriangleSetTest, AllocatesZeroedArraysOnce) {
    IndexedTriangleSet set;
    set.allocateVertexData(4, VertexFormatNormal | VertexFormatTexCoord2 | VertexFormatSkinning |
                                  VertexFormatTangents);
    // Four vertices take three floats each for position and normal, two for a texture set, and
    // four values each for weights and blend indices.
    EXPECT_EQ(set.positions.size(), 12u);
    EXPECT_EQ(set.normals.size(), 12u);
    EXPECT_TRUE(set.texCoords[0].empty());
    EXPECT_EQ(set.texCoords[2].size(), 8u);
    EXPECT_TRUE(set.colors.empty());
    EXPECT_EQ(set.blendWeights.size(), 16u);
    EXPECT_EQ(set.blendIndices.size(), 16u);
    EXPECT_TRUE(std::all_of(set.normals.begin(), set.normals.end(), [](f32 x) { return x == 0; }));
    // A second allocation is ignored as a whole: neither the new count nor the new format takes
    // effect.
    set.allocateVertexData(9, VertexFormatColor);
    EXPECT_EQ(set.vertexCount, 4u);
    EXPECT_TRUE(set.colors.empty());
    set.allocateIndices(6);
    set.allocateIndices(9);
    EXPECT_EQ(set.indexCount, 6u);
    EXPECT_EQ(set.indices16, std::vector<u16>(6, 0));
}

TEST(TriangleSetTest, IndexWidthFollowsTheVertexCount) {
    for (const u32 count : {65536u, 65537u}) {
        IndexedTriangleSet set;
        set.allocateVertexData(count, 0);
        set.allocateIndices(3);
        const bool wide = count > 65536;
        EXPECT_EQ(set.hasWideIndices(), wide);
        EXPECT_EQ(set.indices32.size(), wide ? 3u : 0u);
        EXPECT_EQ(set.indices16.size(), wide ? 0u : 3u);
        EXPECT_EQ(set.getIndexDataSize(), wide ? 12u : 6u);
        // For 65537 vertices this stores 65536, which 16 bits could not hold. Position 3 is past
        // the three indices and is refused.
        EXPECT_TRUE(set.setIndex(1, count - 1));
        EXPECT_EQ(set.getIndex(1), count - 1);
        EXPECT_FALSE(set.setIndex(3, 0));
    }
    IndexedTriangleSet early; // indices before vertices are sized for 16 bits
    early.allocateIndices(3);
    // With no vertices yet the set is narrow, so only a count above 65536 would change the width.
    EXPECT_TRUE(early.changesIndexWidth(70000));
    EXPECT_FALSE(early.changesIndexWidth(65536));
    early.allocateVertexData(70000, 0);
    EXPECT_EQ(early.indices16.size(), 3u);
    // Writes go to the array of the width in use, which is empty here.
    EXPECT_FALSE(early.setIndex(0, 7));
    EXPECT_TRUE(early.indices32.empty());
    EXPECT_FALSE(early.checkIndices()) << "the width no longer matches the vertex count";
    EXPECT_FALSE(early.optimizeIndices32());
}

// The triangles of a set as sets of corner positions, independent of numbering and order.
std::multiset<std::vector<f32>> trianglesByPosition(const IndexedTriangleSet& set, u32 first,
                                                    u32 count) {
    // A multiset keeps count of duplicate triangles. Corners stay in index order, so a triangle
    // whose corners were rotated or flipped counts as a different one.
    std::multiset<std::vector<f32>> triangles;
    for (u32 i = first; i < first + count; i += 3) {
        std::vector<f32> corners;
        for (u32 k = 0; k < 3; ++k) {
            const u32 v = set.getIndex(i + k);
            corners.insert(corners.end(), &set.positions[3 * v], &set.positions[3 * v + 3]);
        }
        triangles.insert(corners);
    }
    return triangles;
}

TEST(TriangleSetTest, OptimisationRenumbersInFirstUseOrderAndKeepsTheTriangles) {
    auto set = makeGridMesh(12, 9, VertexFormatNormal | VertexFormatTexCoord0);
    // Two subsets, the second over the upper half; vertices 0 and 1 get an extra colour.
    set->subsets = {{0, 0, 0, 300}, {0, 0, 300, set->indexCount - 300}};
    // Taken per subset, as triangles may be reordered within a subset but not moved to another.
    const auto before0 = trianglesByPosition(*set, 0, 300);
    const auto before1 = trianglesByPosition(*set, 300, set->indexCount - 300);
    ASSERT_TRUE(set->optimizeIndices16());
    EXPECT_TRUE(set->optimized);
    EXPECT_EQ(trianglesByPosition(*set, 0, 300), before0);
    EXPECT_EQ(trianglesByPosition(*set, 300, set->indexCount - 300), before1);
    EXPECT_EQ(set->getIndex(0), 0u);
    EXPECT_EQ(set->getIndex(1), 1u);
    EXPECT_EQ(set->getIndex(2), 2u);
    // next is the lowest number not yet used. After 0, 1, 2 it is 3, so the following index may be
    // at most 3; a 4 would skip a vertex.
    u32 next = 0;
    for (u32 i = 0; i < set->indexCount; ++i) {
        ASSERT_LE(set->getIndex(i), next);
        next = std::max(next, set->getIndex(i) + 1);
    }
    for (const TriangleSetSubset& subset : set->subsets) {
        u32 lo = ~0u, hi = 0;
        for (u32 i = subset.firstIndex; i < subset.firstIndex + subset.indexCount; ++i) {
            lo = std::min(lo, set->getIndex(i));
            hi = std::max(hi, set->getIndex(i));
        }
        EXPECT_EQ(subset.firstVertex, lo);
        EXPECT_EQ(subset.vertexRange, hi - lo + 1);
    }
    // Vertex attributes moved with their positions.
    for (u32 v = 0; v < set->vertexCount; ++v)
        EXPECT_EQ(set->texCoords[0][2 * v], set->positions[3 * v] / 12.0f);
    // Running the optimiser again has to leave the order as it is.
    const std::vector<u16> once = set->indices16;
    EXPECT_TRUE(set->optimizeIndices16());
    EXPECT_EQ(set->indices16, once);
}

TEST(TriangleSetTest, UnusedVerticesFollowTheUsedOnesAndEmptySubsetsGetNoRange) {
    IndexedTriangleSet set;
    set.allocateVertexData(6, 0);
    for (u32 v = 0; v < 6; ++v)
        set.positions[3 * v] = static_cast<f32>(v);
    set.allocateIndices(3);
    set.indices16 = {5, 3, 1};
    // The empty subset carries a meaningless range of 9 and 9, which has to become 0 and 0.
    set.subsets = {{0, 0, 0, 3}, {9, 9, 3, 0}};
    ASSERT_TRUE(set.optimizeIndices16());
    EXPECT_EQ(set.indices16, (std::vector<u16>{0, 1, 2}));
    // Old vertices 5, 3 and 1 take numbers 0, 1 and 2; the unused 0, 2 and 4 follow in their old
    // order.
    EXPECT_EQ(set.positions, (std::vector<f32>{5, 0, 0, 3, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 4, 0, 0}));
    EXPECT_EQ(set.subsets[1].firstVertex, 0u);
    EXPECT_EQ(set.subsets[1].vertexRange, 0u);
}

TEST(TriangleSetTest, OutOfRangeIndicesAndSubsetsAreRefusedUntouched) {
    const struct {
        const char* what;
        std::vector<u16> indices;
        TriangleSetSubset subset;
    } cases[] = {
        {"index past the vertices", {0, 1, 4}, {0, 3, 0, 3}},
        {"subset past the indices", {0, 1, 2}, {0, 3, 0, 6}},
        {"subset start past the end", {0, 1, 2}, {0, 3, 0xFFFFFFFFu, 3}},
    };
    // Valid vertices are 0 to 3. In the last case 0xFFFFFFFF + 3 wraps to 2 in 32 bits, so an end
    // test by plain addition would accept it.
    for (const auto& c : cases) {
        IndexedTriangleSet set;
        set.allocateVertexData(4, 0);
        set.allocateIndices(3);
        set.indices16 = c.indices;
        set.subsets = {c.subset};
        EXPECT_FALSE(set.checkIndices()) << c.what;
        EXPECT_FALSE(set.optimizeIndices16()) << c.what;
        EXPECT_FALSE(set.optimized);
        EXPECT_EQ(set.indices16, c.indices);
    }
    // A recorded range that misses the indices is put right before the optimiser sees it.
    IndexedTriangleSet set;
    set.allocateVertexData(4, 0);
    set.allocateIndices(3);
    set.indices16 = {3, 2, 1};
    // The range names vertex 0 alone, though the indices use 1 to 3.
    set.subsets = {{0, 1, 0, 3}};
    EXPECT_TRUE(set.optimizeIndices16());
    EXPECT_EQ(set.indices16, (std::vector<u16>{0, 1, 2}));
}

TEST(TriangleSetTest, WideSetsOptimiseLikeNarrowOnes) {
    auto narrow = makeGridMesh(20, 20);
    IndexedTriangleSet wide;
    // A count above 65536 forces the wide path; only the first 21 * 21 = 441 vertices hold the
    // grid.
    wide.allocateVertexData(70000, 0);
    std::copy(narrow->positions.begin(), narrow->positions.end(), wide.positions.begin());
    wide.allocateIndices(narrow->indexCount);
    for (u32 i = 0; i < narrow->indexCount; ++i)
        wide.setIndex(i, narrow->getIndex(i));
    wide.subsets = narrow->subsets;
    ASSERT_TRUE(narrow->optimizeIndices16());
    ASSERT_TRUE(wide.optimizeIndices32());
    for (u32 i = 0; i < narrow->indexCount; ++i)
        ASSERT_EQ(wide.getIndex(i), narrow->getIndex(i));
    // Used vertices come first in both sets, so the first 441 positions must agree whatever unused
    // ones follow.
    EXPECT_TRUE(std::equal(narrow->positions.begin(), narrow->positions.end(), wide.positions.begin()));
}

} // namespace
