/*
 * Checks the shared part of a fractured mesh: its chunk tree, the values derived for each chunk,
 * the search for touching chunks, and the buffers streamed for drawing. Tests build chunks by hand
 * or through BoxFracture, put them with a triangle set into a DestructionGeometryShared and read
 * back what it worked out. Chunk 0 is the whole and the chunks below it are the pieces, so piece
 * numbers begin at 1. A tree or mesh that cannot be used shows through isUsable and an error in
 * the log. Buffers are read only after streamIn.
 */
#include "support/DestructionFixtures.h"

#include "base/3d/VertexDeclarationDesc.h"
#include "base/physics/ConvexDistance.h"
#include "base/physics/SimplexSolver.h"
#include "base/render/CameraState.h"
#include "base/render/RenderContext.h"
#include "base/render/RenderState.h"
#include "base/util/MatrixMath.h"
#include "support/ExternalTool.h"
#include "support/RecordingIndexBuffer.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingVertexBuffer.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <utility>

namespace {

using Chunks = std::vector<std::unique_ptr<DestructionChunk>>;

// Four corners of a tetrahedron, for tests in which the shape of the hull does not matter.
const std::vector<f32> unitHull = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};

// A hierarchy from child lists: chunk i has children first[i] .. first[i] + count[i] - 1.
std::unique_ptr<DestructionGeometryShared> makeHierarchy(
    const std::vector<std::pair<i32, u32>>& children, u32 startLevel) {
    Chunks chunks;
    // All chunks name the same triangle, as only the tree matters here. A first child of -1 with a
    // count of 0 makes a leaf.
    for (const auto& [first, count] : children)
        chunks.push_back(makeChunk({0, 1, 2}, unitHull, first, count));
    auto set = std::make_unique<IndexedTriangleSet>();
    // The indices 0, 1 and 2 need three vertices; with fewer, the mesh would be refused for its
    // indices, whatever its tree.
    set->allocateVertexData(3, 0);
    return std::make_unique<DestructionGeometryShared>(std::move(set), startLevel, 0,
                                                       std::move(chunks), nullptr);
}

Matrix4 identity() {
    Matrix4 m;
    setIdentityMatrix4x4(m);
    return m;
}

// A start level below the deepest one is raised to it: a lone chunk has a single level, so 3
// becomes 0.
TEST(DestructionGeometrySharedTest, LevelsAndStartLevels) {
    const auto alone = makeHierarchy({{-1, 0}}, 3);
    EXPECT_EQ(alone->getLevelCount(), 1u);
    EXPECT_EQ(alone->getStartLevel(), 0u);
    EXPECT_EQ(alone->getStartLevelChunks(), std::vector<u32>{0});

    // 0 -> 1, 2; 1 -> 3, 4; 2 -> 5: three levels, start level 5 becomes 2.
    const auto deep = makeHierarchy({{1, 2}, {3, 2}, {5, 1}, {-1, 0}, {-1, 0}, {-1, 0}}, 5);
    EXPECT_EQ(deep->getLevelCount(), 3u);
    EXPECT_EQ(deep->getStartLevel(), 2u);
    EXPECT_EQ(deep->getStartLevelChunks(), (std::vector<u32>{3, 4, 5}));
    std::vector<u32> levelOne;
    // Level 1 holds just the children of chunk 0, whatever the start level is.
    deep->collectChunksAtLevel(1, 0, levelOne, 0);
    EXPECT_EQ(levelOne, (std::vector<u32>{1, 2}));
}

TEST(DestructionGeometrySharedTest, MeshIdsAreNeverReused) {
    u32 first;
    {
        // The first geometry dies with this block, before the next one is built, so an id made
        // from the address could come up twice.
        const auto gone = makeHierarchy({{-1, 0}}, 0);
        first = gone->getMeshId();
    }
    const auto next = makeHierarchy({{-1, 0}}, 0); // may well take the freed address
    EXPECT_NE(next->getMeshId(), first);
    EXPECT_NE(next->getMeshId(), 0u);
}

