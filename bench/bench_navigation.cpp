// Navigation mesh queries on Recast-built meshes of about 1k, 10k and 35k polygons of up to
// six vertices, and the largest field again in triangles (over 50k polygons; Recast's regions
// run out beyond that on one tile), side by side with Detour itself on the same requests:
// - the corridor search beside a raw dtNavMeshQuery::findPath (both find the two polygons
//   nearest the ends first);
// - our slope-limited corridor search with default costs beside Detour's findPath;
// - the whole smoothed findPath at step sizes 0.1, 0.5 and 2 beside the same Detour calls
//   made directly in a loop: findPath, then per step findStraightPath (3 points),
//   moveAlongSurface (16 visited polygons) and getPolyHeight.
#include "base/navigation/DetourNavigationMeshQuery.h"
#include "base/navigation/NavigationCorridorSearch.h"
#include "base/navigation/NavigationMesh.h"
#include "RecastMeshCache.h"

#include <benchmark/benchmark.h>

#include <DetourCommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int MaxCorridor = 256;
const f32 Extents[] = {2.0f, 4.0f, 2.0f};

struct Request {
    Vector3 start;
    Vector3 end;
    dtPolyRef startRef;
    dtPolyRef endRef;
};

std::mt19937 pointGenerator(3);
f32 drawUnit() {
    return std::uniform_real_distribution<f32>(0.0f, 0.999f)(pointGenerator);
}

// One mesh in both forms, with 64 requests between random points of it. Monotone regions
// give the most polygons within the 65535 vertices of a tile.
struct Navigation {
    Navigation(u32 boxesPerSide, int verticesPerPolygon)
        : polyMesh(cachedRecastPolyMesh(makeBoxField(boxesPerSide), RecastPartition::Monotone,
                                        verticesPerPolygon)),
          mesh(toNavigationMesh(*polyMesh)), query(*mesh), reference(*polyMesh) {
        for (int i = 0; i < 64; ++i) {
            Request r{};
            reference.query->findRandomPoint(&reference.filter, drawUnit, &r.startRef, &r.start.x);
            reference.query->findRandomPoint(&reference.filter, drawUnit, &r.endRef, &r.end.x);
            requests.push_back(r);
        }
    }

    RecastPolyMesh polyMesh;
    std::unique_ptr<NavigationMesh> mesh;
    DetourNavigationMeshQuery query;
    ReferenceDetour reference;
    std::vector<Request> requests;
};

// The meshes by (boxes per side, vertices per polygon), built once each.
Navigation& navigation(benchmark::State& state) {
    static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<Navigation>> meshes;
    std::unique_ptr<Navigation>& entry = meshes[{state.range(0), state.range(1)}];
    if (entry == nullptr)
        entry = std::make_unique<Navigation>(static_cast<u32>(state.range(0)),
                                             static_cast<int>(state.range(1)));
    state.counters["polygons"] = entry->polyMesh->npolys;
    state.counters["vertices"] = entry->polyMesh->nverts;
    return *entry;
}

// Box fields giving about 1k, 10k and 35k polygons, and 50k in triangles.
constexpr std::pair<int, int> Meshes[] = {{17, 6}, {53, 6}, {100, 6}, {100, 3}};

// Each comparison runs in several short parts: scripts/bench-processes.py interleaves them
// at random with the reference's and compares the medians, so that a change in the load
// of the other cores, which lasts seconds, falls on both sides alike.
void shortRepetitions(benchmark::internal::Benchmark* b) {
    b->Repetitions(16)->MinTime(0.05);
}

void meshSizes(benchmark::internal::Benchmark* b) {
    shortRepetitions(b);
    b->ArgNames({"boxes", "nvp"});
    for (const auto& [boxes, verticesPerPolygon] : Meshes)
        b->Args({boxes, verticesPerPolygon});
}

void smoothSizes(benchmark::internal::Benchmark* b) {
    shortRepetitions(b);
    b->ArgNames({"boxes", "nvp", "step"});
    for (const auto& [boxes, verticesPerPolygon] : Meshes)
        for (const int step : {1, 5, 20}) // tenths of a metre
            b->Args({boxes, verticesPerPolygon, step});
}

NavPathRequest pathRequest(const Request& r, f32 stepSize = 0.5f) {
    NavPathRequest request;
    request.start = r.start;
    request.end = r.end;
    request.stepSize = stepSize;
    return request;
}

dtPolyRef nearest(const Navigation& n, const Vector3& point) {
    dtPolyRef ref = 0;
    f32 snapped[3];
    n.reference.query->findNearestPoly(&point.x, Extents, &n.reference.filter, &ref, snapped);
    return ref;
}

void BM_Corridor_Engine(benchmark::State& state) {
    Navigation& n = navigation(state);
    dtPolyRef corridor[MaxCorridor];
    for (auto _ : state)
        for (const Request& r : n.requests)
            benchmark::DoNotOptimize(n.query.findCorridor(pathRequest(r), corridor));
}
BENCHMARK(BM_Corridor_Engine)->Apply(meshSizes);

// Detour's corridor search for a request; with lookUp, the end polygons are looked up first.
int detourCorridor(const Navigation& n, const Request& r, bool lookUp, dtPolyRef* corridor) {
    const dtPolyRef startRef = lookUp ? nearest(n, r.start) : r.startRef;
    const dtPolyRef endRef = lookUp ? nearest(n, r.end) : r.endRef;
    int count = 0;
    n.reference.query->findPath(startRef, endRef, &r.start.x, &r.end.x, &n.reference.filter,
                                corridor, &count, MaxCorridor);
    return count;
}

