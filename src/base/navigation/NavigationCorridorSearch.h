#pragma once

#include "base/navigation/DetourNavigationMeshQuery.h"

#include <vector>

// A* over the polygons of a single-tile Detour mesh with the costs of a PathQueryFilter,
// measured between edge midpoints as Detour's own corridor search measures them: for the
// searches whose slope limits Detour's filter cannot express. Node state lives in arrays
// of one entry per polygon, stamped per search, so a search clears nothing.
class NavigationCorridorSearch {
public:
    explicit NavigationCorridorSearch(const dtNavMesh& mesh);

    // The polygons from startRef towards endRef, at most maxCount of them from the start;
    // when endRef cannot be reached, towards the reached polygon nearest endPosition.
    // 0 when either reference is not a polygon of the tile.
    u32 findCorridor(dtPolyRef startRef, dtPolyRef endRef, const f32* startPosition,
                     const f32* endPosition,
                     const DetourNavigationMeshQuery::PathQueryFilter& filter,
                     dtPolyRef* corridor, u32 maxCount);

private:
    static constexpr u32 NoParent = 0xFFFFFFFF;

    struct SearchNode {
        f32 position[3];
        f32 cost;
        f32 total;
        u32 parent;
        u32 heapIndex;
        u32 stamp;  // the search that last touched the node
        u8 state;   // 0 new, 1 open, 2 closed
    };

    bool polygonIndex(dtPolyRef ref, u32& index) const;
    SearchNode& touch(u32 index);
    void push(u32 index);
    u32 pop();
    void moveUp(u32 heapPosition);
    void moveDown(u32 heapPosition);
    void edgeMidpoint(const dtPoly& from, u32 edge, f32* out) const;
    u32 writeCorridor(u32 last, dtPolyRef* corridor, u32 maxCount) const;

    const dtNavMesh& mesh;
    const dtMeshTile* tile = nullptr;
    dtPolyRef base = 0;
    std::vector<SearchNode> nodes;
    std::vector<u32> heap;
    u32 stamp = 0;
};