// A usable tree reaches no chunk twice and keeps all children within the list; otherwise a walk
// from chunk 0 could go round for ever or leave the list. A refused tree reports one level and no
// start-level chunks.
TEST(DestructionGeometrySharedTest, BadHierarchiesAreRefused) {
    const std::vector<std::vector<std::pair<i32, u32>>> cases = {
        {{1, 2}, {-1, 0}},          // children past the list
        {{1, 1}, {0, 1}},           // back to chunk 0
        {{1, 1}, {1, 1}},           // a chunk its own child
        {{1, 2}, {2, 1}, {-1, 0}},  // chunk 2 reached twice
        {{-5, 1}, {-1, 0}},         // negative first child
    };
    for (const auto& children : cases) {
        // Made before the geometry, so that it is in place when the constructor logs.
        RecordingLogSink log;
        const auto shared = makeHierarchy(children, 1);
        EXPECT_FALSE(shared->isUsable());
        EXPECT_EQ(shared->getLevelCount(), 1u);
        EXPECT_TRUE(shared->getStartLevelChunks().empty());
        // Searching backwards from position 0 can match only at the very start of the text.
        EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u) << log.joined();
    }
}

// Shrinking moves the hull points towards the centroid by one distance for the whole chunk: 0.01,
// or just under the distance of the nearest point where that is smaller, so that no point passes
// the centroid.
TEST(DestructionGeometrySharedTest, ChunkValues) {
    // Hull points 0.004 and 0.5 from the centroid; a point on the centroid; no hull at all.
    const auto near = makeChunk({5, 3, 9}, {0.004f, 0, 0, -0.004f, 0, 0, 0, 2, 0, 0, -2, 0});
    // The nearest point is 0.004 away, less 0.000001; that point therefore ends 0.000001 from the
    // centroid.
    EXPECT_FLOAT_EQ(near->getShrinkDistance(), 0.003999f);
    EXPECT_EQ(near->getFirstVertex(), 3u);
    // The range runs from the smallest index to the largest, 3 to 9, and so counts 7 vertices
    // although only three are named.
    EXPECT_EQ(near->getVertexCount(), 7u);
    EXPECT_NEAR(near->getShrunkHullPoints()[0], 0.000001f, 1e-7f);
    const auto far = makeChunk({0, 1, 2}, {0.5f, 0, 0, -0.5f, 0, 0});
    EXPECT_EQ(far->getShrinkDistance(), 0.01f);
    EXPECT_NEAR(far->getShrunkHullPoints()[0], 0.49f, 1e-6f);
    EXPECT_EQ(far->getBoundsMin().x, -0.5f);
    EXPECT_EQ(far->getBoundsMax().x, 0.5f);
    const auto centred = makeChunk({0, 1, 2}, {0, 0, 0, 1, 0, 0, -1, 0, 0});
    EXPECT_EQ(centred->getShrinkDistance(), 0.0f);
    // A point on the centroid has no way to go, so the whole chunk keeps its hull as it is.
    for (u32 i = 0; i < 9; ++i) EXPECT_EQ(centred->getShrunkHullPoints()[i], centred->getHullPoints()[i]);
    const auto hullless = makeChunk({}, {});
    EXPECT_EQ(hullless->getShrinkDistance(), 0.0f);
    EXPECT_EQ(hullless->getCentroid().x, 0.0f);
    EXPECT_EQ(hullless->getVertexCount(), 0u);
}