void BM_Corridor_Detour(benchmark::State& state) {
    Navigation& n = navigation(state);
    dtPolyRef corridor[MaxCorridor];
    for (auto _ : state)
        for (const Request& r : n.requests)
            benchmark::DoNotOptimize(detourCorridor(n, r, true, corridor));
}
BENCHMARK(BM_Corridor_Detour)->Apply(meshSizes);

void BM_SlopeSearch_Engine(benchmark::State& state) {
    Navigation& n = navigation(state);
    NavigationCorridorSearch search(*n.reference.navMesh);
    DetourNavigationMeshQuery::PathQueryFilter filter;
    dtPolyRef corridor[MaxCorridor];
    for (auto _ : state)
        for (const Request& r : n.requests)
            benchmark::DoNotOptimize(search.findCorridor(r.startRef, r.endRef, &r.start.x,
                                                         &r.end.x, filter, corridor, MaxCorridor));
}
BENCHMARK(BM_SlopeSearch_Engine)->Apply(meshSizes);

void BM_SlopeSearch_Detour(benchmark::State& state) {
    Navigation& n = navigation(state);
    dtPolyRef corridor[MaxCorridor];
    for (auto _ : state)
        for (const Request& r : n.requests)
            benchmark::DoNotOptimize(detourCorridor(n, r, false, corridor));
}
BENCHMARK(BM_SlopeSearch_Detour)->Apply(meshSizes);

void BM_SmoothPath_Engine(benchmark::State& state) {
    Navigation& n = navigation(state);
    const f32 stepSize = static_cast<f32>(state.range(2)) / 10.0f;
    size_t points = 0;
    for (auto _ : state)
        for (const Request& r : n.requests) {
            NavigationMeshPath* const path = n.query.findPath(pathRequest(r, stepSize));
            points += path->points.size();
            n.query.releasePath(path);
        }
    state.counters["points"] = benchmark::Counter(static_cast<f64>(points), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmoothPath_Engine)->Apply(smoothSizes);

// The smoothing's Detour calls, made directly: a corridor, then per step the steering
// point, the move along the surface, the corridor's new front and the height there. The
// points go to one buffer kept from run to run, as the engine keeps the path handed back.
struct DirectSmoothing {
    const dtNavMeshQuery& query;
    const dtQueryFilter& filter;
    dtPolyRef path[MaxCorridor];
    int count = 0;
    std::vector<f32> points;

    void moveFront(const dtPolyRef* visited, int visitedCount) {
        for (int i = count - 1; i >= 0; --i)
            for (int j = 0; j < visitedCount; ++j) {
                if (path[i] != visited[j]) continue;
                const int front = visitedCount - j;
                const int rest = std::min(count - i - 1, MaxCorridor - front);
                std::memmove(path + front, path + i + 1, sizeof(dtPolyRef) * static_cast<size_t>(rest));
                for (int k = 0; k < front; ++k)
                    path[k] = visited[visitedCount - 1 - k];
                count = front + rest;
                return;
            }
    }

    size_t run(const Vector3& start, const Vector3& end, f32 stepSize) {
        const dtPolyRef startRef = nearestRef(start);
        const dtPolyRef endRef = nearestRef(end);
        query.findPath(startRef, endRef, &start.x, &end.x, &filter, path, &count, MaxCorridor);
        if (count == 0) return 0;
        f32 position[3];
        f32 target[3];
        query.closestPointOnPoly(path[0], &start.x, position, nullptr);
        query.closestPointOnPoly(path[count - 1], &end.x, target, nullptr);
        points.assign(position, position + 3);
        while (points.size() < 3 * 2048) {
            f32 straight[9];
            u8 flags[3];
            dtPolyRef refs[3];
            int found = 0;
            query.findStraightPath(position, target, path, count, straight, flags, refs, &found, 3);
            int i = 0;
            while (i < found && dtVdist2DSqr(&straight[3 * i], position) < 0.0001f &&
                   std::fabs(straight[3 * i + 1] - position[1]) < 1000.0f)
                ++i;
            if (i == found) break;
            f32 steer[3] = {straight[3 * i], position[1], straight[3 * i + 2]};
            const bool last = (flags[i] & DT_STRAIGHTPATH_END) != 0;
            f32 delta[3];
            dtVsub(delta, steer, position);
            const f32 length = dtVlen(delta);
            f32 moveTarget[3];
            dtVmad(moveTarget, position, delta, last && length < stepSize ? 1.0f : stepSize / length);
            f32 moved[3];
            dtPolyRef visited[16];
            int visitedCount = 0;
            query.moveAlongSurface(path[0], position, moveTarget, &filter, moved, visited,
                                   &visitedCount, 16);
            moveFront(visited, visitedCount);
            query.getPolyHeight(path[0], moved, &moved[1]);
            dtVcopy(position, moved);
            if (last && dtVdist2DSqr(position, steer) < 0.0001f) {
                points.insert(points.end(), target, target + 3);
                break;
            }
            points.insert(points.end(), position, position + 3);
        }
        return points.size();
    }

    dtPolyRef nearestRef(const Vector3& point) const {
        dtPolyRef ref = 0;
        f32 snapped[3];
        query.findNearestPoly(&point.x, Extents, &filter, &ref, snapped);
        return ref;
    }
};

void BM_SmoothPath_Detour(benchmark::State& state) {
    Navigation& n = navigation(state);
    const f32 stepSize = static_cast<f32>(state.range(2)) / 10.0f;
    DirectSmoothing smoothing{*n.reference.query, n.reference.filter, {}, 0, {}};
    size_t points = 0;
    for (auto _ : state)
        for (const Request& r : n.requests)
            points += smoothing.run(r.start, r.end, stepSize) / 3;
    state.counters["points"] = benchmark::Counter(static_cast<f64>(points), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SmoothPath_Detour)->Apply(smoothSizes);

} // namespace
