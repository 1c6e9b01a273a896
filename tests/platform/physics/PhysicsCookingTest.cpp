/*
 * Runs point clouds and triangle lists through the cooker into an in-memory stream, then has the
 * SDK build a mesh from that stream and checks what the mesh reports. The hull tests share one
 * helper that does both steps, while the triangle tests do them separately so that a failed cook
 * can be told from a failed creation. Expected hulls come from qhull, an outside program that must
 * be installed, or from shapes simple enough to work out by hand. Refused input is checked as
 * closely as accepted input.
 */
#include "QhullReference.h"
#include "VectorPhysicsStream.h"

#include "platform/physics/PhysicsConvexMesh.h"
#include "platform/physics/PhysicsCooking.h"
#include "platform/physics/PhysicsSdk.h"
#include "platform/physics/PhysicsTriangleMesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace {
class PhysicsCookingTest : public ::testing::Test {
protected:
    void SetUp() override { sdk = PhysicsSdk::create(nullptr, nullptr); }
    void TearDown() override { sdk->release(); }

    // Null means that either the cooking or the creation refused the points; the result doesn't
    // tell which. The stream ends with this call, so the mesh has to live without it.
    PhysicsConvexMesh* cookHull(const std::vector<Vector3>& points) {
        ConvexMeshDesc desc;
        desc.numVertices = static_cast<u32>(points.size());
        desc.points = points.data();
        VectorPhysicsStream stream;
        if (!PhysicsCooking::cookConvexMesh(desc, stream)) return nullptr;
        return sdk->createConvexMesh(stream);
    }

    PhysicsSdk* sdk = nullptr;
};

// Coordinates are compared exactly, so this relies on cooking passing hull vertices through
// unrounded. A vertex matching no point gives points.size(), an index that no expected set holds,
// and so fails the comparison.
size_t indexOf(const std::vector<Vector3>& points, const Vector3& v) {
    return std::find_if(points.begin(), points.end(),
                        [&v](const Vector3& p) { return p.x == v.x && p.y == v.y && p.z == v.z; }) -
           points.begin();
}
} // namespace

// Hulls of random clouds keep exactly the points qhull finds extreme, and their volume.
TEST_F(PhysicsCookingTest, CookedHullsMatchQhull) {
    // The fixed seed repeats the same clouds on each run, so a failure can be reproduced by its
    // cloud number.
    std::mt19937 random(34);
    std::uniform_real_distribution<f32> coordinate(-2.0f, 2.0f);
    for (int cloud = 0; cloud < 6; ++cloud) {
        // Sizes run from 10 to 85 points in steps of 15.
        std::vector<Vector3> points(10 + 15 * cloud);
        // The cloud is flattened in y and moved to z between 3 and 7, so the origin lies outside
        // the hull and can't serve as an interior point.
        for (Vector3& p : points)
            p = {coordinate(random), coordinate(random) * 0.5f, coordinate(random) + 5.0f};
        const std::set<size_t> expected = qhullVertices(points);
        ASSERT_FALSE(expected.empty()) << "qconvex (qhull-bin) must be installed";
        const PhysicsConvexMesh* mesh = cookHull(points);
        ASSERT_NE(mesh, nullptr) << "cloud " << cloud;
        // Sets are compared because the hull may list its vertices in another order than qhull.
        std::set<size_t> cooked;
        for (const Vector3& v : mesh->getHull().vertices)
            cooked.insert(indexOf(points, v));
        EXPECT_EQ(cooked, expected) << "cloud " << cloud;
        const double volume = qhullVolume(points);
        EXPECT_NEAR(mesh->getMassProperties().volume, volume, 1e-5 * volume) << "cloud " << cloud;
    }
}

TEST_F(PhysicsCookingTest, CubeWithInteriorPointsHasEightHullVertices) {
    std::vector<Vector3> points;
    // The three low bits of i choose the signs: i = 5 gives (1, -1, 1).
    for (int i = 0; i < 8; ++i)
        points.push_back({(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f});
    // These points run on a line from (-0.4, -0.3, 0.5) to (0.36, 0.27, -0.45), all strictly
    // inside the cube.
    for (int i = 0; i < 20; ++i)
        points.push_back({0.04f * i - 0.4f, 0.03f * i - 0.3f, 0.5f - 0.05f * i});
    const PhysicsConvexMesh* mesh = cookHull(points);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getHull().vertices.size(), 8u);
    // Six, not twelve: the two triangles of each side must be merged into one polygon.
    EXPECT_EQ(mesh->getHull().polygons, 6u);
    EXPECT_NEAR(mesh->getMassProperties().volume, 8.0, 1e-9);
}

