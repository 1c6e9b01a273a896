/*
 * Compares the navigation mesh query with Detour itself and with hand-computed results. Triangle
 * soups are run through Recast to get a mesh, on which the query under test and a reference Detour
 * query answer the same requests; small hand-made meshes cover edge cases whose answers can be
 * worked out on paper. The tests go from building the tile data through corridors, smoothed paths,
 * wall distances, rays and random points to merging visited polygons into a corridor. Paths come
 * from the query and are handed back to it after use, since a returned path serves a later
 * request.
 */
#include "NavigationFixtures.h"

#include "base/util/Random.h"
#include "support/RecordingLogSink.h"

#include <DetourAlloc.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

struct NamedSoup {
    const char* name;
    TriangleSoup (*make)();
};

// SmoothedPathsStayOnTheMeshInSteps picks from this table by index, so a new entry belongs at the
// end.
const NamedSoup soups[] = {
    {"plane with boxes", makePlaneWithBoxes},
    {"ramp", makeRamp},
    {"stairs", makeStairs},
    {"two islands", makeTwoIslands},
};

// A hand-made mesh of one 10 x 10 square on the ground.
std::unique_ptr<NavigationMesh> makeSquare() {
    auto mesh = std::make_unique<NavigationMesh>(Vector3{0, -1, 0}, Vector3{10, 1, 10}, 0.5f,
                                                 0.25f, 4, 1, 4);
    for (const Vector3 v : {Vector3{0, 0, 0}, Vector3{0, 0, 10}, Vector3{10, 0, 10}, Vector3{10, 0, 0}})
        mesh->addVertex(v);
    // This order, from (0, 0) to (0, 10), (10, 10) and (10, 0), is the winding the tile expects;
    // the reverse would be rejected as having no convex outline.
    const u16 vertices[] = {0, 1, 2, 3};
    // 0xFFFF marks an edge without a neighbour, so all four sides are walls.
    const u16 none[] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    mesh->addPolygon(4, vertices, none, 0.0f);
    return mesh;
}

TEST(DetourNavigationMeshQueryTest, TileDataEqualsDetoursBuildFromRecastsMesh) {
    for (const NamedSoup& soup : soups) {
        SCOPED_TRACE(soup.name);
        const RecastNavigation navigation(soup.make());
        ASSERT_TRUE(navigation.query.isBuilt());
        // With a single polygon there would be no neighbour links to compare.
        EXPECT_GT(navigation.query.getNavMesh()->getTile(0)->header->polyCount, 1);
        unsigned char* data = nullptr;
        int size = 0;
        ASSERT_TRUE(DetourNavigationMeshQuery::createTileData(*navigation.mesh, data, size));
        // Copied first so that the buffer can go back to Detour's allocator, which it came from,
        // before anything is compared.
        const std::vector<u8> actual(data, data + size);
        dtFree(data);
        // Equality is byte for byte, so header, polygons, links and any padding in between have to
        // agree.
        EXPECT_EQ(actual, createReferenceTileData(*navigation.polyMesh));
    }
}

TEST(DetourNavigationMeshQueryTest, CorridorsEqualDetoursOwnSearch) {
    for (const NamedSoup& soup : soups) {
        SCOPED_TRACE(soup.name);
        RecastNavigation navigation(soup.make());
        const dtNavMeshQuery& reference = *navigation.reference.query;
        for (const auto& [start, end] : navigation.requestPairs(100, 7)) {
            NavPathRequest request;
            request.start = start;
            request.end = end;
            dtPolyRef ours[DetourNavigationMeshQuery::MaxCorridorPolygons];
            const u32 count = navigation.query.findCorridor(request, ours);

            dtPolyRef startRef = 0;
            dtPolyRef endRef = 0;
            f32 nearest[3];
            // Detour takes points as three consecutive floats, so the address of x stands for the
            // whole vector. The search box has to be the query's own, or the two could start from
            // different polygons.
            reference.findNearestPoly(&start.x, DetourNavigationMeshQuery::SearchExtents,
                                      &navigation.reference.filter, &startRef, nearest);
            reference.findNearestPoly(&end.x, DetourNavigationMeshQuery::SearchExtents,
                                      &navigation.reference.filter, &endRef, nearest);
            dtPolyRef theirs[DetourNavigationMeshQuery::MaxCorridorPolygons];
            int theirCount = 0;
            // The search gets the raw request points and not the snapped ones; the query under
            // test has to do the same for its costs, and so its corridor, to match.
            reference.findPath(startRef, endRef, &start.x, &end.x, &navigation.reference.filter,
                               theirs, &theirCount, DetourNavigationMeshQuery::MaxCorridorPolygons);
            // The counts have to agree before the contents are compared, so that the comparison
            // stays within the filled part of both arrays.
            ASSERT_EQ(count, static_cast<u32>(theirCount));
            EXPECT_TRUE(std::equal(ours, ours + count, theirs));
        }
    }
}

