#pragma once

#include "base/navigation/NavPathRequest.h"
#include "base/navigation/NavigationMeshPath.h"

#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include <memory>

class NavigationMesh;
class NavigationCorridorSearch;

// A navigation mesh as one Detour tile with its query object: smoothed paths, distances to
// walls, walkability rays and random points. Built once from a NavigationMesh, which it
// only reads and does not keep. A build that stops (no vertices, a polygon table Detour
// refuses, coordinates outside the cell grid) leaves an object whose queries all fail:
// no path, -1, false.
class DetourNavigationMeshQuery {
public:
    // Half-extents of the box in which a point looks for its polygon.
    static constexpr f32 SearchExtents[3] = {2.0f, 4.0f, 2.0f};
    static constexpr u32 MaxCorridorPolygons = 256;
    static constexpr u32 MaxPathPoints = 2048;
    static constexpr u32 MaxVisitedPolygons = 16;
    static constexpr u32 MaxPolygonVertices = 6;

    // Path costs that penalise steep segments. Detour's own search cannot call this cost
    // (its filter has no virtual cost in the Debian build), so a path whose limits reject
    // some slopes is searched by NavigationCorridorSearch instead.
    class PathQueryFilter : public dtQueryFilter {
    public:
        // Angles in radians; each limit is the sine of its angle, clamped at 1.57079.
        void setSlopeLimits(f32 minimumSlope, f32 maximumSlope, f32 penalty);
        // Cost of the segment a to b inside polygon current: its length, times the penalty
        // when its rise per length lies outside the limits (or is not a number), times the
        // area cost of the polygon.
        f32 getCost(const f32* a, const f32* b, const dtPoly& current) const;
        // Detour's pass test, by the include and exclude flags (the library keeps its own
        // inline).
        bool passes(const dtPoly& polygon) const {
            return (polygon.flags & getIncludeFlags()) != 0 && (polygon.flags & getExcludeFlags()) == 0;
        }
        // True when no segment can lie outside the limits: the cost is then Detour's own.
        bool acceptsEverySlope() const { return minimumLimit <= -1.0f && maximumLimit >= 1.0f; }

    private:
        f32 minimumLimit = -1.0f;
        f32 maximumLimit = 1.0f;
        f32 slopePenalty = NavPathRequest::DefaultSlopePenalty;
    };

    explicit DetourNavigationMeshQuery(const NavigationMesh& mesh);
    virtual ~DetourNavigationMeshQuery();

    DetourNavigationMeshQuery(const DetourNavigationMeshQuery&) = delete;
    DetourNavigationMeshQuery& operator=(const DetourNavigationMeshQuery&) = delete;

    // A path, the caller's until releasePath. Never null.
    virtual NavigationMeshPath* findPath(const NavPathRequest& request);
    // Takes back a path of findPath; the last one taken back serves the next findPath, so
    // that a query after a query allocates nothing.
    virtual void releasePath(NavigationMeshPath* path);
    // Distance from position to the nearest wall within radius (radius when none is
    // nearer), with the hit and its normal; -1 and inside false when no polygon is near.
    virtual f32 getDistanceToWall(const Vector3& position, f32 radius, bool& inside,
                                  Vector3& hitPosition, Vector3& hitNormal);
    // True when a wall stops the walk from start towards end at start + (end - start) * t
    // with t = hitParameter <= 1. False when end is reached (hitParameter above 1) or when
    // no polygon lies near start (hitParameter then FLT_MAX).
    virtual bool raycast(const Vector3& start, const Vector3& end, f32& hitParameter);
    // A point on the mesh drawn with the engine's RandomGenerator; false, point untouched,
    // when Detour finds none.
    virtual bool getRandomPoint(Vector3& point);

    // The Detour tile of the mesh (allocated with dtAlloc, the caller's), or false after
    // logging why there is none.
    static bool createTileData(const NavigationMesh& mesh, unsigned char*& data, int& dataSize);
    // A navigation mesh of the one tile of that data: its origin and size are the tile's.
    static dtNavMeshParams singleTileParams(const unsigned char* data);
    // The query's node pool for a tile of that many polygons.
    static int queryNodeCount(int polygons);

    bool isBuilt() const { return built; }
    // The Detour objects, for callers that compare with Detour's own answers.
    const dtNavMesh* getNavMesh() const { return navMesh.get(); }
    const dtNavMeshQuery* getNavMeshQuery() const { return query.get(); }
    const dtQueryFilter& getDefaultFilter() const { return defaultFilter; }

    // The corridor from the polygon nearest start to the one nearest end: Detour's search
    // when the filter takes every slope, ours otherwise. 0 when there is none.
    u32 findCorridor(const NavPathRequest& request, dtPolyRef* corridor);

private:
    struct Deleters {
        void operator()(dtNavMesh* mesh) const;
        void operator()(dtNavMeshQuery* query) const;
    };

    void build(const NavigationMesh& mesh);
    dtPolyRef findNearestPolygon(const Vector3& position, const f32* extents) const;
    // Shrinks the horizontal half-extents of a search box at position to the mesh; false
    // when the box cannot reach a polygon.
    bool boundSearchBox(const Vector3& position, f32 extents[3]) const;
    // Steps along the corridor, which lies at the front of a buffer of MaxCorridorPolygons.
    void smoothCorridor(const NavPathRequest& request, dtPolyRef* buffer, u32 count,
                        NavigationMeshPath& path) const;
    bool findSteeringPoint(const Vector3& position, const Vector3& target,
                           const dtPolyRef* corridor, u32 count, Vector3& steerPoint,
                           bool& endOfPath) const;
    f32 heightOnPolygon(dtPolyRef polygon, const Vector3& position) const;

    std::unique_ptr<dtNavMesh, Deleters> navMesh;
    std::unique_ptr<dtNavMeshQuery, Deleters> query;
    dtQueryFilter defaultFilter;
    std::unique_ptr<NavigationCorridorSearch> slopeSearch;
    std::unique_ptr<NavigationMeshPath> sparePath;
    bool built = false;
};

// Merges the polygons that a move along the surface visited into the front of the
// corridor of count entries from buffer[start]: from the last corridor entry that was
// visited, the corridor restarts at the polygon where the move ended. Where the new front
// fits before the rest, start moves on and the rest stays where it is; otherwise the
// corridor moves to the buffer's front (start 0). Returns the new count (at most maxCount,
// the buffer's size).
u32 mergeVisitedPolygons(dtPolyRef* buffer, u32& start, u32 count, u32 maxCount,
                         const dtPolyRef* visited, u32 visitedCount);
