/*
 * Checks how a NavigationPath turns a mesh path into a linear spline and answers questions about
 * direction and slope from it, and how a scenegraph node manages its mesh and query. The path
 * tests fill in mesh paths by hand, so no search is involved; the node test uses real Recast
 * meshes. A path has no spline until buildFromMeshPath has run, and a node has no query until it
 * is given a mesh.
 */
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationMesh.h"
#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/navigation/NavigationPath.h"
#include "base/core/EntityManager.h"
#include "base/scene/SceneTypes.h"
#include "support/RecastNavigationFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

NavigationMeshPath meshPath(std::vector<Vector3> points) {
    NavigationMeshPath result;
    result.failed = false;
    result.start = {0, 0, 0};
    result.end = {10, 0, 0};
    result.points = std::move(points);
    return result;
}

TEST(NavigationPathTest, SplineRunsFromTheRequestedStartThroughThePoints) {
    // With the end included the spline runs through x = 0, 1, 4, 8 and 10: 5 points, length 10.
    // Without it the spline stops at 8, with 4 points and length 8.
    const NavigationMeshPath result = meshPath({{1, 0, 0}, {4, 0, 0}, {8, 0, 0}});
    for (const bool includeEnd : {true, false}) {
        SCOPED_TRACE(includeEnd);
        NavigationPath path("walk", includeEnd);
        EXPECT_EQ(path.getScriptClassId(), 8u);
        EXPECT_EQ(path.getSpline(), nullptr);
        NavigationPath::buildFromMeshPath(result, path);
        ASSERT_NE(path.getSpline(), nullptr);
        const LinearSpline& spline = *path.getSpline();
        EXPECT_EQ(spline.getPointCount(), includeEnd ? 5u : 4u);
        EXPECT_EQ(spline.getPoint(0).x, 0.0f);
        EXPECT_EQ(spline.getPoint(spline.getPointCount() - 1).x, includeEnd ? 10.0f : 8.0f);
        EXPECT_EQ(spline.getLength(), includeEnd ? 10.0f : 8.0f);
        const Vector3 direction = NavigationPath::getDirection(path, 0.5f);
        EXPECT_NEAR(direction.x, 1.0f, 1e-6f);
        // A new build replaces the spline.
        NavigationPath::buildFromMeshPath(meshPath({}), path);
        // Without points in between, only the start and, if included, the end remain; anything
        // more would be left over from the first build.
        EXPECT_EQ(path.getSpline()->getPointCount(), includeEnd ? 2u : 1u);
    }
}

TEST(NavigationPathTest, SlopeLimitsAreInclusive) {
    const f32 limit = std::cos(1.57079f - 0.1f);
    // A vector of length 1, so its y is also the sine of its slope.
    const Vector3 exact{std::sqrt(1.0f - limit * limit), limit, 0.0f};
    // Each path starts at the origin and is tested with a minimum of 0.1 radians, which rules out
    // level and falling segments. Repeated points have no length and therefore no slope, so they
    // pass.
    const struct {
        const char* name;
        std::vector<Vector3> points;
        bool valid;
    } cases[] = {
        {"flat", {{1, 0, 0}}, false},
        {"rising at the limit", {exact}, true},
        {"rising steeply", {{1, 1, 0}}, true},
        {"falling", {{1, -0.5f, 0}}, false},
        {"standing still", {{0, 0, 0}, {0, 0, 0}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationPath path("slope", false);
        NavigationMeshPath result;
        result.points = c.points;
        NavigationPath::buildFromMeshPath(result, path);
        EXPECT_EQ(NavigationPath::hasValidSlope(path, 0.1f, 1.57079f), c.valid);
        // Limits of nearly a quarter turn either way accept every case, including the falling one.
        EXPECT_TRUE(NavigationPath::hasValidSlope(path, -1.57079f, 1.57079f));
    }
    NavigationPath single("single", false);
    NavigationPath::buildFromMeshPath(NavigationMeshPath(), single);
    EXPECT_EQ(single.getSpline()->getPointCount(), 1u);
    // A single point forms no segment, so even a narrow range has nothing to reject.
    EXPECT_TRUE(NavigationPath::hasValidSlope(single, 0.5f, 0.6f));
}

// The spline is still null here, and the static functions must cope with that: zero vectors for
// direction and orientation, and a slope that counts as valid.
TEST(NavigationPathTest, PathNeverBuiltAnswersWithZeros) {
    const NavigationPath path("unbuilt", true);
    const Vector3 direction = NavigationPath::getDirection(path, 0.5f);
    const Vector3 orientation = NavigationPath::getOrientation(path, 0.5f);
    EXPECT_EQ(direction.x + direction.y + direction.z, 0.0f);
    EXPECT_EQ(orientation.x + orientation.y + orientation.z, 0.0f);
    EXPECT_TRUE(NavigationPath::hasValidSlope(path, 0.1f, 0.2f));
}

TEST(NavigationMeshScenegraphNodeTest, HoldsItsMeshByReferenceAndBuildsTheQuery) {
    NavigationMeshScenegraphNode node("navigation");
    EXPECT_EQ(node.getScriptClassId(), 22u);
    EXPECT_NE(node.getClassBits() & EntityClassNavigationMeshScenegraphNode, 0u);
    EXPECT_NE(node.getClassBits() & EntityClassTransformGroup, 0u);
    // The node can be found by its id without being registered here, so constructing it is enough.
    EXPECT_EQ(EntityManager::getInstance().getEntity(node.getId()), &node);
    EXPECT_EQ(node.getQuery(), nullptr);

    const RecastPolyMesh polyMesh = buildRecastPolyMesh(makePlaneWithBoxes());
    NavigationMesh* const first = toNavigationMesh(*polyMesh);
    first->addRef(); // kept alive here to watch its count
    node.setNavigationMesh(first);
    // One reference is the test's own, the other the node's.
    EXPECT_EQ(first->getRefCount(), 2u);
    ASSERT_NE(node.getQuery(), nullptr);
    EXPECT_TRUE(node.getQuery()->isBuilt());
    node.setNavigationMesh(first); // the same mesh again keeps it alive
    EXPECT_EQ(first->getRefCount(), 2u);

    // This mesh is handed over without a reference of the test's own, so the node is its only
    // holder.
    node.setNavigationMesh(toNavigationMesh(*polyMesh));
    EXPECT_EQ(first->getRefCount(), 1u);
    // removeRef only returns the count that is left and does not delete the mesh, which is why the
    // delete follows.
    EXPECT_EQ(first->removeRef(), 0u);
    delete first;
    // The query now belongs to the second mesh and must outlive the deletion of the first.
    EXPECT_TRUE(node.getQuery()->isBuilt());

    // Clearing the mesh must drop the query too, as it was built from that mesh.
    node.setNavigationMesh(nullptr);
    EXPECT_EQ(node.getQuery(), nullptr);
    EXPECT_EQ(node.getNavigationMesh(), nullptr);
    node.setNavigationMesh(toNavigationMesh(*polyMesh)); // the node deletes it with itself
}

} // namespace
