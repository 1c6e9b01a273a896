/*
 * Exercises a mesh geometry against a device that records what is created and drawn, so uploaded
 * bytes and draw arguments can be read back. The fixture sets that device as stream target first,
 * and a geometry built without a queue then streams in during construction. One test passes a
 * queue and calls streamIn itself. The others check vertex layout, index width, subset ranges,
 * bounding spheres and meshes that are refused or reduced, with messages read from the recorded
 * log.
 */
#include "base/core/StreamQueue.h"
#include "base/geometry/BoundingSphere.h"
#include "base/geometry/SmallestEnclosingSphere.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "MeshFixtures.h"
#include "support/RecordingIndexBuffer.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

class IndexedTriangleSetGeometryTest : public ::testing::Test {
protected:
    // Has to run before a geometry is built, since without a queue the constructor creates its
    // buffers on these targets.
    void SetUp() override { setStreamTargets({&context.device, nullptr, nullptr}); }
    // The device dies with the fixture, so the targets must not keep its address after the test.
    void TearDown() override { setStreamTargets({}); }

    // A geometry streamed in at once (no queue) over set.
    std::unique_ptr<IndexedTriangleSetGeometry>
    make(std::unique_ptr<IndexedTriangleSet> set, u32 buildFlags = 0, f32 radius = 1.0f) {
        // The set's ownership passes to the geometry through release(). A radius above zero is
        // taken as given, while 0 asks for a computed sphere.
        return std::make_unique<IndexedTriangleSetGeometry>(nullptr, "mesh", set.release(),
                                                            buildFlags, Vector3{}, radius);
    }
    static const RecordingVertexBuffer& vertexBufferOf(IndexedTriangleSetGeometry& geometry) {
        // The cast is unchecked and the result dereferenced, so this fits only a geometry that has
        // streamed in on the recording device.
        return *static_cast<RecordingVertexBuffer*>(geometry.getVertexBuffer({}));
    }

    DrawContext context;
    RecordingLogSink log;
};

TEST_F(IndexedTriangleSetGeometryTest, StreamsInOnceFromTheQueue) {
    StreamQueue queue;
    const u32 before = context.device.liveObjects; // the render state's own programs
    IndexedTriangleSetGeometry geometry(&queue, "queued", makeGridMesh(2, 2).release(), 0,
                                        Vector3{}, 1.0f);
    // With a queue, construction only files one item: no buffer exists until streamIn is called.
    EXPECT_EQ(queue.getNumItems(), 1u);
    EXPECT_EQ(geometry.getVertexBuffer({}), nullptr);
    EXPECT_FALSE(geometry.isRegistered());
    EXPECT_EQ(geometry.getFlags(), u32{GeometryIndexedTriangleSet});
    ASSERT_TRUE(geometry.streamIn(&context.device, nullptr, nullptr));
    const u32 objects = context.device.liveObjects;
    // The three new objects match the vertex buffer, index buffer and vertex declaration that the
    // other tests read back. A second streamIn succeeds without creating more.
    EXPECT_EQ(objects, before + 3u);
    EXPECT_TRUE(geometry.streamIn(&context.device, nullptr, nullptr));
    EXPECT_EQ(context.device.liveObjects, objects);
    EXPECT_TRUE(geometry.isStreamed());
}

TEST_F(IndexedTriangleSetGeometryTest, WithoutAQueueBuffersAreMadeAtOnce) {
    // A 3 by 1 grid has 4 * 2 = 8 vertices and 6 triangles, hence 18 two-byte indices. Each vertex
    // takes 12 bytes of position and 8 of packed normal.
    auto geometry = make(makeGridMesh(3, 1, VertexFormatNormal));
    ASSERT_NE(geometry->getVertexBuffer({}), nullptr);
    const auto& declaration =
        *static_cast<RecordingVertexDeclaration*>(geometry->getVertexDeclaration());
    EXPECT_EQ(declaration.getVertexSizeInBytes(0), 20u);
    EXPECT_EQ(vertexBufferOf(*geometry).getSize(), 20u * 8);
    EXPECT_EQ(vertexBufferOf(*geometry).storage.usage, 21u);
    const auto& indexBuffer = *static_cast<RecordingIndexBuffer*>(geometry->getIndexBuffer());
    EXPECT_EQ(indexBuffer.indexFormat, 0u);
    EXPECT_EQ(indexBuffer.getSize(), 2u * 18);
    EXPECT_EQ(std::memcmp(indexBuffer.storage.bytes.data(),
                          geometry->getTriangleSet().indices16.data(), 36),
              0);
}

