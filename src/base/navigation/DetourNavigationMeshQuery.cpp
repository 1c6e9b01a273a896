/*
 * Builds a Detour navigation mesh of one tile from a NavigationMesh and answers path, wall, ray
 * and random point queries on it. The constructor puts the vertices on a 16-bit grid, drops and
 * renumbers polygons, and hands the tile to Detour; built is set when all of that has succeeded,
 * and the queries test it before they use Detour. A path starts as a corridor of polygons between
 * the two nearest ones. smoothCorridor then walks it in steps, and mergeVisitedPolygons keeps the
 * corridor's first polygon the one under the walker.
 */
#include "base/navigation/DetourNavigationMeshQuery.h"

#include "base/navigation/NavigationCorridorSearch.h"
#include "base/navigation/NavigationMesh.h"
#include "base/core/Log.h"
#include "base/util/Random.h"
#include "base/util/VectorMath.h"

#include <DetourAlloc.h>
#include <DetourCommon.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr f32 ReachRadius = 0.01f;
constexpr f64 HalfPi = 1.5707963267948966;
// The flags must not be 0: Detour's default filter passes a polygon when it has at least one of
// the included flags, so without any no query would find it.
constexpr u16 PolygonFlags = 0x0101;
constexpr u32 DroppedPolygon = 0xFFFFFFFF;
// Detour numbers vertices in 16 bits and keeps 0xFFFF for "no vertex".
constexpr u32 MaxTileVertices = 0xFFFF;
// Detour hashes its node pool into a quarter as many buckets, rounded up to a power of
// two: fewer than 4 nodes would give no bucket at all.
constexpr int MinQueryNodes = 4;
// Detour links its search nodes by 16-bit indices and refuses to set up a query with more nodes
// than this.
constexpr int MaxQueryNodes = 65535;
constexpr u32 MaxStraightPoints = 3;

void logError(const char* text) {
    Log::getInstance().writeText(text);
}

// (value - minimum) / step rounded half away from zero; false when it falls outside the
// 16 bits of a Detour vertex coordinate (or is not a number).
bool quantise(f32 value, f32 minimum, f32 step, u16& out) {
    // With minimum 0 and step 0.5, the value 1.25 gives 2.5 and rounds to 3. A value less than
    // half a step below the minimum still rounds to 0 and is accepted.
    const f32 quotient = (value - minimum) / step;
    const f32 rounded = std::trunc(quotient > 0.0f ? quotient + 0.5f : quotient - 0.5f);
    // The test is negated because a comparison with a NaN is false; a zero step, which gives an
    // infinity or a NaN, is refused the same way.
    if (!(rounded >= 0.0f && rounded <= 65535.0f)) return false;
    out = static_cast<u16>(rounded);
    return true;
}

// One vertex off the grid fails the whole mesh, whereas a bad polygon is merely left out later.
// Height has its own step, cellHeight; x and z share cellSize.
bool quantiseVertices(const NavigationMesh& mesh, std::vector<u16>& table) {
    const Vector3& minimum = mesh.getMinimumBound();
    const f32 cellSize = mesh.getCellSize();
    const f32 cellHeight = mesh.getCellHeight();
    table.resize(3ull * mesh.getVertexCount());
    for (u32 i = 0; i < mesh.getVertexCount(); ++i) {
        const Vector3& v = mesh.getVertices()[i];
        u16* const out = &table[3ull * i];
        if (!quantise(v.x, minimum.x, cellSize, out[0]) ||
            !quantise(v.y, minimum.y, cellHeight, out[1]) ||
            !quantise(v.z, minimum.z, cellSize, out[2])) {
            Log::getInstance()
                .writeText("Error: Navigation mesh vertex ")
                .writeUInt(i)
                .writeText(" lies outside the mesh's cell grid\n");
            return false;
        }
    }
    return true;
}

