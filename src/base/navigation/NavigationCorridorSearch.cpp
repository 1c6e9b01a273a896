/*
 * Runs A* over the polygons of the mesh's first tile and returns the cheapest chain as Detour
 * references. findCorridor seeds the start polygon, then repeatedly pops the open polygon with the
 * lowest total from a binary heap and relaxes its neighbours over the tile's links; writeCorridor
 * follows the parents back from the result. Inside the search a polygon is a plain index into
 * nodes, and the heap stores such indices ordered by their total. Nodes and heap belong to the
 * object and are overwritten by the next search, so one object can run only one search at a time.
 */
#include "base/navigation/NavigationCorridorSearch.h"

#include <DetourCommon.h>

#include <algorithm>

namespace {

// Detour's heuristic weight: slightly below 1, so the search stays optimal for costs of
// at least the distance.
constexpr f32 HeuristicScale = 0.999f;
constexpr u8 StateNew = 0;
constexpr u8 StateOpen = 1;
// Closed is not final: a polygon reached again with a lower total goes back to open.
constexpr u8 StateClosed = 2;

} // namespace

// Without a usable first tile nodes stays empty, so polygonIndex refuses every reference and every
// search returns 0.
NavigationCorridorSearch::NavigationCorridorSearch(const dtNavMesh& mesh) : mesh(mesh) {
    const dtMeshTile* const first = mesh.getTile(0);
    if (first == nullptr || first->header == nullptr) return;
    tile = first;
    base = mesh.getPolyRefBase(tile);
    nodes.resize(static_cast<u32>(tile->header->polyCount));
    // An open polygon is in the heap once, so the heap never outgrows this reserve.
    heap.reserve(nodes.size());
}

// References of one tile are consecutive from base: with 100 polygons, base to base + 99 map to 0
// to 99. Testing ref < base first keeps the unsigned subtraction from wrapping.
bool NavigationCorridorSearch::polygonIndex(dtPolyRef ref, u32& index) const {
    if (tile == nullptr || ref < base || ref - base >= nodes.size()) return false;
    index = ref - base;
    return true;
}

// Only the state is reset on the first touch in a search; the other fields still hold an older
// search's values and must be written before they are read. The reference stays valid because
// nodes is never resized after construction.
NavigationCorridorSearch::SearchNode& NavigationCorridorSearch::touch(u32 index) {
    SearchNode& node = nodes[index];
    if (node.stamp != stamp) {
        node.stamp = stamp;
        node.state = StateNew;
    }
    return node;
}

// The node's total must be set before the call, since it decides the place in the heap.
void NavigationCorridorSearch::push(u32 index) {
    heap.push_back(index);
    moveUp(static_cast<u32>(heap.size()) - 1);
}

// Needs a non-empty heap. The last entry takes the root's place and sinks to where it belongs.
u32 NavigationCorridorSearch::pop() {
    const u32 top = heap.front();
    heap.front() = heap.back();
    heap.pop_back();
    if (!heap.empty()) {
        nodes[heap.front()].heapIndex = 0;
        moveDown(0);
    }
    return top;
}

// Shifts larger parents down into the gap and writes the moved entry once at the end; from
// position 5 the gap goes to 2, then 0. Each shift updates heapIndex, which findCorridor relies on
// to find an open node.
void NavigationCorridorSearch::moveUp(u32 position) {
    const u32 index = heap[position];
    const f32 total = nodes[index].total;
    while (position > 0) {
        const u32 parent = (position - 1) / 2;
        if (nodes[heap[parent]].total <= total) break;
        heap[position] = heap[parent];
        nodes[heap[position]].heapIndex = position;
        position = parent;
    }
    heap[position] = index;
    nodes[index].heapIndex = position;
}

void NavigationCorridorSearch::moveDown(u32 position) {
    const u32 index = heap[position];
    const f32 total = nodes[index].total;
    const auto size = static_cast<u32>(heap.size());
    for (;;) {
        u32 child = 2 * position + 1;
        if (child >= size) break;
        // Takes the smaller child, so that the one moved up is not above a smaller sibling.
        if (child + 1 < size && nodes[heap[child + 1]].total < nodes[heap[child]].total) ++child;
        if (nodes[heap[child]].total >= total) break;
        heap[position] = heap[child];
        nodes[heap[position]].heapIndex = position;
        position = child;
    }
    heap[position] = index;
    nodes[index].heapIndex = position;
}