TEST(DestructionGeometrySharedTest, TouchingPairsInListOrder) {
    // Four unit boxes in a square: every two touch (the diagonal ones along an edge).
    BoxFracture square({{{0, 0, 0}, {0.5f, 0.5f, 0.5f}}, {{1, 0, 0}, {0.5f, 0.5f, 0.5f}},
                        {{0, 0, 1}, {0.5f, 0.5f, 0.5f}}, {{1, 0, 1}, {0.5f, 0.5f, 0.5f}}});
    const std::unique_ptr<DestructionGeometryShared> shared(square.build());
    std::vector<ChunkPair> pairs;
    // Each pair is reported once, with the chunk that comes earlier in the list first.
    shared->findTouchingPairs(identity(), {1, 2, 3, 4}, pairs);
    const std::vector<std::pair<u32, u32>> expected = {{1, 2}, {1, 3}, {1, 4},
                                                       {2, 3}, {2, 4}, {3, 4}};
    ASSERT_EQ(pairs.size(), expected.size());
    for (u32 i = 0; i < pairs.size(); ++i)
        EXPECT_EQ(std::make_pair(pairs[i].chunkA, pairs[i].chunkB), expected[i]);
    // Near the shared face: the hulls are shrunk towards their centroids by 0.01 and rounded
    // out again by as much, which widens a box's faces by up to 0.01 (1 - 1/sqrt(3)).
    EXPECT_NEAR(pairs[0].contact.x, 0.5f, 0.005f);

    // Boxes 0.013 apart still count as touching by that widening; 0.014 do not.
    for (const auto& [gap, touching] : {std::pair{0.0f, true}, std::pair{0.013f, true},
                                        std::pair{0.014f, false}}) {
        BoxFracture row(boxRow(2, gap));
        const std::unique_ptr<DestructionGeometryShared> apart(row.build());
        Vector3 point;
        // A box face widens by about 0.00423, two facing ones by 0.00845. With the 0.005 passed
        // here the reach is about 0.01345, which lies between the last two gaps.
        EXPECT_EQ(apart->findChunkContact(identity(), 1, 2, point, 0.005f), touching) << gap;
    }
}

// Measures the full hulls, not the shrunk ones, and so gives the real gap between two cells. Both
// placements are the identity because the hull points share one frame.
f32 hullDistance(const DestructionChunk& a, const DestructionChunk& b) {
    ConvexDistanceInput input;
    input.transformA = input.transformB = identity();
    input.vertexCountA = a.getHullPointCount();
    input.verticesA = a.getHullPoints();
    input.vertexCountB = b.getHullPointCount();
    input.verticesB = b.getHullPoints();
    SimplexSolver solver;
    Vector3 direction, point;
    f32 distance;
    computeConvexDistance(solver, input, direction, distance, point);
    return distance;
}

// A box cut into Voronoi cells by SciPy (Qhull): the cells sharing a face of non-zero area
// are exactly the pairs findTouchingPairs reports.
TEST(DestructionGeometrySharedTest, TouchingPairsMatchVoronoiNeighbours) {
    for (const unsigned seed : {3u, 11u}) {
        const CommandResult oracle = runCommand("/usr/bin/python3 " SAMPLE_DIR
                                                "/../scripts/voronoi_fracture.py " +
                                                std::to_string(seed) + " 16 2 1.5 0.4");
        ASSERT_EQ(oracle.exitCode, 0);
        std::istringstream lines(oracle.text());
        Chunks chunks;
        // Holds place 0 so that the cells land at 1 and up. It is replaced below, once the cells
        // are in, by a chunk that has them as children.
        chunks.push_back(makeChunk({0, 1, 2}, unitHull, 1, 0));
        std::set<std::pair<u32, u32>> expected;
        std::string word;
        // An entry is either the word pair with two cell numbers, or another word with a point
        // count and that many x, y, z triples.
        while (lines >> word) {
            if (word == "pair") {
                u32 i, j;
                lines >> i >> j;
                // Cells count from 0, but chunk 0 is the whole, so cell i is chunk i + 1.
                expected.insert({i + 1, j + 1});
                continue;
            }
            u32 count;
            lines >> count;
            std::vector<f32> hull(3 * count);
            for (f32& value : hull) lines >> value;
            chunks.push_back(makeChunk({0, 1, 2}, hull));
        }
        // Sixteen cells and the whole: output that is short or misread stops the test here.
        ASSERT_EQ(chunks.size(), 17u);
        chunks[0] = makeChunk({0, 1, 2}, unitHull, 1, 16);
        auto set = std::make_unique<IndexedTriangleSet>();
        set->allocateVertexData(3, 0);
        DestructionGeometryShared shared(std::move(set), 1, 0, std::move(chunks), nullptr);
        std::vector<ChunkPair> pairs;
        shared.findTouchingPairs(identity(), shared.getStartLevelChunks(), pairs);
        std::set<std::pair<u32, u32>> found;
        // The lookups below match only if both sets hold a pair the same way round, smaller number
        // first.
        for (const ChunkPair& pair : pairs) found.insert({pair.chunkA, pair.chunkB});
        // Every pair of face neighbours is found. Cells that are not neighbours may still be
        // paired only when they lie closer than the widening of the rounded shrunk hulls.
        for (const auto& pair : expected) EXPECT_TRUE(found.count(pair)) << pair.first << " " << pair.second;
        for (const auto& [a, b] : found) {
            if (expected.count({a, b})) continue;
            // A shrunk and rounded hull reaches less than 0.01 beyond the real one, two of them
            // less than 0.02; the limit lies 0.005 above that.
            EXPECT_LT(hullDistance(shared.getChunk(a), shared.getChunk(b)), 0.025f) << a << " " << b;
        }
        // Makes sure that the comparison had neighbours to compare and did not pass on an empty
        // set.
        EXPECT_GT(expected.size(), 20u);
    }
}