// The turn from edge a-b to edge b-c over x and z: negative for a turn the way Recast's and
// Detour's polygons wind, 0 when straight on.
i64 turn(const u16* a, const u16* b, const u16* c) {
    // The products need 64 bits: two differences of up to 65535 multiply to almost 2^32. For (x,
    // z) points (0, 0), (0, 10), (10, 10) the result is 0 * 0 - 10 * 10 = -100, a turn in the
    // accepted direction.
    const i64 ux = static_cast<i64>(b[0]) - a[0];
    const i64 uz = static_cast<i64>(b[2]) - a[2];
    const i64 vx = static_cast<i64>(c[0]) - b[0];
    const i64 vz = static_cast<i64>(c[2]) - b[2];
    return ux * vz - uz * vx;
}

// A convex outline wound as the tile's polygons are, with an area: Detour's walks assume it,
// and a ray can pass back and forth for ever between polygons that are not.
bool isConvexOutline(const NavigationMeshPolygon& polygon, const std::vector<u16>& vertices) {
    const u32 n = polygon.vertexCount;
    bool turns = false;
    for (u32 j = 0; j < n; ++j) {
        const i64 t = turn(&vertices[3ull * polygon.vertexIndices[j]],
                           &vertices[3ull * polygon.vertexIndices[(j + 1) % n]],
                           &vertices[3ull * polygon.vertexIndices[(j + 2) % n]]);
        // A single turn the other way refuses the outline, while a vertex in the middle of a
        // straight side gives 0 and is allowed. An outline whose turns are all 0 lies on one line,
        // for instance after rounding to the grid, and fails through turns.
        if (t > 0) return false;
        turns = turns || t < 0;
    }
    return turns;
}

// Why the Detour tile cannot take the polygon, or null when it can.
const char* polygonProblem(const NavigationMeshPolygon& polygon, const std::vector<u16>& vertices) {
    // The order of the checks matters: isConvexOutline looks vertices up without a range check, so
    // the indices must have been tested first. Each text continues the warning of numberPolygons,
    // as in "has 7 vertices, more than the 6 a polygon may have".
    const u32 n = polygon.vertexCount;
    if (n > DetourNavigationMeshQuery::MaxPolygonVertices)
        return " vertices, more than the 6 a polygon may have";
    if (n < 3) return " vertices, too few for a polygon";
    for (u32 j = 0; j < n; ++j) {
        if (polygon.vertexIndices[j] >= vertices.size() / 3) return " vertices, one of them unknown";
        for (u32 k = 0; k < j; ++k)
            if (polygon.vertexIndices[k] == polygon.vertexIndices[j]) return " vertices, one of them twice";
    }
    if (!isConvexOutline(polygon, vertices)) return " vertices but no convex outline in the tile's winding";
    return nullptr;
}

// The polygons' new numbers once those the tile cannot take are left out, each left-out
// one with a warning.
u32 numberPolygons(const NavigationMesh& mesh, const std::vector<u16>& vertices,
                   std::vector<u32>& numbers) {
    // Starting all entries as dropped means the loop has to write just the kept ones. If polygon 1
    // of three is refused, the numbers are 0, DroppedPolygon, 1, and neighbour indices have to be
    // translated through them.
    numbers.assign(mesh.getPolygonCount(), DroppedPolygon);
    u32 kept = 0;
    for (u32 i = 0; i < mesh.getPolygonCount(); ++i) {
        const NavigationMeshPolygon& polygon = mesh.getPolygon(i);
        const char* const problem = polygonProblem(polygon, vertices);
        if (problem == nullptr) {
            numbers[i] = kept++;
            continue;
        }
        Log::getInstance()
            .writeText("Warning: Navigation mesh polygon ")
            .writeUInt(i)
            .writeText(" has ")
            .writeUInt(polygon.vertexCount)
            .writeText(problem)
            .writeText("; it is left out\n");
    }
    return kept;
}

// True when the polygon has the edge from vertex a to vertex b.
bool hasEdge(const NavigationMeshPolygon& polygon, u16 a, u16 b) {
    // The edge is directed, and the remainder closes the outline from the last vertex back to the
    // first.
    for (u32 j = 0; j < polygon.vertexCount; ++j)
        if (polygon.vertexIndices[j] == a && polygon.vertexIndices[(j + 1) % polygon.vertexCount] == b)
            return true;
    return false;
}