// The last edge wraps to the first vertex: in a polygon of 5 vertices, edge 4 runs from vertex 4
// to vertex 0.
void NavigationCorridorSearch::edgeMidpoint(const dtPoly& from, u32 edge, f32* out) const {
    const f32* const a = &tile->verts[from.verts[edge] * 3];
    const f32* const b = &tile->verts[from.verts[(edge + 1) % from.vertCount] * 3];
    dtVlerp(out, a, b, 0.5f);
}

u32 NavigationCorridorSearch::writeCorridor(u32 last, dtPolyRef* corridor, u32 maxCount) const {
    u32 length = 0;
    for (u32 i = last; i != NoParent; i = nodes[i].parent)
        ++length;
    // A corridor longer than the buffer keeps its first polygons.
    u32 node = last;
    for (; length > maxCount; --length)
        node = nodes[node].parent;
    // Parents lead from the end to the start, so the buffer is filled from the back. With 5
    // polygons and room for 3, the last two were skipped above and entries 2, 1, 0 are written.
    for (u32 i = length; i-- > 0; node = nodes[node].parent)
        corridor[i] = base | node;
    return length;
}

u32 NavigationCorridorSearch::findCorridor(dtPolyRef startRef, dtPolyRef endRef,
                                           const f32* startPosition, const f32* endPosition,
                                           const DetourNavigationMeshQuery::PathQueryFilter& filter,
                                           dtPolyRef* corridor, u32 maxCount) {
    u32 start = 0;
    u32 end = 0;
    if (maxCount == 0 || !polygonIndex(startRef, start) || !polygonIndex(endRef, end)) return 0;
    // When the counter wraps to 0, stamps of old searches could match again, so all are cleared
    // and counting restarts at 1.
    if (++stamp == 0) {
        for (SearchNode& node : nodes)
            node.stamp = 0;
        stamp = 1;
    }
    heap.clear();

    SearchNode& first = touch(start);
    dtVcopy(first.position, startPosition);
    first.cost = 0.0f;
    first.total = dtVdist(startPosition, endPosition) * HeuristicScale;
    first.parent = NoParent;
    first.state = StateOpen;
    push(start);
    u32 best = start;
    f32 bestHeuristic = first.total;

    while (!heap.empty()) {
        const u32 current = pop();
        SearchNode& node = nodes[current];
        node.state = StateClosed;
        // Tested when popped, not when first reached, because a cheaper way to the end may still
        // be open until then.
        if (current == end) {
            best = current;
            break;
        }
        const dtPoly& polygon = tile->polys[current];
        const u32 parent = node.parent;
        for (u32 link = polygon.firstLink; link != DT_NULL_LINK; link = tile->links[link].next) {
            u32 next = 0;
            if (!polygonIndex(tile->links[link].ref, next) || next == parent) continue;
            const dtPoly& neighbourPolygon = tile->polys[next];
            if (!filter.passes(neighbourPolygon)) continue;
            SearchNode& neighbour = touch(next);
            // A polygon's position is the midpoint of the edge it is first reached over.
            if (neighbour.state == StateNew)
                edgeMidpoint(polygon, tile->links[link].edge, neighbour.position);
            f32 cost = node.cost + filter.getCost(node.position, neighbour.position, polygon);
            f32 heuristic = 0.0f;
            // The end polygon's cost includes the last leg to endPosition, so no estimate is left:
            // cost 10 up to its edge plus a leg of 3 gives a total of 13.
            if (next == end)
                cost += filter.getCost(neighbour.position, endPosition, neighbourPolygon);
            else
                heuristic = dtVdist(neighbour.position, endPosition) * HeuristicScale;
            const f32 total = cost + heuristic;
            if (neighbour.state != StateNew && total >= neighbour.total) continue;
            neighbour.parent = current;
            neighbour.cost = cost;
            neighbour.total = total;
            // The total has just dropped, so an entry already in the heap can only move up.
            if (neighbour.state == StateOpen) {
                moveUp(neighbour.heapIndex);
            } else {
                neighbour.state = StateOpen;
                push(next);
            }
            // Remembers the polygon with the smallest estimate, the result if the heap runs empty
            // before the end is popped.
            if (heuristic < bestHeuristic) {
                bestHeuristic = heuristic;
                best = next;
            }
        }
    }
    return writeCorridor(best, corridor, maxCount);
}