// More hull vertices or faces than the limit fail, as do hulls without volume or with
// points that are not finite.
TEST_F(PhysicsCookingTest, HullsBeyondTheLimitOrWithoutVolumeFail) {
    std::vector<Vector3> sphere;
    // Each point lies on the unit sphere and is therefore extreme, so the hull can't get below the
    // limit by dropping interior points.
    for (int i = 0; i < 600; ++i) {
        const f32 z = 1.0f - 2.0f * (i + 0.5f) / 600.0f, r = std::sqrt(1.0f - z * z);
        const f32 angle = 2.39996323f * i;
        sphere.push_back({r * std::cos(angle), r * std::sin(angle), z});
    }
    EXPECT_EQ(cookHull(sphere), nullptr);
    // The first 100 points form a cap down to about z = 0.67; with the opposite pole they make a
    // solid of 101 vertices, which is within the limit.
    sphere.resize(100);
    sphere.push_back({0, 0, -1});
    EXPECT_NE(cookHull(sphere), nullptr);
    // Four points in one plane, then too few points for any solid.
    EXPECT_EQ(cookHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}), nullptr);
    EXPECT_EQ(cookHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}), nullptr);
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    EXPECT_EQ(cookHull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}}), nullptr);
}

// The cooked stream holds the mesh as given, less its degenerate triangles, and a mesh
// made from it reads back the same vertices and triangles.
TEST_F(PhysicsCookingTest, TriangleMeshStreamRoundTrips) {
    const std::vector<Vector3> vertices = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {2, 1, 0}};
    // Triangles (1, 1, 4) and (0, 1, 1) repeat an index and are dropped; the other three keep
    // their order and winding.
    const std::vector<u16> indices = {0, 2, 1, 0, 3, 2, 1, 1, 4, 0, 1, 1, 1, 2, 4};
    TriangleMeshDesc desc;
    desc.numVertices = 5;
    desc.numTriangles = 5;
    desc.points = vertices.data();
    desc.triangles = indices.data();
    // Three 16-bit indices per triangle.
    desc.triangleStrideBytes = 6;
    desc.flags = Mesh16BitIndices;
    VectorPhysicsStream stream;
    ASSERT_TRUE(PhysicsCooking::cookTriangleMesh(desc, stream));
    const PhysicsTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->getTriangleCount(), 3u);
    EXPECT_EQ(mesh->getIndices(), (std::vector<u32>{0, 2, 1, 0, 3, 2, 1, 2, 4}));
    ASSERT_EQ(mesh->getVertexCount(), 5u);
    EXPECT_EQ(mesh->getVertices()[4].y, 1.0f);
    // Creating a mesh takes no reference; the count rises only when a user adds one.
    EXPECT_EQ(mesh->getReferenceCount(), 0u);
    EXPECT_EQ(sdk->getNbTriangleMeshes(), 1u);
}