// The new number of the neighbour across edge j of polygon i, or none when the edge has no
// neighbour the tile keeps: a neighbour must run along the edge the other way, so that the
// two lie on either side of it.
u16 neighbourAcross(const NavigationMesh& mesh, const std::vector<u32>& numbers, u32 i, u32 j) {
    const NavigationMeshPolygon& polygon = mesh.getPolygon(i);
    const u16 neighbour = polygon.neighbourIndices[j];
    // The range test has to come first, as it guards the lookup in numbers. An index beyond the
    // mesh, a dropped polygon and the polygon itself all count as no neighbour.
    if (neighbour >= numbers.size() || numbers[neighbour] == DroppedPolygon || neighbour == i)
        return NavigationMesh::NoNeighbour;
    const u16 a = polygon.vertexIndices[j];
    const u16 b = polygon.vertexIndices[(j + 1) % polygon.vertexCount];
    // An edge from vertex 5 to vertex 8 needs a neighbour with an edge from 8 to 5. Kept polygons
    // are all wound the same way, so one that also runs from 5 to 8 would lie on the same side.
    return hasEdge(mesh.getPolygon(neighbour), b, a) ? static_cast<u16>(numbers[neighbour])
                                                      : NavigationMesh::NoNeighbour;
}

// Six vertex numbers, then six neighbour numbers per polygon, 0xFFFF where there is none.
u32 buildPolygonTable(const NavigationMesh& mesh, const std::vector<u16>& vertices,
                      std::vector<u16>& table) {
    std::vector<u32> numbers;
    // All polygons are numbered before any neighbour is written, since a neighbour may come later
    // in the mesh than the polygon that refers to it.
    const u32 kept = numberPolygons(mesh, vertices, numbers);
    const u32 width = 2 * DetourNavigationMeshQuery::MaxPolygonVertices;
    // The fill marks the unused slots of polygons with fewer than six vertices, which is how
    // Detour finds where a polygon ends. With 12 entries each, polygon 2 has its vertices from
    // entry 24 and its neighbours from entry 30.
    table.assign(static_cast<u64>(kept) * width, NavigationMesh::NoNeighbour);
    for (u32 i = 0; i < mesh.getPolygonCount(); ++i) {
        if (numbers[i] == DroppedPolygon) continue;
        const NavigationMeshPolygon& polygon = mesh.getPolygon(i);
        u16* const entry = &table[static_cast<u64>(numbers[i]) * width];
        for (u32 j = 0; j < polygon.vertexCount; ++j) {
            entry[j] = polygon.vertexIndices[j];
            entry[DetourNavigationMeshQuery::MaxPolygonVertices + j] = neighbourAcross(mesh, numbers, i, j);
        }
    }
    return kept;
}

// findRandomPoint takes a plain function without a context argument, so the generator is reached
// through its singleton.
f32 drawRandom() {
    return static_cast<f32>(RandomGenerator::getInstance().next()) /
           static_cast<f32>(RandomGenerator::MaxValue);
}

// Horizontally within radius and vertically within height, both strictly.
bool isWithinReach(const Vector3& a, const Vector3& b, f32 radius, f32 height) {
    const f32 dx = a.x - b.x;
    const f32 dz = a.z - b.z;
    return dx * dx + dz * dz < radius * radius && std::fabs(a.y - b.y) < height;
}

Vector3 toVector(const f32* v) {
    return {v[0], v[1], v[2]};
}

} // namespace

void DetourNavigationMeshQuery::PathQueryFilter::setSlopeLimits(f32 minimumSlope,
                                                                f32 maximumSlope, f32 penalty) {
    // getCost compares these limits with rise over length. The angle is held at 0 or more, so a
    // slope at or beyond DefaultMaximumSlope gives the limit 1, the steepest climb there is,
    // instead of a cosine that falls again.
    minimumLimit = std::cos(std::max(0.0f, NavPathRequest::DefaultMaximumSlope - minimumSlope));
    maximumLimit = std::cos(std::max(0.0f, NavPathRequest::DefaultMaximumSlope - maximumSlope));
    slopePenalty = penalty;
}

