/*
 * Builds streamed geometry from cubic splines and reads back what was written to the recording
 * device's vertex buffers and draw list. Subset 0 holds the control points as a point list, subset
 * 1 the sampled curve as a line strip, both with seven floats per vertex. With a null queue the
 * geometry is streamed during construction, so the fixture has to set the stream targets first.
 * With a queue it stays empty until streamIn is called.
 */
#include "base/core/StreamQueue.h"
#include "base/geometry/BoundingVolume.h"
#include "base/scene/CubicSpline.h"
#include "base/scene/SplineGeometry.h"
#include "MeshFixtures.h"
#include "support/RecordingVertexBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const Vector3 square[] = {{0, 0, 0}, {4, 0, 0}, {4, 0, 4}, {0, 1, 4}};

class SplineGeometryTest : public ::testing::Test {
protected:
    // Geometry built without a queue streams to this device from its constructor. TearDown clears
    // the targets again because the device dies with the fixture.
    void SetUp() override { setStreamTargets({&context.device, nullptr, nullptr}); }
    void TearDown() override { setStreamTargets({}); }

    // The floats of subset's buffer: position and colour per vertex.
    static std::vector<f32> floatsOf(const SplineGeometry& geometry, u32 subset) {
        // The downcast holds because the buffers are created by the recording device of the
        // fixture.
        const auto& bytes =
            static_cast<RecordingVertexBuffer&>(*geometry.getSubset(subset).vertexBuffer).storage.bytes;
        std::vector<f32> floats(bytes.size() / 4);
        std::memcpy(floats.data(), bytes.data(), bytes.size());
        return floats;
    }

    DrawContext context;
};

TEST_F(SplineGeometryTest, PointsAndCurveSubsets) {
    for (const bool closed : {false, true}) {
        SplineGeometry geometry("curve", new CubicSpline(closed, 4, square), nullptr);
        EXPECT_TRUE(geometry.isStreamed());
        EXPECT_EQ(geometry.getFlags(), u32{GeometrySpline});
        // Both bits have to be set, so the masked value is compared with the whole mask, not with
        // zero.
        EXPECT_EQ(geometry.getClassBits() & 0x300000u, 0x300000u);
        EXPECT_TRUE(geometry.isRegistered());
        // A closed curve repeats its first point at the end: 4 points give 5 vertices, and 32 * 5
        // + 1 = 161 on the curve.
        const u32 n = closed ? 5 : 4;
        // Nine materials still give two subsets, since there is nothing more to draw.
        ASSERT_EQ(geometry.getNumSubsets(9), 2u);
        EXPECT_EQ(geometry.getSubset(0).primitiveType, PrimitivePointList);
        EXPECT_EQ(geometry.getSubset(0).vertexCount, n);
        EXPECT_EQ(geometry.getSubset(1).primitiveType, PrimitiveLineStrip);
        EXPECT_EQ(geometry.getSubset(1).vertexCount, 32 * n + 1);

        const std::vector<f32> points = floatsOf(geometry, 0);
        // Floats 7 to 13 are the second vertex: position (4, 0, 0), then its four colour values.
        EXPECT_EQ(std::vector<f32>(points.begin() + 7, points.begin() + 14),
                  (std::vector<f32>{4, 0, 0, 1, 1, 1, 0.5f}));
        if (closed) {
            EXPECT_EQ(std::vector<f32>(points.end() - 7, points.end() - 4),
                      (std::vector<f32>{0, 0, 0}));
        }

        const std::vector<f32> curve = floatsOf(geometry, 1);
        Vector3 first, last;
        geometry.getSpline().evaluate(0.0f, first);
        const f32 step = 1.0f / static_cast<f32>(32 * n);
        // The comparison below is exact, so t is summed step by step. The sum can differ from 1.0f
        // in its last bits.
        f32 t = 0.0f;
        for (u32 i = 0; i < 32 * n; ++i)
            t += step;
        geometry.getSpline().evaluate(t, last);
        EXPECT_EQ(std::vector<f32>(curve.begin(), curve.begin() + 7),
                  (std::vector<f32>{first.x, first.y, first.z, 0, 0, 1, 0.7f}));
        EXPECT_EQ(std::vector<f32>(curve.end() - 7, curve.end() - 4),
                  (std::vector<f32>{last.x, last.y, last.z}));
    }
}

TEST_F(SplineGeometryTest, BoundingSphereFromTheBoxOfThePoints) {
    // The box runs from x = 0 to 2: centre 1, half diagonal 1, and the expected radius is 1.2
    // times that.
    const Vector3 two[] = {{0, 0, 0}, {2, 0, 0}};
    SplineGeometry geometry("line", new CubicSpline(false, 2, two), nullptr);
    const BoundingVolume& sphere = *geometry.getBoundingVolume();
    EXPECT_EQ(sphere.centre.x, 1.0f);
    EXPECT_EQ(sphere.centre.y, 0.0f);
    EXPECT_FLOAT_EQ(sphere.radius, 1.2f);
}

TEST_F(SplineGeometryTest, OneMaterialDrawsOnlyTheControlPoints) {
    SplineGeometry geometry("curve", new CubicSpline(false, 4, square), nullptr);
    // One material draws the points, two draw the points and the curve, which makes three draws.
    for (u32 materials : {1u, 2u}) {
        for (u32 subset = 0; subset < geometry.getNumSubsets(materials); ++subset) {
            context.device.setVertexBuffer(geometry.getVertexBuffer(context.args(subset)));
            geometry.drawSubset(context.args(subset));
            context.device.unsetVertexDeclaration();
        }
    }
    ASSERT_EQ(context.device.draws.size(), 3u);
    EXPECT_EQ(context.device.draws[0].type, PrimitivePointList);
    EXPECT_EQ(context.device.draws[2].type, PrimitiveLineStrip);
    EXPECT_EQ(context.device.draws[2].count, 129u);
    EXPECT_EQ(context.renderState.statistics[StatRenderedTriangles], 4u + 4 + 129);
    EXPECT_TRUE(context.device.violations.empty());
}

TEST_F(SplineGeometryTest, QueuedGeometryAndClones) {
    StreamQueue queue;
    // A raw pointer, because the source is deleted halfway through to show that the clones don't
    // depend on it.
    auto* geometry = new SplineGeometry("queued", new CubicSpline(true, 4, square), &queue);
    EXPECT_EQ(geometry->getNumSubsets(2), 0u);
    EXPECT_TRUE(geometry->streamIn(&context.device, nullptr, nullptr));
    EXPECT_TRUE(geometry->streamIn(&context.device, nullptr, nullptr));
    EXPECT_EQ(geometry->getNumSubsets(2), 2u);
    const std::unique_ptr<SplineGeometry> waiting(geometry->clone(false));
    const std::unique_ptr<SplineGeometry> now(geometry->clone(true));
    // The clone streamed at once is queued too. Each geometry leaves the queue when it is deleted.
    EXPECT_EQ(queue.getNumItems(), 3u);
    EXPECT_FALSE(waiting->isStreamed());
    EXPECT_TRUE(now->isStreamed());
    EXPECT_STREQ(now->getName(), "queued");
    delete geometry; // the clones keep their own splines
    EXPECT_TRUE(now->getSpline().isClosed());
    EXPECT_EQ(floatsOf(*now, 1).size(), 161u * 7);
    EXPECT_EQ(queue.getNumItems(), 2u);
}

} // namespace
