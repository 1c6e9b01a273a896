/*
 * Compares the corridor search under test with Detour's own findPath on the same Recast meshes,
 * then checks slope limits, bad references, truncation and the filter's costs separately. The
 * helpers turn two points into polygon references, run one of the searches into a 256-entry buffer
 * and return a Corridor, which corridorCost measures so that different polygon lists can still be
 * compared. Each search is constructed from the fixture's reference mesh, the one nearestPolygon
 * looks points up in, so references can pass freely between the two.
 */
#include "NavigationFixtures.h"

#include "base/navigation/NavigationCorridorSearch.h"

#include <DetourCommon.h>

#include <algorithm>

namespace {

using PathQueryFilter = DetourNavigationMeshQuery::PathQueryFilter;

// The end points are kept with the polygons because the cost includes the leg from the start to
// the first crossed edge and the one from the last edge to the end.
struct Corridor {
    std::vector<dtPolyRef> polygons;
    Vector3 start;
    Vector3 end;
};

// The corridor's length through the midpoints of the edges it crosses, as both searches
// measure it.
f32 corridorCost(const dtNavMesh& mesh, const Corridor& corridor) {
    f32 cost = 0.0f;
    f32 previous[3];
    dtVcopy(previous, &corridor.start.x);
    // Each step finds the edge leading from polygon i - 1 to polygon i. With one polygon or none
    // the loop is skipped and the cost is the straight distance from start to end.
    for (size_t i = 1; i < corridor.polygons.size(); ++i) {
        const dtMeshTile* tile = nullptr;
        const dtPoly* poly = nullptr;
        mesh.getTileAndPolyByRefUnsafe(corridor.polygons[i - 1], &tile, &poly);
        // If no link leads to the next polygon, nothing is added and the next leg is measured from
        // the old point.
        for (u32 link = poly->firstLink; link != DT_NULL_LINK; link = tile->links[link].next) {
            if (tile->links[link].ref != corridor.polygons[i]) continue;
            const u8 edge = tile->links[link].edge;
            f32 middle[3];
            // The modulo closes the outline: in a polygon of 5 vertices, edge 4 runs from vertex 4
            // back to vertex 0.
            dtVlerp(middle, &tile->verts[3 * poly->verts[edge]],
                    &tile->verts[3 * poly->verts[(edge + 1) % poly->vertCount]], 0.5f);
            cost += dtVdist(previous, middle);
            dtVcopy(previous, middle);
            // One crossing per step, even if several links lead to the same neighbour.
            break;
        }
    }
    return cost + dtVdist(previous, &corridor.end.x);
}

// The reference starts at 0, Detour's null reference, so a point with no polygon within the search
// extents yields 0 instead of an error.
dtPolyRef nearestPolygon(const RecastNavigation& navigation, const Vector3& point) {
    dtPolyRef ref = 0;
    f32 nearest[3];
    navigation.reference.query->findNearestPoly(&point.x, DetourNavigationMeshQuery::SearchExtents,
                                                &navigation.reference.filter, &ref, nearest);
    return ref;
}

// The buffer is sized before the call because the search writes through a raw pointer; the limit
// passed must match that size. Cutting it to the returned count lets two corridors be compared
// with ==.
Corridor searchOurs(NavigationCorridorSearch& search, const RecastNavigation& navigation,
                    const Vector3& start, const Vector3& end, const PathQueryFilter& filter) {
    Corridor corridor{std::vector<dtPolyRef>(256), start, end};
    const u32 count = search.findCorridor(nearestPolygon(navigation, start),
                                          nearestPolygon(navigation, end), &start.x, &end.x,
                                          filter, corridor.polygons.data(), 256);
    corridor.polygons.resize(count);
    return corridor;
}

// Uses the fixture's filter and takes none from the caller, so slope limits set for the other
// search have no effect here.
Corridor searchDetours(const RecastNavigation& navigation, const Vector3& start, const Vector3& end) {
    Corridor corridor{std::vector<dtPolyRef>(256), start, end};
    int count = 0;
    navigation.reference.query->findPath(nearestPolygon(navigation, start),
                                         nearestPolygon(navigation, end), &start.x, &end.x,
                                         &navigation.reference.filter, corridor.polygons.data(),
                                         &count, 256);
    corridor.polygons.resize(static_cast<size_t>(count));
    return corridor;
}

TEST(NavigationCorridorSearchTest, DefaultCostsGiveDetoursCorridors) {
    for (TriangleSoup (*make)() : {makePlaneWithBoxes, makeRamp, makeStairs, makeTwoIslands}) {
        RecastNavigation navigation(make());
        NavigationCorridorSearch search(*navigation.reference.navMesh);
        PathQueryFilter filter;
        filter.setSlopeLimits(NavPathRequest::DefaultMinimumSlope,
                              NavPathRequest::DefaultMaximumSlope, 10000.0f);
        // The costs are comparable with Detour's only if the factor of 10000 can never apply, so
        // the test stops here if these limits exclude anything.
        ASSERT_TRUE(filter.acceptsEverySlope());
        u32 identical = 0;
        const auto pairs = navigation.requestPairs(200, 5);
        for (const auto& [start, end] : pairs) {
            const Corridor ours = searchOurs(search, navigation, start, end, filter);
            const Corridor theirs = searchDetours(navigation, start, end);
            // front() and back() below need at least one polygon.
            ASSERT_FALSE(ours.polygons.empty());
            EXPECT_EQ(ours.polygons.front(), theirs.polygons.front());
            EXPECT_EQ(ours.polygons.back(), theirs.polygons.back());
            const f32 expected = corridorCost(*navigation.reference.navMesh, theirs);
            // The absolute part keeps the tolerance above zero for very short paths: a cost of 50
            // allows 0.00501, a cost of 0 allows 0.00001.
            EXPECT_NEAR(corridorCost(*navigation.reference.navMesh, ours), expected,
                        1e-4f * expected + 1e-5f);
            identical += ours.polygons == theirs.polygons ? 1 : 0;
        }
        // With 200 pairs at least 180 corridors must match polygon for polygon.
        EXPECT_GE(identical, pairs.size() * 9 / 10); // differing only where costs tie
    }
}

TEST(NavigationCorridorSearchTest, SlopeLimitsLeadAroundTheRidge) {
    RecastNavigation navigation(makeRamp());
    NavigationCorridorSearch search(*navigation.reference.navMesh);
    const Vector3 start{2.0f, 0.0f, 5.0f};
    const Vector3 end{58.0f, 0.0f, 5.0f};
    // Takes the greatest y and z over all vertices of the corridor's polygons, so a polygon counts
    // in full even if the path only clips it. An empty corridor gives -1 and 0, which fails the
    // two lower bounds checked below.
    const auto highestAndFarthest = [&](const Corridor& corridor) {
        f32 highest = -1.0f;
        f32 farthest = 0.0f;
        for (const dtPolyRef ref : corridor.polygons) {
            const dtMeshTile* tile = nullptr;
            const dtPoly* poly = nullptr;
            navigation.reference.navMesh->getTileAndPolyByRefUnsafe(ref, &tile, &poly);
            for (u32 i = 0; i < poly->vertCount; ++i) {
                highest = std::max(highest, tile->verts[3 * poly->verts[i] + 1]);
                farthest = std::max(farthest, tile->verts[3 * poly->verts[i] + 2]);
            }
        }
        return std::pair{highest, farthest};
    };
    PathQueryFilter everySlope;
    const auto [overHeight, overDepth] = highestAndFarthest(searchOurs(search, navigation, start, end, everySlope));
    EXPECT_GT(overHeight, 2.5f); // over the ridge top
    (void)overDepth;

    PathQueryFilter gentle;
    // Angles in radians, about 1.1 degrees either way. Steeper ground is not forbidden but costs
    // 10000 times its length, so a much longer level way round is cheaper.
    gentle.setSlopeLimits(-0.02f, 0.02f, 10000.0f);
    const Corridor around = searchOurs(search, navigation, start, end, gentle);
    const auto [aroundHeight, aroundDepth] = highestAndFarthest(around);
    EXPECT_LT(aroundHeight, 1.5f); // at most the ramps' feet, beside the lane
    EXPECT_GT(aroundDepth, 14.0f); // through the lane behind the ridge

    // The query object picks our search for limited slopes and Detour's otherwise.
    NavPathRequest request;
    request.start = start;
    request.end = end;
    // These must equal the limits of the filter above, or the two corridors would not be
    // comparable.
    request.minimumSlope = -0.02f;
    request.maximumSlope = 0.02f;
    dtPolyRef corridor[DetourNavigationMeshQuery::MaxCorridorPolygons];
    const u32 count = navigation.query.findCorridor(request, corridor);
    // Given both end iterators, std::equal also fails when the lengths differ.
    EXPECT_TRUE(std::equal(corridor, corridor + count, around.polygons.begin(), around.polygons.end()));
}

TEST(NavigationCorridorSearchTest, UnreachableEndsAndBadReferences) {
    RecastNavigation navigation(makeTwoIslands());
    NavigationCorridorSearch search(*navigation.reference.navMesh);
    PathQueryFilter filter;
    filter.setSlopeLimits(0.0f, 1.0f, 5.0f);
    const Vector3 start{2.0f, 0.0f, 5.0f};
    const Vector3 end{20.0f, 0.0f, 5.0f};
    // The end lies on the other island, so the corridor can only lead part of the way. The two
    // searches use different filters, hence only the last polygons are compared and not the routes
    // to them.
    const Corridor partial = searchOurs(search, navigation, start, end, filter);
    const Corridor theirs = searchDetours(navigation, start, end);
    EXPECT_EQ(partial.polygons.back(), theirs.polygons.back()); // nearest to the end
    dtPolyRef corridor[4];
    const dtPolyRef startRef = nearestPolygon(navigation, start);
    EXPECT_EQ(search.findCorridor(0, startRef, &start.x, &end.x, filter, corridor, 4), 0u);
    // An end reference that names no polygon gives an empty result, not a partial corridor.
    EXPECT_EQ(search.findCorridor(startRef, startRef + 100000, &start.x, &end.x, filter, corridor, 4), 0u);
    // Equal references give a corridor of that one polygon, although the end point passed lies 18
    // units away.
    EXPECT_EQ(search.findCorridor(startRef, startRef, &start.x, &end.x, filter, corridor, 4), 1u);
    EXPECT_EQ(corridor[0], startRef);
}

TEST(NavigationCorridorSearchTest, LongCorridorsKeepTheirFirstPolygons) {
    RecastNavigation navigation(makeBoxField(12));
    NavigationCorridorSearch search(*navigation.reference.navMesh);
    PathQueryFilter filter;
    filter.setSlopeLimits(-1.0f, 1.0f, 2.0f);
    const Vector3 start{0.5f, 0.0f, 0.5f};
    const Vector3 end{48.0f, 0.0f, 48.0f};
    // This list is not cut to size, so count, not back(), tells where the last polygon is.
    Corridor full{std::vector<dtPolyRef>(256), start, end};
    const u32 count = search.findCorridor(nearestPolygon(navigation, start), nearestPolygon(navigation, end),
                                          &start.x, &end.x, filter, full.polygons.data(), 256);
    // A corridor of 8 polygons or fewer would fit the short buffer and leave nothing to truncate.
    ASSERT_GT(count, 8u);
    dtPolyRef cut[8];
    EXPECT_EQ(search.findCorridor(full.polygons[0], full.polygons[count - 1], &start.x, &end.x,
                                  filter, cut, 8),
              8u);
    EXPECT_TRUE(std::equal(cut, cut + 8, full.polygons.begin()));
}

TEST(NavigationCorridorSearchTest, SlopeFilterCosts) {
    const dtPoly flatArea{}; // area 0, cost 1
    const f32 origin[] = {0, 0, 0};
    // The cost is the length, multiplied by 10000 if the slope lies outside the limits. For the
    // falling case the length is sqrt(10), about 3.162, and the sine is -1 / 3.162 = -0.316, below
    // the minimum's 0.0998, so about 31623 is expected.
    const struct {
        const char* name;
        f32 minimumSlope;
        f32 maximumSlope;
        f32 end[3];
        f32 expected;
    } cases[] = {
        {"defaults, flat", -1.57079f, 1.57079f, {3, 0, 4}, 5.0f},
        {"defaults, steep", -1.57079f, 1.57079f, {0, -5, 0}, 5.0f},
        {"minimum 0.1, flat", 0.1f, 1.57079f, {3, 0, 4}, 50000.0f},
        {"minimum 0.1, falling", 0.1f, 1.57079f, {3, -1, 0}, 10000.0f * std::sqrt(10.0f)},
        {"minimum 0.1, rising", 0.1f, 1.57079f, {3, 1, 0}, std::sqrt(10.0f)},
        {"maximum 0.1, rising", -1.57079f, 0.1f, {3, 1, 0}, 10000.0f * std::sqrt(10.0f)},
        {"zero length", 0.1f, 0.2f, {0, 0, 0}, 0.0f},
        {"beyond the clamp", 2.0f, 3.0f, {0, 1, 0}, 1.0f}, // both limits 1: a vertical rise passes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PathQueryFilter filter;
        filter.setSlopeLimits(c.minimumSlope, c.maximumSlope, 10000.0f);
        // The tolerance is relative and thus zero for the zero-length case: the cost must be
        // exactly 0, and a NaN from dividing by the length would fail.
        EXPECT_NEAR(filter.getCost(origin, c.end, flatArea), c.expected, 1e-3f * c.expected);
    }
    // The limits are inclusive: a rise of exactly the limit's sine costs the length.
    PathQueryFilter filter;
    filter.setSlopeLimits(0.1f, 1.57079f, 10000.0f);
    // About 0.0998, since cos(pi/2 - a) equals sin(a).
    const f32 limit = std::cos(1.57079f - 0.1f);
    f32 end[] = {1.0f, limit, 0.0f};
    // The first end point has a sine of about 0.0993, slightly too low. This loop raises y one
    // float at a time until the limit is reached, and the next one lengthens x to take back any
    // overshoot.
    while ((end[1] - origin[1]) / dtVdist(origin, end) < limit)
        end[1] = std::nextafter(end[1], 1.0f);
    while ((end[1] - origin[1]) / dtVdist(origin, end) > limit)
        end[0] = std::nextafter(end[0], 2.0f);
    // Stepping may jump over the exact value, and then the check below would say nothing about an
    // inclusive limit.
    ASSERT_EQ(end[1] / dtVdist(origin, end), limit);
    EXPECT_EQ(filter.getCost(origin, end, flatArea), dtVdist(origin, end));
    // Area costs scale it.
    dtPoly expensive{};
    expensive.setArea(4);
    filter.setAreaCost(4, 2.5f);
    // The length is about 1.005, so area 4 at 2.5 per unit costs about 2.51.
    EXPECT_NEAR(filter.getCost(origin, end, expensive), 2.5f * dtVdist(origin, end), 1e-5f);
}

} // namespace