f32 DetourNavigationMeshQuery::PathQueryFilter::getCost(const f32* a, const f32* b,
                                                        const dtPoly& current) const {
    const f32 length = dtVdist(a, b);
    // The ratio is signed, so a cost depends on the direction: a rise of 3 over a length of 5
    // gives 0.6, the way back -0.6. With an upper limit of 0.5 and a penalty of 10, the climb
    // costs 50 times the area cost. Two equal points give a NaN, which takes the penalty, but the
    // zero length still makes the cost 0 for a finite penalty.
    const f32 ratio = (b[1] - a[1]) / length;
    const f32 factor = minimumLimit <= ratio && ratio <= maximumLimit ? 1.0f : slopePenalty;
    return length * factor * getAreaCost(current.getArea());
}

// Detour's objects come from its own allocator, so they must go back through its free functions
// rather than delete.
void DetourNavigationMeshQuery::Deleters::operator()(dtNavMesh* mesh) const {
    dtFreeNavMesh(mesh);
}

void DetourNavigationMeshQuery::Deleters::operator()(dtNavMeshQuery* object) const {
    dtFreeNavMeshQuery(object);
}

DetourNavigationMeshQuery::DetourNavigationMeshQuery(const NavigationMesh& mesh) {
    static const f32 areaCosts[] = {1.0f, 10.0f, 1.0f, 1.0f, 2.0f, 1.5f};
    for (u32 area = 0; area < std::size(areaCosts); ++area)
        defaultFilter.setAreaCost(static_cast<int>(area), areaCosts[area]);
    // Either allocation may give null; build tests both before it uses them.
    navMesh.reset(dtAllocNavMesh());
    query.reset(dtAllocNavMeshQuery());
    build(mesh);
}

// Defined here because deleting slopeSearch needs the complete NavigationCorridorSearch type.
DetourNavigationMeshQuery::~DetourNavigationMeshQuery() = default;

// On success the caller owns data, which Detour allocated, and must either pass it to a tile or
// release it with dtFree. On failure nothing is left to free.
bool DetourNavigationMeshQuery::createTileData(const NavigationMesh& mesh, unsigned char*& data,
                                               int& dataSize) {
    if (mesh.getVertexCount() == 0) {
        logError("Error: No vertices to create navmesh\n");
        return false;
    }
    std::vector<u16> vertexTable;
    std::vector<u16> polygonTable;
    if (!quantiseVertices(mesh, vertexTable)) return false;
    const u32 polygonCount = buildPolygonTable(mesh, vertexTable, polygonTable);
    const std::vector<u16> flags(polygonCount, PolygonFlags);
    // All polygons have area 0, whose cost in defaultFilter is 1, so a path under that filter
    // costs its plain length.
    const std::vector<u8> areas(polygonCount, 0);

    dtNavMeshCreateParams params = {};
    params.verts = vertexTable.data();
    // The cap keeps the conversion to int in range. Detour refuses a tile of this many vertices,
    // so such a mesh fails at dtCreateNavMeshData.
    params.vertCount = static_cast<int>(std::min(mesh.getVertexCount(), MaxTileVertices));
    params.polys = polygonTable.data();
    params.polyFlags = flags.data();
    params.polyAreas = areas.data();
    params.polyCount = static_cast<int>(polygonCount);
    params.nvp = static_cast<int>(MaxPolygonVertices);
    // This must be the minimum that quantiseVertices subtracted, because Detour restores a
    // coordinate as minimum plus number times step: 4 at step 0.5 from 10 is 12 again. The copy
    // reads three floats from x on, so it relies on x, y and z lying next to each other.
    dtVcopy(params.bmin, &mesh.getMinimumBound().x);
    dtVcopy(params.bmax, &mesh.getMaximumBound().x);
    params.cs = mesh.getCellSize();
    params.ch = mesh.getCellHeight();
    params.buildBvTree = true;
    // Detour copies the tables into data, so the local vectors may go afterwards. It also refuses
    // an empty polygon table, so a mesh whose polygons were all left out ends in the error below.
    if (dtCreateNavMeshData(&params, &data, &dataSize)) return true;
    logError("Error: Could not build Detour navmesh.\n");
    return false;
}