// An offset is the sum of the sizes of the elements before it in the same stream. In the second
// case the position takes 12 bytes, the normal 8 and the texture coordinate 4, so the tangent
// starts at 24. A missing element gives -1.
TEST(DestructionGeometrySharedTest, VertexElementOffsets) {
    struct Case {
        std::vector<std::pair<VertexElementSlot, VertexElementType>> elements;
        u32 secondStreamSlot; // a slot moved to stream 1, or VertexSlotCount for none
        i32 position, normal, tangent;
    } const cases[] = {
        {{{VertexSlotPosition, VertexElementFloat3}}, VertexSlotCount, 0, -1, -1},
        {{{VertexSlotPosition, VertexElementFloat3}, {VertexSlotNormal, VertexElementShort4N},
          {VertexSlotTexCoord0, VertexElementShort2N}, {VertexSlotTangent, VertexElementShort4N}},
         VertexSlotCount, 0, 12, 24},
        {{{VertexSlotPosition, VertexElementFloat3}, {VertexSlotBlendWeights, VertexElementUByte4N},
          {VertexSlotNormal, VertexElementShort4N}, {VertexSlotColor, VertexElementColor},
          {VertexSlotBlendIndices, VertexElementUByte4}, {VertexSlotTexCoord0, VertexElementFloat2},
          {VertexSlotTangent, VertexElementFloat4}},
         VertexSlotCount, 0, 16, 40},
        {{{VertexSlotPosition, VertexElementFloat3}, {VertexSlotNormal, VertexElementFloat3},
          {VertexSlotTangent, VertexElementFloat4}},
         VertexSlotNormal, 0, 0, 12},
        {{{VertexSlotNormal, VertexElementShort4}}, VertexSlotCount, -1, 0, -1},
    };
    for (const Case& test : cases) {
        VertexDeclarationDesc desc;
        for (const auto& [slot, type] : test.elements) desc.elements[slot].type = type;
        // The moved normal starts its own stream at 0 and no longer takes room in stream 0, so the
        // tangent follows the position directly at 12.
        if (test.secondStreamSlot != VertexSlotCount) {
            desc.streamCount = 2;
            desc.elements[test.secondStreamSlot].stream = 1;
        }
        i32 position, normal, tangent;
        computeVertexElementOffsets(desc, position, normal, tangent);
        EXPECT_EQ(position, test.position);
        EXPECT_EQ(normal, test.normal);
        EXPECT_EQ(tangent, test.tangent);
    }
}

// The order of the members matters: the render state points to the device and the camera is built
// on the render state, so each must exist before the next and outlive it.
struct DrawContext {
    RecordingRenderDevice device;
    RenderState renderState{&device, nullptr};
    CameraState camera{renderState};
};