// Every point lies on the mesh, consecutive points are a step apart in x and z, and the
// path runs from the snapped start to the snapped end.
void expectSmoothPath(const RecastNavigation& navigation, const NavPathRequest& request,
                      const NavigationMeshPath& path) {
    const dtNavMeshQuery& reference = *navigation.reference.query;
    const dtQueryFilter& filter = navigation.reference.filter;
    // A gtest ASSERT returns from the function it stands in, which is why this helper returns
    // void.
    ASSERT_FALSE(path.failed);
    ASSERT_GE(path.points.size(), 2u);
    const f32 cellHeight = navigation.polyMesh->ch;
    for (const Vector3& point : path.points) {
        dtPolyRef ref = 0;
        f32 nearest[3];
        // Half a unit sideways is little: a point further off the mesh finds no polygon and fails
        // on the zero reference.
        const f32 extents[] = {0.5f, 2.0f, 0.5f};
        reference.findNearestPoly(&point.x, extents, &filter, &ref, nearest);
        ASSERT_NE(ref, 0u);
        EXPECT_NEAR(horizontalDistance(point, {nearest[0], nearest[1], nearest[2]}), 0.0f, 1e-3f);
        // Heights may differ by up to one cell, while the horizontal position has to agree to a
        // thousandth.
        EXPECT_NEAR(point.y, nearest[1], cellHeight);
    }
    for (size_t i = 1; i < path.points.size(); ++i) {
        // Only the last gap may be slightly longer, as the walk finishes once it is close to the
        // end and then adds the end itself. At step 0.5 the limit is 0.501 within the path and
        // 0.511 for that gap.
        const f32 allowed = request.stepSize + (i + 1 == path.points.size() ? 0.01f : 0.0f);
        EXPECT_LE(horizontalDistance(path.points[i - 1], path.points[i]), allowed + 1e-3f) << i;
    }
    dtPolyRef startRef = 0;
    f32 snapped[3];
    reference.findNearestPoly(&request.start.x, DetourNavigationMeshQuery::SearchExtents, &filter,
                              &startRef, snapped);
    // Replaces the nearest point found above with the closest point on the polygon, which is where
    // the path has to begin. The x and z values are compared exactly; the height was covered with
    // a tolerance in the loop above.
    reference.closestPointOnPoly(startRef, &request.start.x, snapped, nullptr);
    EXPECT_EQ(path.points.front().x, snapped[0]);
    EXPECT_EQ(path.points.front().z, snapped[2]);
}

TEST(DetourNavigationMeshQueryTest, SmoothedPathsStayOnTheMeshInSteps) {
    // The two islands are left out, because a path between them cannot reach the requested end,
    // which is checked below.
    for (const NamedSoup& soup : {soups[0], soups[1], soups[2]}) {
        for (const f32 stepSize : {0.5f, 2.0f}) {
            SCOPED_TRACE(std::string(soup.name) + " step " + std::to_string(stepSize));
            RecastNavigation navigation(soup.make());
            for (const auto& [start, end] : navigation.requestPairs(30, 11)) {
                NavPathRequest request;
                request.start = start;
                request.end = end;
                request.stepSize = stepSize;
                NavigationMeshPath* const path = navigation.query.findPath(request);
                expectSmoothPath(navigation, request, *path);
                EXPECT_NEAR(horizontalDistance(path->points.back(), end), 0.0f, 1e-3f);
                // The path's own start and end repeat the request unsnapped, unlike its first and
                // last points.
                EXPECT_EQ(path->start.x, start.x);
                EXPECT_EQ(path->end.z, end.z);
                navigation.query.releasePath(path);
            }
        }
    }
}

// Stricter than comparing floats: 0 and -0 differ here, while equal NaN patterns match.
bool sameBits(const Vector3& a, const Vector3& b) {
    return std::memcmp(&a, &b, sizeof(Vector3)) == 0;
}