void DetourNavigationMeshQuery::build(const NavigationMesh& mesh) {
    unsigned char* data = nullptr;
    int dataSize = 0;
    // Each failing step logs its error and returns with built unset, which makes the queries
    // report that they found nothing.
    if (!createTileData(mesh, data, dataSize)) return;
    if (navMesh == nullptr || query == nullptr) {
        dtFree(data);
        return logError("Error: Out of memory Detour navmesh\n");
    }
    const dtNavMeshParams tileParams = singleTileParams(data);
    // addTile takes data over, through DT_TILE_FREE_DATA, when it succeeds; after a failure of
    // either call it still belongs to this method and is freed here.
    if (dtStatusFailed(navMesh->init(&tileParams)) ||
        dtStatusFailed(navMesh->addTile(data, dataSize, DT_TILE_FREE_DATA, 0, nullptr))) {
        dtFree(data);
        return logError("Error: Could not init Detour navmesh\n");
    }
    // From here on the tile owns data, so a failure must not free it. The query keeps a pointer to
    // navMesh, which has to outlive it.
    if (dtStatusFailed(query->init(navMesh.get(), queryNodeCount(tileParams.maxPolys))))
        return logError("Error: Could not init navigation query object\n");
    slopeSearch = std::make_unique<NavigationCorridorSearch>(*navMesh);
    built = true;
}

dtNavMeshParams DetourNavigationMeshQuery::singleTileParams(const unsigned char* data) {
    // The tile data begins with its header. Taking origin and size from it makes the grid's one
    // cell cover the whole mesh.
    const auto* const header = reinterpret_cast<const dtMeshHeader*>(data);
    dtNavMeshParams params = {};
    dtVcopy(params.orig, header->bmin);
    params.tileWidth = header->bmax[0] - header->bmin[0];
    params.tileHeight = header->bmax[2] - header->bmin[2];
    params.maxTiles = 1;
    params.maxPolys = header->polyCount;
    return params;
}

int DetourNavigationMeshQuery::queryNodeCount(int polygons) {
    // One search node per polygon within the limits: 200 polygons get 200 nodes, 2 get 4, and
    // 100000 get 65535.
    return std::clamp(polygons, MinQueryNodes, MaxQueryNodes);
}

// Detour visits every tile position that a search box covers, so a box of a huge radius
// takes for ever although one tile holds the whole mesh. The box reaches no further than
// the mesh's far side, which finds the same polygons; a position farther from the mesh than
// the radius, or than the mesh's own size, finds none.
bool DetourNavigationMeshQuery::boundSearchBox(const Vector3& position, f32 extents[3]) const {
    const dtNavMeshParams* const params = navMesh->getParams();
    const f32 size = std::max(params->tileWidth, params->tileHeight);
    const f32 sides[2] = {params->tileWidth, params->tileHeight};
    const f32 at[2] = {position.x - params->orig[0], position.z - params->orig[2]};
    for (u32 axis = 0; axis < 2; ++axis) {
        // This is the distance beyond the nearer side, negative inside the tile. On an axis 100
        // long, a position at 130 is 30 outside and a radius of 10 refuses it. A position at 20
        // gives -20, and a radius of 1000 is cut to 80, the way to the far side.
        const f32 outside = std::max(-at[axis], at[axis] - sides[axis]);
        f32& extent = extents[axis * 2];
        // Negated so that a position that is not a number is refused too. The first extent may
        // already be changed when the second axis fails.
        if (!(outside <= std::min(extent, size))) return false;
        extent = std::min(extent, std::max(at[axis], sides[axis] - at[axis]));
    }
    return true;
}

// The result is 0 when no polygon touches the box, whose extents are half sizes around the
// position. Callers have to test for it.
dtPolyRef DetourNavigationMeshQuery::findNearestPolygon(const Vector3& position,
                                                        const f32* extents) const {
    dtPolyRef polygon = 0;
    f32 nearest[3];
    query->findNearestPoly(&position.x, extents, &defaultFilter, &polygon, nearest);
    return polygon;
}