TEST_F(IndexedTriangleSetGeometryTest, WideMeshesUploadFourBytesPerIndex) {
    // 65536 vertices still end at index 65535, the largest 16-bit value; one more vertex needs
    // four bytes per index.
    for (const u32 count : {65536u, 65537u, 70000u}) {
        auto set = std::make_unique<IndexedTriangleSet>();
        set->allocateVertexData(count, 0);
        set->allocateIndices(6);
        for (u32 i = 0; i < 6; ++i)
            set->setIndex(i, count - 1 - i);
        // The subset records a vertex range of 0. Its indices run from count - 1 down to count -
        // 6, so the geometry has to correct the range to 6.
        set->subsets.push_back({0, 0, 0, 6});
        auto geometry = make(std::move(set));
        const auto& indexBuffer = *static_cast<RecordingIndexBuffer*>(geometry->getIndexBuffer());
        const bool wide = count > 65536;
        EXPECT_EQ(indexBuffer.indexFormat, wide ? 1u : 0u) << count;
        EXPECT_EQ(indexBuffer.getSize(), wide ? 24u : 12u) << count;
        EXPECT_EQ(geometry->getTriangleSet().subsets[0].vertexRange, 6u);
    }
}

TEST_F(IndexedTriangleSetGeometryTest, DrawsEachSubsetWithItsRange) {
    auto set = makeGridMesh(4, 2);
    // A 4 by 2 grid has 16 triangles and 48 indices, split here into two halves of 24 with their
    // vertex ranges left at 0 for the geometry to fill in.
    set->subsets = {{0, 0, 0, 24}, {0, 0, 24, 24}};
    auto geometry = make(std::move(set));
    // The argument caps the result: min(2, 4) = 2 and min(2, 1) = 1.
    EXPECT_EQ(geometry->getNumSubsets(4), 2u);
    EXPECT_EQ(geometry->getNumSubsets(1), 1u);
    EXPECT_EQ(geometry->getSubsetMaterialIndex(1), 1u);
    for (u32 subset = 0; subset < 3; ++subset) {
        geometry->drawSubset(context.args(subset));
        // Clearing the declaration between draws makes the second draw show a binding of its own.
        context.device.unsetVertexDeclaration();
    }
    ASSERT_EQ(context.device.draws.size(), 2u);
    const TriangleSetSubset& second = geometry->getTriangleSet().subsets[1];
    const RecordedDraw& draw = context.device.draws[1];
    EXPECT_EQ(draw.count, 24u);
    EXPECT_EQ(draw.start, 24u);
    EXPECT_EQ(draw.minVertex, second.firstVertex);
    EXPECT_EQ(draw.vertexCount, second.vertexRange);
    EXPECT_EQ(draw.state.indexBuffer, geometry->getIndexBuffer());
    EXPECT_EQ(draw.state.declaration, geometry->getVertexDeclaration());
    EXPECT_EQ(context.renderState.statistics[StatRenderedVertexBuffers], 2u);
    // 48 / 3 = 16 triangles. The vertex statistic counts the 48 indices drawn, not the 15 vertices
    // of the grid.
    EXPECT_EQ(context.renderState.statistics[StatRenderedTriangles], 16u);
    EXPECT_EQ(context.renderState.statistics[StatRenderedVertices], 48u);
    EXPECT_TRUE(context.device.violations.empty());
}

TEST_F(IndexedTriangleSetGeometryTest, BoundingSphereGivenOrComputed) {
    auto computed = make(makeGridMesh(4, 3), 0, 0.0f);
    const auto& set = computed->getTriangleSet();
    const std::unique_ptr<BoundingSphere> reference(
        computeBoundingSphere(set.positions.data(), set.vertexCount, 0));
    EXPECT_EQ(computed->getBoundingVolume()->centre.x, reference->centre.x);
    EXPECT_EQ(computed->getBoundingVolume()->centre.z, reference->centre.z);
    EXPECT_EQ(computed->getBoundingVolume()->radius, reference->radius);
    // The grid spans 4 by 3 units, so its diagonal is 5 and the sphere's radius is half of that.
    EXPECT_FLOAT_EQ(reference->radius, 2.5f);

    auto given = std::make_unique<IndexedTriangleSetGeometry>(
        nullptr, "given", makeGridMesh(4, 3).release(), 0, Vector3{7, 8, 9}, 0.001f);
    EXPECT_EQ(given->getBoundingVolume()->radius, 0.001f);
    EXPECT_EQ(given->getBoundingVolume()->centre.y, 8.0f);
}