// A path handed back serves the next query: it must come out as a new path would, also
// when a long path is followed by a failed or a shorter one.
TEST(DetourNavigationMeshQueryTest, ReusedPathsEqualNewOnes) {
    RecastNavigation navigation(makeTwoIslands());
    // A second query on the same mesh, which never gets a path back until the end and so has none
    // to reuse.
    DetourNavigationMeshQuery fresh(*navigation.mesh);
    std::vector<NavPathRequest> requests;
    for (const auto& [start, end] : navigation.requestPairs(40, 5)) {
        NavPathRequest request;
        request.start = start;
        // Requests 4, 9, 14 and so on end far off the mesh and fail. Every third request takes
        // steps of 0.1 and gets a long path. Request 3 is thus a long one followed by the failing
        // 4, and 6 a long one followed by the shorter 7.
        request.end = requests.size() % 5 == 4 ? Vector3{500.0f, 0.0f, 500.0f} : end;
        request.stepSize = requests.size() % 3 == 0 ? 0.1f : 2.0f;
        requests.push_back(request);
    }
    std::vector<NavigationMeshPath*> kept;
    for (const NavPathRequest& request : requests) {
        NavigationMeshPath* const reused = navigation.query.findPath(request);
        NavigationMeshPath* const expected = fresh.findPath(request);
        kept.push_back(expected); // held, so that every one of them is new
        EXPECT_EQ(reused->failed, expected->failed);
        EXPECT_TRUE(sameBits(reused->start, expected->start));
        EXPECT_TRUE(sameBits(reused->end, expected->end));
        EXPECT_TRUE(std::equal(reused->points.begin(), reused->points.end(),
                               expected->points.begin(), expected->points.end(), sameBits));
        // Handed back in each round, so that the next request gets this path with its old contents
        // to clear.
        navigation.query.releasePath(reused);
    }
    // Makes sure that the failing case really occurred; otherwise the comparison would not have
    // covered it.
    EXPECT_NE(std::count_if(kept.begin(), kept.end(), [](const NavigationMeshPath* p) { return p->failed; }), 0);
    for (NavigationMeshPath* const path : kept)
        fresh.releasePath(path);
}

TEST(DetourNavigationMeshQueryTest, PathOnOnePolygonStepsFromSnappedStartToSnappedEnd) {
    const std::unique_ptr<NavigationMesh> mesh = makeSquare();
    DetourNavigationMeshQuery query(*mesh);
    NavPathRequest request;
    // Both ends float half a unit above the ground and are 3 units apart. With the default step of
    // 0.5 that makes six steps and so seven points.
    request.start = {1.0f, 0.5f, 1.0f};
    request.end = {4.0f, 0.5f, 1.0f};
    NavigationMeshPath* const path = query.findPath(request);
    ASSERT_FALSE(path->failed);
    ASSERT_EQ(path->points.size(), 7u);
    for (u32 i = 0; i < 7; ++i) {
        EXPECT_NEAR(path->points[i].x, 1.0f + 0.5f * static_cast<f32>(i), 1e-5f) << i;
        EXPECT_NEAR(path->points[i].y, 0.0f, 1e-5f) << i; // snapped onto the polygon
        EXPECT_NEAR(path->points[i].z, 1.0f, 1e-5f) << i;
    }
    EXPECT_EQ(path->start.y, 0.5f); // the request's own ends are kept
    query.releasePath(path);
    // Handing back null is allowed and does nothing.
    query.releasePath(nullptr);
}

TEST(DetourNavigationMeshQueryTest, UnreachableEndStopsNearestToIt) {
    RecastNavigation navigation(makeTwoIslands());
    NavPathRequest request;
    // The two ends lie on different islands. The corridor then leads only to the polygon nearest
    // the end, and the path counts as found, not as failed.
    request.start = {2.0f, 0.0f, 5.0f};
    request.end = {20.0f, 0.0f, 5.0f};
    NavigationMeshPath* const path = navigation.query.findPath(request);
    expectSmoothPath(navigation, request, *path);
    // The first island's edge, less the agent radius, is the nearest the walk gets.
    EXPECT_NEAR(path->points.back().x, 9.7f, 0.31f);
    EXPECT_NEAR(path->points.back().z, 5.0f, 0.31f);
    navigation.query.releasePath(path);
}