u32 DetourNavigationMeshQuery::findCorridor(const NavPathRequest& request, dtPolyRef* corridor) {
    if (!built) return 0;
    const dtPolyRef startRef = findNearestPolygon(request.start, SearchExtents);
    const dtPolyRef endRef = findNearestPolygon(request.end, SearchExtents);
    if (startRef == 0 || endRef == 0) return 0;
    const f32* const start = &request.start.x;
    const f32* const end = &request.end.x;
    int count = 0;
    // With neither limit inside plus or minus a right angle, slopes play no part and the default
    // filter does. HalfPi is f64, and a right angle rounded to f32 lies just above it, so it
    // counts as no limit.
    if (!(request.minimumSlope > -HalfPi || request.maximumSlope < HalfPi)) {
        query->findPath(startRef, endRef, start, end, &defaultFilter, corridor, &count,
                        MaxCorridorPolygons);
        return static_cast<u32>(count);
    }
    PathQueryFilter filter;
    filter.setSlopeLimits(request.minimumSlope, request.maximumSlope, request.slopePenalty);
    // Detour's own search serves a filter that accepts every slope; otherwise the search goes to
    // slopeSearch with the same filter and buffer.
    if (!filter.acceptsEverySlope())
        return slopeSearch->findCorridor(startRef, endRef, start, end, filter, corridor,
                                         MaxCorridorPolygons);
    // The status is not needed: count stays 0 on failure. If the end cannot be reached, Detour
    // gives the corridor to the polygon it found nearest to it, so a result need not end in
    // endRef.
    query->findPath(startRef, endRef, start, end, &filter, corridor, &count, MaxCorridorPolygons);
    return static_cast<u32>(count);
}

NavigationMeshPath* DetourNavigationMeshQuery::findPath(const NavPathRequest& request) {
    // The result is never null and belongs to the caller until releasePath. A reused path still
    // holds its last result, so failed, points, start and end are all set anew.
    NavigationMeshPath* const path = sparePath != nullptr ? sparePath.release() : new NavigationMeshPath;
    path->failed = true;
    path->points.clear();
    path->start = request.start;
    path->end = request.end;
    dtPolyRef corridor[MaxCorridorPolygons];
    const u32 count = findCorridor(request, corridor);
    if (count == 0) return path;
    path->failed = false;
    smoothCorridor(request, corridor, count, *path);
    return path;
}

// Takes ownership, so the caller must not use the path again or release it twice. One path is kept
// for the next findPath, which saves its allocation and that of its points; further ones are
// deleted.
void DetourNavigationMeshQuery::releasePath(NavigationMeshPath* path) {
    if (sparePath == nullptr)
        sparePath.reset(path);
    else
        delete path;
}

f32 DetourNavigationMeshQuery::heightOnPolygon(dtPolyRef polygon, const Vector3& position) const {
    f32 height = 0.0f;
    if (dtStatusSucceed(query->getPolyHeight(polygon, &position.x, &height))) return height;
    // This Detour gives no height on polygon edges: take the polygon's nearest point.
    f32 closest[3];
    if (dtStatusFailed(query->closestPointOnPoly(polygon, &position.x, closest, nullptr)))
        return position.y;
    return closest[1];
}

bool DetourNavigationMeshQuery::findSteeringPoint(const Vector3& position, const Vector3& target,
                                                  const dtPolyRef* corridor, u32 count,
                                                  Vector3& steerPoint, bool& endOfPath) const {
    f32 points[3 * MaxStraightPoints];
    u8 flags[MaxStraightPoints];
    dtPolyRef polygons[MaxStraightPoints];
    int found = 0;
    query->findStraightPath(&position.x, &target.x, corridor, static_cast<int>(count), points,
                            flags, polygons, &found, MaxStraightPoints);
    for (int i = 0; i < found; ++i) {
        steerPoint = toVector(&points[3 * i]);
        // Detour's straight path begins with the position itself, which this skips along with
        // corners already reached. The height limit of 1000 leaves the decision in practice to the
        // horizontal distance.
        if (isWithinReach(steerPoint, position, ReachRadius, 1000.0f)) continue;
        // The step towards the point becomes purely horizontal; smoothCorridor takes the new
        // height from the polygon afterwards.
        steerPoint.y = position.y;
        endOfPath = (flags[i] & DT_STRAIGHTPATH_END) != 0;
        return true;
    }
    // Reached when all points found lie within ReachRadius, the end included, or when there are
    // none; steerPoint may have been overwritten by then.
    return false;
}