TEST_F(PhysicsCookingTest, HostileTriangleMeshesFailToCook) {
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    const f32 inf = std::numeric_limits<f32>::infinity();
    const struct {
        const char* name;
        std::vector<Vector3> vertices;
        std::vector<u32> indices;
    } cases[] = {
        {"not finite", {{0, 0, 0}, {1, 0, 0}, {0, 0, nan}}, {0, 1, 2}},
        {"infinite", {{0, 0, 0}, {inf, 0, 0}, {0, 0, 1}}, {0, 1, 2}},
        {"index past the vertices", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {0, 1, 3}},
        {"two vertices", {{0, 0, 0}, {1, 0, 0}}, {0, 1, 1}},
        {"only degenerate", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, 1, 2, 0, 0, 1}},
        {"no triangle", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, {}},
    };
    for (const auto& c : cases) {
        TriangleMeshDesc desc;
        desc.numVertices = static_cast<u32>(c.vertices.size());
        desc.numTriangles = static_cast<u32>(c.indices.size() / 3);
        desc.points = c.vertices.data();
        desc.triangles = c.indices.data();
        VectorPhysicsStream stream;
        EXPECT_FALSE(PhysicsCooking::cookTriangleMesh(desc, stream)) << c.name;
        // A refused mesh must leave the stream untouched, with no partial header behind.
        EXPECT_TRUE(stream.bytes.empty()) << c.name;
    }
    // No vertex or index data is supplied, so the count has to be refused before anything is read.
    TriangleMeshDesc huge;
    huge.numVertices = PhysicsCooking::MaxVertices + 1;
    huge.numTriangles = 1;
    VectorPhysicsStream stream;
    EXPECT_FALSE(PhysicsCooking::cookTriangleMesh(huge, stream));
}

// Meshes come only from what cooking wrote; a shape's reference keeps its mesh alive.
TEST_F(PhysicsCookingTest, MeshesAreMadeOnlyFromCookedStreamsAndReleasedWhenUnused) {
    VectorPhysicsStream empty;
    EXPECT_EQ(sdk->createTriangleMesh(empty), nullptr);
    VectorPhysicsStream wrongKind;
    // The version is valid here, so the tag is what marks the stream as the wrong kind.
    wrongKind.storeDword(PhysicsCooking::ConvexMeshTag).storeDword(PhysicsCooking::FormatVersion);
    EXPECT_EQ(sdk->createTriangleMesh(wrongKind), nullptr);
    VectorPhysicsStream hugeCount;
    // The header is valid but the count has no data behind it; it must be refused rather than used
    // to size an allocation.
    hugeCount.storeDword(PhysicsCooking::TriangleMeshTag)
        .storeDword(PhysicsCooking::FormatVersion)
        .storeDword(0xFFFFFFFFu);
    EXPECT_EQ(sdk->createTriangleMesh(hugeCount), nullptr);
    std::vector<Vector3> cube;
    for (int i = 0; i < 8; ++i)
        cube.push_back({(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f, (i & 4) ? 1.0f : 0.0f});
    PhysicsConvexMesh* mesh = cookHull(cube);
    ASSERT_NE(mesh, nullptr);
    // Stands in for the reference a shape would hold: release is refused until it is removed.
    mesh->addReference();
    EXPECT_FALSE(sdk->releaseConvexMesh(mesh));
    mesh->removeReference();
    EXPECT_TRUE(sdk->releaseConvexMesh(mesh));
    EXPECT_EQ(sdk->getNbConvexMeshes(), 0u);
}

// A face given again, from any corner and through other vertices at the same places, is
// cooked once; its back (the other winding) stays a face of its own. Thousands of copies of
// a face once kept the edge search of the mesh's creation busy for the square of their number.
TEST_F(PhysicsCookingTest, RepeatedFacesAreCookedOnce) {
    const std::vector<Vector3> vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1},
                                           {0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    // In order: a face, the same face from another corner, twice the same through the duplicate
    // vertices 3 to 5, and last its back.
    std::vector<u32> indices = {0, 1, 2, 1, 2, 0, 3, 4, 5, 5, 3, 4, 0, 2, 1};
    for (u32 copy = 0; copy < 20000; ++copy)
        indices.insert(indices.end(), {3, 4, 5});
    TriangleMeshDesc desc;
    desc.numVertices = static_cast<u32>(vertices.size());
    desc.numTriangles = static_cast<u32>(indices.size() / 3);
    desc.points = vertices.data();
    desc.triangles = indices.data();
    desc.triangleStrideBytes = 12;
    VectorPhysicsStream stream;
    ASSERT_TRUE(PhysicsCooking::cookTriangleMesh(desc, stream));
    const PhysicsTriangleMesh* mesh = sdk->createTriangleMesh(stream);
    ASSERT_NE(mesh, nullptr);
    // The first occurrence survives with its own indices, 0 to 2 rather than 3 to 5, followed by
    // the back.
    EXPECT_EQ(mesh->getIndices(), (std::vector<u32>{0, 1, 2, 0, 2, 1}));
}