TEST_F(IndexedTriangleSetGeometryTest, AttributeFlagsFromColoursAndWeights) {
    const struct {
        u32 mask;
        u32 flags;
    } cases[] = {{0, 0}, {VertexFormatColor, 1}, {VertexFormatSkinning, 2}, {96, 3}};
    for (const auto& c : cases)
        EXPECT_EQ(make(makeGridMesh(1, 1, c.mask))->getAttributeFlags(), c.flags) << c.mask;
}

TEST_F(IndexedTriangleSetGeometryTest, ZeroTrianglesAreReportedAndDrawNothing) {
    auto set = std::make_unique<IndexedTriangleSet>();
    set->allocateVertexData(3, 0);
    // An empty subset over vertices without indices: the mesh is reported but not refused, so its
    // draw still reaches the device with a count of 0.
    set->subsets.push_back({});
    auto geometry = std::make_unique<IndexedTriangleSetGeometry>(nullptr, "flat", set.release(),
                                                                 0, Vector3{}, 0.0f);
    EXPECT_NE(log.joined().find("Error: Mesh 'flat' has zero triangles\n"), std::string::npos);
    geometry->drawSubset(context.args(0));
    ASSERT_EQ(context.device.draws.size(), 1u);
    EXPECT_EQ(context.device.draws[0].count, 0u);
}

TEST_F(IndexedTriangleSetGeometryTest, BrokenIndicesRefuseTheMesh) {
    const u32 before = context.device.liveObjects; // the render state's own programs
    auto set = makeGridMesh(2, 2);
    // The value is stored as it is; the check that refuses the mesh runs when the geometry is
    // built.
    set->setIndex(4, 9); // the grid has 9 vertices: 0 to 8
    auto geometry = std::make_unique<IndexedTriangleSetGeometry>(nullptr, "broken",
                                                                 set.release(), 0, Vector3{}, 1.0f);
    EXPECT_NE(log.joined().find("Error: Mesh 'broken' has indices outside"), std::string::npos);
    EXPECT_FALSE(geometry->isUsable());
    EXPECT_EQ(geometry->getNumSubsets(1), 0u);
    EXPECT_EQ(geometry->getVertexBuffer({}), nullptr);
    geometry->drawSubset(context.args(0));
    EXPECT_TRUE(context.device.draws.empty());
    EXPECT_EQ(context.device.liveObjects, before);
}

TEST_F(IndexedTriangleSetGeometryTest, TextureSetAfterAGapIsLeftOut) {
    auto set = makeGridMesh(2, 2, VertexFormatNormal | VertexFormatTexCoord1);
    auto geometry = std::make_unique<IndexedTriangleSetGeometry>(nullptr, "gap", set.release(),
                                                                 0, Vector3{}, 1.0f);
    EXPECT_NE(log.joined().find("Warning: Mesh 'gap' has a texture coordinate set after a "
                                "missing one"),
              std::string::npos);
    // The texture set is dropped from the mask as well as the declaration, leaving vertices of
    // position and normal alone.
    EXPECT_EQ(geometry->getTriangleSet().formatMask, u32{VertexFormatNormal});
    const auto& declaration =
        *static_cast<RecordingVertexDeclaration*>(geometry->getVertexDeclaration());
    EXPECT_EQ(declaration.desc.elements[VertexSlotTexCoord0 + 1].type, VertexElementNone);
    EXPECT_EQ(vertexBufferOf(*geometry).getSize(), declaration.getVertexSizeInBytes(0) * 9);
}

TEST_F(IndexedTriangleSetGeometryTest, TangentsAreWrittenWhenAskedFor) {
    auto geometry = make(makeGridMesh(2, 2, VertexFormatNormal | VertexFormatTexCoord0),
                         GeometryBuildTangents);
    const auto& bytes = vertexBufferOf(*geometry).storage.bytes;
    // Position 12, normal 8, texture coordinates 4 and tangent 8 bytes make 32, with the tangent
    // starting at 12 + 8 + 4 = 24.
    const u32 stride = 12 + 8 + 4 + 8;
    ASSERT_EQ(bytes.size(), stride * 9u);
    for (u32 v = 0; v < 9; ++v) {
        i16 tangent[4];
        std::memcpy(tangent, &bytes[v * stride + 24], sizeof tangent);
        // Texture u runs along +x on the grid: tangent (1, 0, 0), handedness ±1.
        EXPECT_GE(tangent[0], 32700) << v;
        EXPECT_LE(std::abs(tangent[1]), 10);
        EXPECT_LE(std::abs(tangent[2]), 10);
        EXPECT_EQ(std::abs(tangent[3]), 32767);
    }
}

} // namespace