// The count must be at least 1, as the first and last polygons are read at once; findPath returns
// early on 0. The buffer is changed during the walk and needs room for MaxCorridorPolygons
// entries.
void DetourNavigationMeshQuery::smoothCorridor(const NavPathRequest& request, dtPolyRef* buffer,
                                               u32 count, NavigationMeshPath& path) const {
    Vector3 position = request.start;
    Vector3 target = request.end;
    u32 start = 0;
    query->closestPointOnPoly(buffer[0], &request.start.x, &position.x, nullptr);
    // The target is moved onto the last polygon, so for a corridor that stops short of the
    // requested end the path leads to the nearest point it can reach. If the call fails, the
    // requested end stays.
    query->closestPointOnPoly(buffer[count - 1], &request.end.x, &target.x, nullptr);
    path.points.reserve(64);
    path.points.push_back(position);
    while (path.points.size() < MaxPathPoints && count > 0) {
        Vector3 steerPoint;
        bool endOfPath = false;
        if (!findSteeringPoint(position, target, buffer + start, count, steerPoint, endOfPath)) break;
        const Vector3 delta = steerPoint - position;
        const f32 length = std::sqrt(lengthSquared(delta));
        // With a step of 0.5 and a point 2 away, the scale is 0.25. A last point closer than a
        // step is hit exactly, while a nearer corner is overshot and moveAlongSurface keeps the
        // move on the mesh. The length cannot be 0, because findSteeringPoint skips points within
        // ReachRadius.
        const f32 scale = endOfPath && length < request.stepSize ? 1.0f : request.stepSize / length;
        const Vector3 moveTarget = position + delta * scale;
        f32 moved[3];
        dtPolyRef visited[MaxVisitedPolygons];
        int visitedCount = 0;
        if (dtStatusFailed(query->moveAlongSurface(buffer[start], &position.x, &moveTarget.x,
                                                   &defaultFilter, moved, visited, &visitedCount,
                                                   MaxVisitedPolygons)))
            break;
        // This has to come before the height is read: afterwards buffer[start] is the polygon the
        // move ended on, which both heightOnPolygon and the next moveAlongSurface start from.
        count = mergeVisitedPolygons(buffer, start, count, MaxCorridorPolygons, visited,
                                     static_cast<u32>(visitedCount));
        position = toVector(moved);
        position.y = heightOnPolygon(buffer[start], position);
        if (endOfPath && isWithinReach(position, steerPoint, ReachRadius, 1.0f)) {
            // The target itself is added in place of the position, so the path ends exactly on it
            // and not up to ReachRadius beside it.
            path.points.push_back(target);
            break;
        }
        path.points.push_back(position);
    }
}

f32 DetourNavigationMeshQuery::getDistanceToWall(const Vector3& position, f32 radius,
                                                 bool& inside, Vector3& hitPosition,
                                                 Vector3& hitNormal) {
    inside = false;
    if (!built) return -1.0f;
    f32 extents[3] = {radius, 4.0f, radius};
    if (!boundSearchBox(position, extents)) return -1.0f;
    const dtPolyRef polygon = findNearestPolygon(position, extents);
    // This also refuses the 0 of a failed search, and it is what allows the unchecked lookup of
    // the tile below.
    if (!query->isValidPolyRef(polygon, &defaultFilter)) return -1.0f;
    f32 distance = -1.0f;
    // Every wall lies within the bounded box, and Detour takes no infinite radius.
    const f32 reach = std::min(radius, std::hypot(extents[0], extents[2]));
    query->findDistanceToWall(polygon, &position.x, reach, &defaultFilter, &distance,
                              &hitPosition.x, &hitNormal.x);
    const dtMeshTile* tile = nullptr;
    const dtPoly* poly = nullptr;
    navMesh->getTileAndPolyByRefUnsafe(polygon, &tile, &poly);
    f32 outline[3 * DT_VERTS_PER_POLYGON];
    for (u32 i = 0; i < poly->vertCount; ++i)
        dtVcopy(&outline[3 * i], &tile->verts[3 * poly->verts[i]]);
    // The test looks at x and z alone. The search box also finds polygons beside the position, so
    // a distance can be returned while inside is false.
    inside = dtPointInPolygon(&position.x, outline, poly->vertCount);
    return distance;
}