TEST(DetourNavigationMeshQueryTest, EndsOutsideTheSearchBoxFindNoPath) {
    RecastNavigation navigation(makePlaneWithBoxes());
    const struct {
        Vector3 start;
        Vector3 end;
    } cases[] = {
        {{1, 0, 1}, {1, 5.5f, 20}},   // above the box tops by more than the half-height 4
        {{1, 0, 1}, {-3.5f, 0, 20}},  // beyond its half-width of 2
        {{1, 0, 1}, {20, 0, 27.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end.x);
        NavPathRequest request;
        request.start = c.start;
        request.end = c.end;
        NavigationMeshPath* const path = navigation.query.findPath(request);
        EXPECT_TRUE(path->failed);
        // A failed path has no points, but it still carries the requested ends.
        EXPECT_TRUE(path->points.empty());
        EXPECT_EQ(path->end.y, c.end.y);
        navigation.query.releasePath(path);
    }
}

TEST(DetourNavigationMeshQueryTest, DistanceToWallAndRaycastAreDetoursOwn) {
    RecastNavigation navigation(makePlaneWithBoxes());
    const dtNavMeshQuery& reference = *navigation.reference.query;
    const dtQueryFilter& filter = navigation.query.getDefaultFilter();
    for (const auto& [point, other] : navigation.requestPairs(100, 3)) {
        const f32 radius = 1.5f;
        bool inside = false;
        Vector3 hit{};
        Vector3 normal{};
        const f32 distance = navigation.query.getDistanceToWall(point, radius, inside, hit, normal);

        dtPolyRef ref = 0;
        f32 nearest[3];
        // The wall query looks for its polygon in a box as wide as the radius and 4 high each way.
        // The reference has to use the same box to start from the same polygon.
        const f32 extents[] = {radius, 4.0f, radius};
        reference.findNearestPoly(&point.x, extents, &filter, &ref, nearest);
        f32 expectedDistance = 0.0f;
        f32 expectedHit[3];
        f32 expectedNormal[3];
        reference.findDistanceToWall(ref, &point.x, radius, &filter, &expectedDistance, expectedHit,
                                     expectedNormal);
        EXPECT_EQ(distance, expectedDistance);
        EXPECT_TRUE(inside); // Detour's random points lie inside their polygons
        // A distance equal to the radius means that no wall was in range, so there is no hit or
        // normal to compare.
        if (distance < radius) {
            EXPECT_EQ(hit.x, expectedHit[0]);
            EXPECT_EQ(normal.z, expectedNormal[2]);
        }

        f32 parameter = 0.0f;
        const bool blocked = navigation.query.raycast(point, other, parameter);
        // Looked up again, because the ray finds its start polygon with the general search box and
        // not with the one sized by the radius.
        reference.findNearestPoly(&point.x, DetourNavigationMeshQuery::SearchExtents, &filter, &ref,
                                  nearest);
        f32 expectedParameter = 0.0f;
        f32 hitNormal[3];
        dtPolyRef visited[256];
        int visitedCount = 0;
        reference.raycast(ref, &point.x, &other.x, &filter, &expectedParameter, hitNormal, visited,
                          &visitedCount, 256);
        EXPECT_EQ(parameter, expectedParameter);
        // Detour reports a hit as a fraction of the way from start to end, and a ray that gets
        // through as FLT_MAX. A value up to 1 therefore means blocked.
        EXPECT_EQ(blocked, expectedParameter <= 1.0f);
    }
}

TEST(DetourNavigationMeshQueryTest, WallDistanceAndRayEdgeCases) {
    const std::unique_ptr<NavigationMesh> mesh = makeSquare();
    DetourNavigationMeshQuery query(*mesh);
    bool inside = false;
    Vector3 hit{};
    Vector3 normal{};
    // No wall within the radius: the radius itself.
    EXPECT_EQ(query.getDistanceToWall({5, 0, 5}, 2.0f, inside, hit, normal), 2.0f);
    EXPECT_TRUE(inside);
    // The point is one unit from the wall at z = 0, and the normal points from that wall back into
    // the square.
    EXPECT_NEAR(query.getDistanceToWall({5, 0, 1}, 2.0f, inside, hit, normal), 1.0f, 1e-5f);
    EXPECT_NEAR(normal.z, 1.0f, 1e-5f);
    // No polygon near: -1, outside.
    EXPECT_EQ(query.getDistanceToWall({30, 0, 30}, 2.0f, inside, hit, normal), -1.0f);
    EXPECT_FALSE(inside);

    f32 parameter = 0.0f;
    EXPECT_FALSE(query.raycast({1, 0, 1}, {9, 0, 9}, parameter)); // reaches the end
    EXPECT_GT(parameter, 1.0f);
    // The start lies on the wall and the ray leaves the mesh at once, so the hit is at fraction 0.
    EXPECT_TRUE(query.raycast({0, 0, 5}, {-5, 0, 5}, parameter)); // starts on the wall
    EXPECT_EQ(parameter, 0.0f);
    // The wall at x = 10 is 5 units into a ray of 10, hence 0.5.
    EXPECT_TRUE(query.raycast({5, 0, 5}, {15, 0, 5}, parameter));
    EXPECT_NEAR(parameter, 0.5f, 1e-5f);
    // Preset to show that the call writes the parameter even when it finds no polygon. The result
    // is false as for a free ray, so false alone does not prove that the start was on the mesh.
    parameter = 7.0f;
    EXPECT_FALSE(query.raycast({40, 0, 40}, {45, 0, 45}, parameter)); // no polygon near the start
    EXPECT_EQ(parameter, FLT_MAX);
}

// Radii and positions at the edges of the float range: the search stays within the mesh's
// one tile, and a huge radius finds the wall that a radius of the mesh's size finds.
TEST(DetourNavigationMeshQueryTest, WallDistanceWithHugeOrNonFiniteValues) {
    const std::unique_ptr<NavigationMesh> mesh = makeSquare();
    DetourNavigationMeshQuery query(*mesh);
    const f32 inf = std::numeric_limits<f32>::infinity();
    const f32 nan = std::numeric_limits<f32>::quiet_NaN();
    // This is 2 to the power of 31, the first value too large for a signed 32-bit integer. A tile
    // index computed from it without a limit would not fit.
    const f32 huge = 2147483648.0f;
    // The square runs from 0 to 10 on both axes, so the centre is 5 from the walls, (5, 0, 1) is 1
    // from the wall at z = 0, and (12, 0, 5) is 2 from the one at x = 10. A NaN in the position or
    // the radius, or an infinite position, has to end as "no polygon" even with an infinite
    // radius.
    const struct {
        Vector3 position;
        f32 radius;
        f32 distance; // -1: no polygon near
    } cases[] = {
        {{5, 0, 5}, huge, 5.0f},
        {{5, 0, 1}, inf, 1.0f},
        {{5, 0, 1}, 1e30f, 1.0f},
        {{12, 0, 5}, huge, 2.0f},       // beside the mesh, within its size
        {{30, 0, 30}, huge, -1.0f},     // farther from the mesh than its size
        {{1e30f, 0, 5}, 4294967296.0f, -1.0f},
        {{huge, 0, huge}, huge, -1.0f},
        {{5, 0, 5}, nan, -1.0f},
        {{nan, 0, 5}, 2.0f, -1.0f},
        {{-inf, 0, 5}, inf, -1.0f},
    };
    for (const auto& c : cases) {
        bool inside = false;
        Vector3 hit{};
        Vector3 normal{};
        EXPECT_NEAR(query.getDistanceToWall(c.position, c.radius, inside, hit, normal), c.distance,
                    1e-4f)
            << c.position.x << " " << c.position.z << " radius " << c.radius;
    }
}

TEST(DetourNavigationMeshQueryTest, RandomPointsAreReproducibleAndOnTheMesh) {
    RecastNavigation navigation(makeRamp());
    // Seeds the shared generator before each series, so the points depend on the seed alone and
    // not on what was drawn earlier in the process.
    const auto draw = [&](u32 seed) {
        RandomGenerator::getInstance().seed(seed);
        std::vector<Vector3> points(50);
        for (Vector3& point : points)
            EXPECT_TRUE(navigation.query.getRandomPoint(point));
        return points;
    };
    const std::vector<Vector3> first = draw(42);
    const std::vector<Vector3> again = draw(42);
    const std::vector<Vector3> other = draw(43);
    EXPECT_EQ(std::memcmp(first.data(), again.data(), first.size() * sizeof(Vector3)), 0);
    // Without this, a function that ignored the generator would pass the comparison above.
    EXPECT_NE(std::memcmp(first.data(), other.data(), first.size() * sizeof(Vector3)), 0);
    for (const Vector3& point : first) {
        dtPolyRef ref = 0;
        f32 nearest[3];
        bool over = false;
        // The box is kept tiny, and Detour's "over" flag further demands that the point lies above
        // the polygon and not just near it.
        const f32 extents[] = {0.1f, 0.5f, 0.1f};
        navigation.reference.query->findNearestPoly(&point.x, extents, &navigation.reference.filter,
                                                    &ref, nearest, &over);
        EXPECT_TRUE(over);
        EXPECT_NEAR(nearest[1], point.y, 1e-4f);
    }
}

TEST(DetourNavigationMeshQueryTest, VerticesQuantiseOntoTheCellGrid) {
    // Offsets from the minimum bound in cells, and the cell each becomes.
    const struct {
        // Halves round away from zero: 0.5 becomes 1, and -0.5 becomes -1, which is off the grid,
        // while -0.4 still becomes 0. At the other end 65535 is the last cell that fits 16 bits,
        // and 65535.6 rounds to 65536 and is refused.
        f32 cells;
        i32 expected; // -1: refused
    } cases[] = {{0.0f, 0}, {0.5f, 1}, {-0.4f, 0}, {-0.5f, -1}, {2.49f, 2}, {65535.0f, 65535},
                 {65535.6f, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cells);
        const f32 cellSize = 0.5f;
        // The upper bound of 20 does not limit the vertices: cell 65535 lies at 10 + 32767.5 and
        // is still accepted.
        NavigationMesh mesh({10, 0, 0}, {20, 4, 10}, cellSize, 0.25f, 3, 1, 3);
        mesh.addVertex({10.0f + c.cells * cellSize, 0, 0});
        mesh.addVertex({14, 0, 5});
        mesh.addVertex({14, 0, 0});
        u16 vertices[] = {0, 1, 2};
        // The other two vertices lie at x = 14, which is 8 cells from the minimum. A first vertex
        // beyond them turns the triangle over, and swapping the two restores the winding, so that
        // only the grid decides the outcome.
        if (c.cells > 8.0f) std::swap(vertices[1], vertices[2]); // the tile's winding
        const u16 none[] = {0xFFFF, 0xFFFF, 0xFFFF};
        mesh.addPolygon(3, vertices, none, 0.0f);
        // Has to exist before the query, which builds the tile and logs in its constructor.
        RecordingLogSink log;
        DetourNavigationMeshQuery query(mesh);
        if (c.expected < 0) {
            EXPECT_FALSE(query.isBuilt());
            EXPECT_EQ(log.joined(), "Error: Navigation mesh vertex 0 lies outside the mesh's cell grid\n");
            continue;
        }
        ASSERT_TRUE(query.isBuilt());
        const dtMeshTile* const tile = query.getNavMesh()->getTile(0);
        // The tile's vertex is the minimum plus whole cells: an offset of 0.5 cells is stored as
        // cell 1 and comes back as 10.5.
        EXPECT_EQ(tile->verts[0], 10.0f + static_cast<f32>(c.expected) * cellSize);
        EXPECT_EQ(log.joined(), "");
    }
}

TEST(DetourNavigationMeshQueryTest, PolygonsTheTileCannotTakeAreLeftOut) {
    // Two triangles of a fan around vertex 0 sharing the edge 0-2, among polygons the tile
    // cannot take: each of those is left out with a warning and the two renumbered.
    NavigationMesh mesh({-10, -1, -10}, {10, 1, 10}, 0.25f, 0.25f, 8, 7, 40);
    mesh.addVertex({0, 0, 0});
    for (int i = 0; i < 7; ++i) {
        // The angle falls so that the fan has the winding the tile expects. Seven vertices at 0.9
        // radians apart span 5.4, less than a full turn, so the rim does not overlap itself.
        const f32 angle = -0.9f * static_cast<f32>(i);
        mesh.addVertex({5.0f * std::cos(angle), 0, 5.0f * std::sin(angle)});
    }
    const u16 none = 0xFFFF;
    const u16 heptagon[] = {1, 2, 3, 4, 5, 6, 7};
    const u16 noNeighbours[] = {none, none, none, none, none, none, none};
    // Edge 0-1 names the triangle itself and edge 1-2 a polygon without that edge: neither
    // is a neighbour. Edge 2-0 borders polygon 3, which runs along it from 0 to 2.
    const u16 first[] = {0, 1, 2};
    const u16 firstNeighbours[] = {1, 3, 3};
    // The vertices are numbered 0 to 7, so 9 does not exist.
    const u16 unknown[] = {0, 9, 2};
    const u16 second[] = {0, 2, 3};
    const u16 secondNeighbours[] = {1, none, none};
    const u16 twice[] = {0, 2, 2, 3};
    // The first triangle run the other way round.
    const u16 backwards[] = {0, 2, 1};
    const u16 two[] = {0, 2};
    mesh.addPolygon(7, heptagon, noNeighbours, 0.0f);
    mesh.addPolygon(3, first, firstNeighbours, 0.0f);
    mesh.addPolygon(3, unknown, noNeighbours, 0.0f);
    mesh.addPolygon(3, second, secondNeighbours, 0.0f);
    mesh.addPolygon(4, twice, noNeighbours, 0.0f);
    mesh.addPolygon(3, backwards, noNeighbours, 0.0f);
    mesh.addPolygon(2, two, noNeighbours, 0.0f);
    RecordingLogSink log;
    DetourNavigationMeshQuery query(mesh);
    // One warning for each rejected polygon, in mesh order and with the mesh's own numbers, not
    // those of the tile.
    const char* const warnings[] = {
        "polygon 0 has 7 vertices, more than the 6 a polygon may have",
        "polygon 2 has 3 vertices, one of them unknown",
        "polygon 4 has 4 vertices, one of them twice",
        "polygon 5 has 3 vertices but no convex outline in the tile's winding",
        "polygon 6 has 2 vertices, too few for a polygon",
    };
    std::string expected;
    for (const char* warning : warnings)
        expected += std::string("Warning: Navigation mesh ") + warning + "; it is left out\n";
    EXPECT_EQ(log.joined(), expected);
    ASSERT_TRUE(query.isBuilt());
    const dtMeshTile* const tile = query.getNavMesh()->getTile(0);
    // Mesh polygons 1 and 3 are left and become 0 and 1 in the tile, so links between them have to
    // be renumbered as well.
    ASSERT_EQ(tile->header->polyCount, 2);
    // Detour stores neighbours plus one, 0 for none.
    EXPECT_EQ(tile->polys[0].neis[0], 0);
    EXPECT_EQ(tile->polys[0].neis[1], 0);
    // The edge 2-0 named mesh polygon 3, now tile polygon 1, which is stored as 2. The other
    // triangle points back to tile polygon 0, stored as 1.
    EXPECT_EQ(tile->polys[0].neis[2], 2);
    EXPECT_EQ(tile->polys[1].neis[0], 1);
    NavPathRequest request;
    // The start lies between rim vertices 1 and 2 and the end between 2 and 3, so the corridor has
    // to cross the shared edge and holds both triangles.
    request.start = {2.0f, 0, -0.5f};
    request.end = {0.5f, 0, -2.5f};
    dtPolyRef corridor[DetourNavigationMeshQuery::MaxCorridorPolygons];
    EXPECT_EQ(query.findCorridor(request, corridor), 2u);
}

TEST(DetourNavigationMeshQueryTest, UnbuiltMeshesFailEveryQuery) {
    const u16 vertices[] = {0, 1, 2};
    const u16 none[] = {0xFFFF, 0xFFFF, 0xFFFF};
    const struct {
        const char* name;
        // 65535 is 0xFFFF, a vertex count that Detour does not accept.
        u32 vertexCount;
        bool withPolygon;
        const char* log;
    } cases[] = {
        {"no vertices", 0, true, "Error: No vertices to create navmesh\n"},
        {"no polygons", 3, false, "Error: Could not build Detour navmesh.\n"},
        {"too many vertices", 65535, true, "Error: Could not build Detour navmesh.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NavigationMesh mesh({0, 0, 0}, {10, 1, 10}, 0.5f, 0.5f, c.vertexCount, 1, 3);
        // The positions repeat within a 3 x 2 patch inside the bounds, so even 65535 vertices fit
        // the cell grid and it is the count that makes the build fail.
        for (u32 i = 0; i < c.vertexCount; ++i)
            mesh.addVertex({static_cast<f32>(i % 3), 0, static_cast<f32>(i % 2)});
        if (c.withPolygon) mesh.addPolygon(3, vertices, none, 0.0f);
        RecordingLogSink log;
        DetourNavigationMeshQuery query(mesh);
        EXPECT_EQ(log.joined(), c.log);
        EXPECT_FALSE(query.isBuilt());
        // A path object comes back even without a mesh. It is marked as failed and is handed back
        // like any other.
        NavigationMeshPath* const path = query.findPath(NavPathRequest());
        EXPECT_TRUE(path->failed);
        query.releasePath(path);
        // Starts as true so that the check below shows it being cleared.
        bool inside = true;
        Vector3 hit{};
        Vector3 normal{};
        EXPECT_EQ(query.getDistanceToWall({0, 0, 0}, 1.0f, inside, hit, normal), -1.0f);
        EXPECT_FALSE(inside);
        f32 parameter = 0.0f;
        EXPECT_FALSE(query.raycast({0, 0, 0}, {1, 0, 1}, parameter));
        EXPECT_EQ(parameter, FLT_MAX);
        // Starts with a value of its own to show that a failed draw leaves the point alone.
        Vector3 point{7, 7, 7};
        EXPECT_FALSE(query.getRandomPoint(point));
        EXPECT_EQ(point.x, 7.0f);
    }
}

TEST(DetourNavigationMeshQueryTest, VisitedPolygonsMergeIntoTheCorridorFront) {
    // The corridor entry furthest along that was also visited is the meeting point. Everything up
    // to it is replaced by the visits from there on, latest first, so that the current polygon
    // leads. For {1, 2, 3} and visits {1, 5, 6} the meeting point is 1, which gives 6, 5, 1, 2, 3.
    const struct {
        u32 start;
        std::vector<dtPolyRef> corridor;
        std::vector<dtPolyRef> visited;
        std::vector<dtPolyRef> expected;
        u32 expectedStart;
    } cases[] = {
        {0, {1, 2, 3, 4}, {1, 2}, {2, 3, 4}, 1},        // moved on into the next polygon
        {0, {1, 2, 3, 4}, {1}, {1, 2, 3, 4}, 0},         // stayed
        {0, {1, 2, 3, 4}, {1, 2, 3}, {3, 4}, 2},         // the furthest corridor polygon counts
        {0, {1, 2, 3}, {1, 5, 6}, {6, 5, 1, 2, 3}, 0},    // left the corridor: visits in reverse
        {2, {1, 2, 3}, {1, 5}, {5, 1, 2, 3}, 1},          // ... into the room before it
        {1, {1, 2, 3}, {1, 5, 6}, {6, 5, 1, 2, 3}, 0},    // ... or moved to the front
        {0, {1, 2, 3}, {9, 8}, {1, 2, 3}, 0},            // nothing shared: unchanged
        {3, {1, 2, 3}, {9, 8}, {1, 2, 3}, 3},
        {0, {5, 6}, {6, 5, 6}, {6, 5, 6}, 0},             // of repeated visits the earliest counts
    };
    for (const auto& c : cases) {
        // Lays the corridor out behind c.start unused entries, the room into which a merge can
        // grow without moving the rest. With start 2 and one new polygon the corridor begins at 1;
        // with start 1 and two new ones the room is too small, so it moves to 0.
        std::vector<dtPolyRef> buffer(c.start, 0);
        buffer.insert(buffer.end(), c.corridor.begin(), c.corridor.end());
        buffer.resize(8);
        u32 start = c.start;
        const u32 count = mergeVisitedPolygons(buffer.data(), start, static_cast<u32>(c.corridor.size()),
                                               8, c.visited.data(), static_cast<u32>(c.visited.size()));
        EXPECT_EQ(start, c.expectedStart);
        EXPECT_EQ(std::vector<dtPolyRef>(buffer.begin() + start, buffer.begin() + start + count), c.expected);
    }
    // Cut to the buffer's size.
    dtPolyRef corridor[4] = {1, 2, 3, 4};
    // The visits meet the corridor at 2 and give 7, 6, 5, 2. These fill all four places, so the
    // rest of the corridor, 3 and 4, is dropped.
    const dtPolyRef visited[] = {2, 5, 6, 7};
    u32 start = 0;
    EXPECT_EQ(mergeVisitedPolygons(corridor, start, 4, 4, visited, 4), 4u);
    EXPECT_EQ(corridor[0], 7u);
    EXPECT_EQ(corridor[3], 2u);
}

// The merge in its plainest form: every corridor entry from the far end against every visit.
u32 plainMerge(dtPolyRef* corridor, u32 count, u32 maxCount, const dtPolyRef* visited,
               u32 visitedCount) {
    // Runs from the far end, so the first match found is the furthest corridor entry, and for a
    // repeated visit the earliest one. The i-- inside the condition lets the unsigned counter
    // reach 0 without wrapping.
    for (u32 i = count; i-- > 0;)
        for (u32 j = 0; j < visitedCount; ++j) {
            if (corridor[i] != visited[j]) continue;
            const u32 taken = visitedCount - j;
            // The difference cannot wrap, because taken is at most visitedCount, which the caller
            // keeps within maxCount.
            const u32 kept = std::min(count - (i + 1), maxCount - taken);
            // Reversed and then cut to taken entries, this leaves the visits from the last back to
            // j. Building it in a separate vector matters, as the corridor's tail is still read
            // before the front is overwritten.
            std::vector<dtPolyRef> merged(visited, visited + visitedCount);
            std::reverse(merged.begin(), merged.end());
            merged.resize(taken);
            merged.insert(merged.end(), corridor + i + 1, corridor + i + 1 + kept);
            std::copy(merged.begin(), merged.end(), corridor);
            return taken + kept;
        }
    // Nothing shared: the corridor stays as it is.
    return count;
}

TEST(DetourNavigationMeshQueryTest, VisitedPolygonMergeEqualsThePlainMergeOnRandomCorridors) {
    // A fixed seed and a generator whose sequence the standard defines give the same rounds on
    // every run, so the round number in a failure message can be reproduced.
    std::mt19937 generator(17);
    // Few distinct references give repeats and shared entries; references 64 apart share
    // their low bits.
    const dtPolyRef references[] = {1, 2, 3, 65, 129, 66, 0x7FFFFFFF, 0xFFFFFFFF, 4096, 64};
    auto draw = [&] { return references[generator() % std::size(references)]; };
    for (int round = 0; round < 3000; ++round) {
        // The ranges keep start + count within the buffer and include the extremes: an empty
        // corridor, a full one, no visits, and no room in front.
        const u32 maxCount = 1 + generator() % 256;
        const u32 count = generator() % (maxCount + 1);
        const u32 visitedCount = generator() % 17;
        const u32 initialStart = generator() % (maxCount - count + 1);
        std::vector<dtPolyRef> buffer(maxCount);
        std::vector<dtPolyRef> visited(visitedCount);
        std::generate_n(buffer.begin() + initialStart, count, draw);
        std::generate(visited.begin(), visited.end(), draw);
        if (visitedCount > maxCount) continue; // a move never visits more than the corridor holds
        // The plain merge knows no start offset, so its copy begins with the corridor. It is then
        // stretched to the full size, because a merge may write up to maxCount entries.
        std::vector<dtPolyRef> expected(buffer.begin() + initialStart, buffer.end());
        expected.resize(maxCount);
        const u32 expectedCount = plainMerge(expected.data(), count, maxCount, visited.data(), visitedCount);
        u32 start = initialStart;
        const u32 mergedCount = mergeVisitedPolygons(buffer.data(), start, count, maxCount,
                                                     visited.data(), visitedCount);
        ASSERT_EQ(mergedCount, expectedCount) << round;
        // Checked before the comparison below, which would otherwise read past the end of the
        // buffer.
        ASSERT_LE(start + mergedCount, maxCount) << round;
        EXPECT_TRUE(std::equal(buffer.begin() + start, buffer.begin() + start + mergedCount,
                               expected.begin()))
            << round;
    }
}

} // namespace