TEST(DestructionGeometrySharedTest, StreamedBuffersStartAtChunkZerosFirstVertex) {
    // Four unused vertices come first, so chunk 0 starts at vertex 4.
    DrawContext context;
    BoxFracture fracture(boxRow(2), 0, 4);
    const std::unique_ptr<DestructionGeometryShared> shared(fracture.build());
    EXPECT_EQ(shared->getTriangleSet().indexCount, 2u * 72u); // chunk 0 and both pieces
    // The bias takes off chunk 0's first vertex, also for the pieces, so set index 4 becomes
    // buffer index 0.
    EXPECT_EQ(shared->getChunk(1).getIndexBias(), -4);
    EXPECT_EQ(shared->getChunk(2).getIndexBias(), -4);
    shared->streamIn(&context.device, nullptr, nullptr);
    ASSERT_EQ(shared->getVertexSize(), 12u);
    auto& intact = *static_cast<RecordingVertexBuffer*>(shared->getIntactVertexBuffer());
    auto& indices = *static_cast<RecordingIndexBuffer*>(shared->getIntactIndexBuffer());
    // Sixteen vertices of 12 bytes: the two boxes without the four unused ones.
    EXPECT_EQ(intact.getSize(), 16u * 12u);
    EXPECT_EQ(intact.storage.usage, 0x15u);
    f32 first[3];
    std::memcpy(first, intact.storage.bytes.data(), sizeof first);
    EXPECT_EQ(first[0], -0.5f); // the first box's first corner, not an unused vertex
    std::vector<u16> written(72);
    std::memcpy(written.data(), indices.storage.bytes.data(), 144);
    // Vertices 4 to 19 of the set become 0 to 15 in the buffer.
    EXPECT_EQ(*std::max_element(written.begin(), written.end()), 15u);
    EXPECT_EQ(written[0], 0u);
    EXPECT_EQ(static_cast<RecordingVertexBuffer*>(shared->getPieceVertexBuffer())->getSize(),
              16u * 12u);

    RenderContext view(context.camera);
    shared->drawIntact(view);
    ASSERT_EQ(context.device.draws.size(), 1u);
    EXPECT_EQ(context.device.draws[0].count, 72u);
    EXPECT_EQ(context.device.draws[0].state.indexBuffer, &indices);
    EXPECT_EQ(context.renderState.statistics[StatRenderedVertexBuffers], 1u);
    EXPECT_EQ(context.renderState.statistics[StatRenderedTriangles], 24u);
    // Counts the vertices drawn, one per index, and not the 16 different ones in the buffer.
    EXPECT_EQ(context.renderState.statistics[StatRenderedVertices], 72u);
}

TEST(DestructionGeometrySharedTest, MeshesThatWouldWrapIndicesAreRefused) {
    RecordingLogSink log;
    // Indices naming missing vertices.
    Chunks chunks;
    // Index 7 lies outside the three vertices allocated below.
    chunks.push_back(makeChunk({0, 1, 7}, unitHull));
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData(3, 0);
    DestructionGeometryShared outside(std::move(set), 0, 0, std::move(chunks), nullptr);
    EXPECT_FALSE(outside.isUsable());

    // Start-level pieces that together span more than 65536 vertices.
    Chunks wide;
    // Each piece spans vertices 0 to 65535, which alone still fits 16-bit indices. The spans are
    // added up although the pieces share the same vertices, giving 131072. All indices do exist in
    // the set, so only the sum can be the reason for the refusal.
    wide.push_back(makeChunk({0, 65535}, unitHull, 1, 2));
    wide.push_back(makeChunk({0, 65535}, unitHull));
    wide.push_back(makeChunk({0, 65535}, unitHull));
    auto big = std::make_unique<IndexedTriangleSet>();
    big->allocateVertexData(65536, 0);
    DestructionGeometryShared tooMany(std::move(big), 1, 0, std::move(wide), nullptr);
    EXPECT_FALSE(tooMany.isUsable());
    // The log covers both meshes, so this shows at least one error, not one for each.
    EXPECT_NE(log.joined().find("Error: "), std::string::npos);
}

} // namespace