bool DetourNavigationMeshQuery::raycast(const Vector3& start, const Vector3& end,
                                        f32& hitParameter) {
    hitParameter = FLT_MAX;
    if (!built) return false;
    const dtPolyRef polygon = findNearestPolygon(start, SearchExtents);
    if (polygon == 0) return false;
    f32 normal[3];
    dtPolyRef visited[MaxCorridorPolygons];
    int visitedCount = 0;
    if (dtStatusFailed(query->raycast(polygon, &start.x, &end.x, &defaultFilter, &hitParameter,
                                      normal, visited, &visitedCount, MaxCorridorPolygons))) {
        // Detour may have written a value before it failed, so the "no hit" value is put back.
        hitParameter = FLT_MAX;
        return false;
    }
    // Detour gives FLT_MAX when the ray arrives without meeting a wall. Otherwise the parameter is
    // the fraction of the way: 0.25 is a wall a quarter of the way from start to end.
    return !(hitParameter > 1.0f);
}

bool DetourNavigationMeshQuery::getRandomPoint(Vector3& point) {
    if (!built) return false;
    dtPolyRef polygon = 0;
    f32 found[3];
    // The point is written after success alone, so on failure the caller's value stays.
    if (dtStatusFailed(query->findRandomPoint(&defaultFilter, drawRandom, &polygon, found)))
        return false;
    point = toVector(found);
    return true;
}

// Puts the polygons of the last move in front of the corridor and cuts what they replace. With
// corridor A B C D and visits A B, the last shared polygon is B, and the result is B C D. Without
// a shared polygon the corridor stays as it is.
u32 mergeVisitedPolygons(dtPolyRef* buffer, u32& start, u32 count, u32 maxCount,
                         const dtPolyRef* visited, u32 visitedCount) {
    dtPolyRef* const corridor = buffer + start;
    // One bit per low six bits of the visited polygons: most corridor entries fail it at once,
    // and the walk from the corridor's far end does not compare each with every visit.
    u64 visitedBits = 0;
    for (u32 j = 0; j < visitedCount; ++j)
        visitedBits |= 1ull << (visited[j] & 63);
    // The last corridor entry that was visited, and its earliest visit.
    for (u32 i = count; i-- > 0;) {
        if ((visitedBits >> (corridor[i] & 63) & 1) == 0) continue;
        const dtPolyRef* const visit = std::find(visited, visited + visitedCount, corridor[i]);
        // Different polygons can share their low six bits, so a set bit still needs this real
        // comparison.
        if (visit == visited + visitedCount) continue;
        const u32 taken = static_cast<u32>(visited + visitedCount - visit);
        // The visits must not number more than maxCount, or the unsigned subtraction wraps. If the
        // whole grows too long, polygons are lost at the far end.
        const u32 kept = std::min(count - (i + 1), maxCount - taken);
        // In the example above with start 2, B is entry 1 and one visit is taken, so start becomes
        // 3 and the rest stays where it lies.
        if (taken <= start + i + 1) {
            // The new front fits before the rest: the corridor starts further on.
            start += i + 1 - taken;
        } else {
            // Corridor A B C at start 0 with visits A X Y takes three: B C moves up to entry 3,
            // and the buffer becomes Y X A B C. The ranges can overlap, so memcpy would not do.
            std::memmove(buffer + taken, corridor + i + 1, kept * sizeof(dtPolyRef));
            start = 0;
        }
        for (u32 k = 0; k < taken; ++k)
            buffer[start + k] = visited[visitedCount - 1 - k];
        return taken + kept;
    }
    return count;
}
