#include "base/scene/VertexCacheOptimizer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr u32 NotWritten = 0xFFFFFFFFu;
constexpr u32 ValenceTableSize = 256;

f32 cachePositionScore(u32 position) {
    if (position == NotInVertexCache) return 0.0f;
    if (position < 3) return 0.75f;
    const f32 step = 1.0f / 61.0f;
    return std::pow(1.0f - static_cast<f32>(position - 3) * step, 1.5f);
}

f32 valenceScore(u32 remaining) {
    return 2.0f * std::pow(static_cast<f32>(remaining), -0.5f);
}

// vertexCacheScore from tables; the same floats, since they come from the same functions.
class ScoreTable {
public:
    ScoreTable() {
        for (u32 position = 0; position < VertexCacheSize; ++position)
            positionScores[position] = cachePositionScore(position);
        positionScores[VertexCacheSize] = cachePositionScore(NotInVertexCache);
        for (u32 remaining = 1; remaining < ValenceTableSize; ++remaining)
            valenceScores[remaining] = valenceScore(remaining);
    }

    f32 score(u32 position, u32 remaining) const {
        if (remaining == 0) return -1.0f;
        const f32 cachePart = positionScores[std::min(position, VertexCacheSize)];
        return cachePart + (remaining < ValenceTableSize ? valenceScores[remaining]
                                                         : valenceScore(remaining));
    }

private:
    f32 positionScores[VertexCacheSize + 1];
    f32 valenceScores[ValenceTableSize] = {};
};

const ScoreTable& scoreTable() {
    static const ScoreTable table;
    return table;
}

struct HeapEntry {
    f32 sum;
    u32 triangle;
    u32 version;
};

// Larger sums first; of equal sums the earlier triangle.
bool ranksBefore(f32 sum, u32 triangle, f32 otherSum, u32 otherTriangle) {
    return sum > otherSum || (sum == otherSum && triangle < otherTriangle);
}

bool heapLess(const HeapEntry& a, const HeapEntry& b) {
    return ranksBefore(b.sum, b.triangle, a.sum, a.triangle);
}

class CacheOrder {
public:
    CacheOrder(const u32* corners, u32 triangleCount, u32 vertexRange)
        : corners(corners), triangleCount(triangleCount), cachePosition(vertexRange, NotInVertexCache),
          remaining(vertexRange, 0), scores(vertexRange), liveStart(vertexRange + 1, 0),
          liveCount(vertexRange, 0), liveTriangles(3 * static_cast<size_t>(triangleCount)),
          cornersInCache(triangleCount, 0), versions(triangleCount, 0),
          outputPositions(triangleCount, NotWritten) {
        buildAdjacency();
        for (u32 v = 0; v < vertexRange; ++v)
            scores[v] = table.score(NotInVertexCache, remaining[v]);
        heap.reserve(triangleCount);
        for (u32 t = 0; t < triangleCount; ++t)
            heap.push_back({triangleSum(t), t, 0});
        std::make_heap(heap.begin(), heap.end(), heapLess);
    }

    // Output position of every triangle.
    const std::vector<u32>& run() {
        for (u32 output = 0; output < triangleCount; ++output)
            emit(pickTriangle(), output);
        return outputPositions;
    }

private:
    void buildAdjacency() {
        for (size_t i = 0; i < 3 * static_cast<size_t>(triangleCount); ++i)
            ++remaining[corners[i]];
        for (size_t v = 0; v < remaining.size(); ++v)
            liveStart[v + 1] = liveStart[v] + remaining[v];
        for (u32 t = 0; t < triangleCount; ++t)
            for (u32 k = 0; k < 3; ++k) {
                const u32 v = corners[3 * static_cast<size_t>(t) + k];
                liveTriangles[liveStart[v] + liveCount[v]++] = t;
            }
    }

    f32 triangleSum(u32 t) const {
        const u32* const c = &corners[3 * static_cast<size_t>(t)];
        return scores[c[0]] + scores[c[1]] + scores[c[2]];
    }

    u32 pickTriangle() {
        f32 bestSum = -std::numeric_limits<f32>::infinity(); // every sum ranks before it
        u32 best = NotWritten;
        for (u32 i = 0; i < cacheSize; ++i) {
            const u32 v = cache[i];
            const u32* const live = &liveTriangles[liveStart[v]];
            for (u32 j = 0; j < liveCount[v]; ++j) {
                const f32 sum = triangleSum(live[j]);
                if (ranksBefore(sum, live[j], bestSum, best)) {
                    bestSum = sum;
                    best = live[j];
                }
            }
        }
        while (!heap.empty() && isStale(heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), heapLess);
            heap.pop_back();
        }
        if (!heap.empty() && ranksBefore(heap.front().sum, heap.front().triangle, bestSum, best))
            best = heap.front().triangle;
        return best;
    }

    bool isStale(const HeapEntry& entry) const {
        return outputPositions[entry.triangle] != NotWritten ||
               cornersInCache[entry.triangle] != 0 || versions[entry.triangle] != entry.version;
    }

    void emit(u32 t, u32 output) {
        outputPositions[t] = output;
        const u32* const c = &corners[3 * static_cast<size_t>(t)];
        for (u32 k = 0; k < 3; ++k) {
            --remaining[c[k]];
            removeLiveTriangle(c[k], t);
        }
        u32 entering[3];
        u32 enteringCount = 0;
        for (u32 k = 0; k < 3; ++k)
            if (cachePosition[c[k]] == NotInVertexCache &&
                std::find(entering, entering + enteringCount, c[k]) == entering + enteringCount)
                entering[enteringCount++] = c[k];
        u32 left[3];
        const u32 leftCount = updateCache(c, left);
        for (u32 i = 0; i < leftCount; ++i)
            scores[left[i]] = table.score(NotInVertexCache, remaining[left[i]]);
        for (u32 i = 0; i < enteringCount; ++i)
            addCornersInCache(entering[i], 1);
        for (u32 i = 0; i < leftCount; ++i)
            addCornersInCache(left[i], -1);
    }

    void removeLiveTriangle(u32 v, u32 t) {
        u32* const list = &liveTriangles[liveStart[v]];
        u32* const found = std::find(list, list + liveCount[v], t);
        *found = list[--liveCount[v]];
    }

    // Puts the corners in front and drops what falls off the end, scoring every vertex by its
    // new position; returns the vertices that left the cache.
    u32 updateCache(const u32* c, u32* left) {
        u32* const next = cache == caches[0] ? caches[1] : caches[0];
        u32 count = 0;
        u32 dropped[3];
        u32 droppedCount = 0;
        for (u32 k = 0; k < 3; ++k)
            next[count++] = c[k];
        for (u32 i = 0; i < cacheSize; ++i) {
            const u32 v = cache[i];
            if (v == c[0] || v == c[1] || v == c[2]) continue;
            if (count < VertexCacheSize)
                next[count++] = v;
            else
                dropped[droppedCount++] = v;
        }
        for (u32 i = 0; i < droppedCount; ++i)
            cachePosition[dropped[i]] = NotInVertexCache;
        for (u32 i = 0; i < count; ++i) {
            cachePosition[next[i]] = i;
            scores[next[i]] = table.score(i, remaining[next[i]]);
        }
        cache = next;
        cacheSize = count;
        u32 leftCount = 0;
        for (u32 i = 0; i < droppedCount; ++i)
            if (cachePosition[dropped[i]] == NotInVertexCache &&
                std::find(left, left + leftCount, dropped[i]) == left + leftCount)
                left[leftCount++] = dropped[i];
        return leftCount;
    }

    // Triangles of v that are not yet written gain or lose corners in the cache; those left
    // without any go (back) to the heap with their sum, which holds until one of their
    // vertices enters the cache again.
    void addCornersInCache(u32 v, i32 change) {
        for (u32 j = 0; j < liveCount[v]; ++j) {
            const u32 t = liveTriangles[liveStart[v] + j];
            cornersInCache[t] += change;
            if (cornersInCache[t] != 0) continue;
            heap.push_back({triangleSum(t), t, ++versions[t]});
            std::push_heap(heap.begin(), heap.end(), heapLess);
        }
    }

    const ScoreTable& table = scoreTable();
    const u32* corners;
    const u32 triangleCount;
    std::vector<u32> cachePosition;
    std::vector<u32> remaining;
    std::vector<f32> scores;
    std::vector<u32> liveStart;     // triangles of vertex v start at liveStart[v]
    std::vector<u32> liveCount;     // of which the first liveCount[v] are not yet written
    std::vector<u32> liveTriangles;
    std::vector<i32> cornersInCache;
    std::vector<u32> versions;      // of each triangle's latest heap entry
    std::vector<u32> outputPositions;
    std::vector<HeapEntry> heap;
    u32 caches[2][VertexCacheSize]; // the cache and the room its next state is built in
    u32* cache = caches[0];
    u32 cacheSize = 0;
};

template <typename Index>
void optimizeVertexCache(const Index* source, Index* destination, u32 triangleCount,
                         u32 firstVertex, u32 vertexRange) {
    if (triangleCount == 0) return;
    const size_t cornerCount = 3 * static_cast<size_t>(triangleCount);
    std::vector<u32> corners(cornerCount);
    for (size_t i = 0; i < cornerCount; ++i)
        corners[i] = static_cast<u32>(source[i]) - firstVertex;
    CacheOrder order(corners.data(), triangleCount, vertexRange);
    const std::vector<u32>& outputPositions = order.run();
    for (u32 t = 0; t < triangleCount; ++t) {
        const Index* const from = &source[3 * static_cast<size_t>(t)];
        Index* const to = &destination[3 * static_cast<size_t>(outputPositions[t])];
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
    }
}

} // namespace

f32 vertexCacheScore(u32 cachePosition, u32 remaining) {
    if (remaining == 0) return -1.0f;
    return cachePositionScore(cachePosition) + valenceScore(remaining);
}

void optimizeVertexCache16(const u16* source, u16* destination, u32 triangleCount,
                           u32 firstVertex, u32 vertexRange) {
    optimizeVertexCache(source, destination, triangleCount, firstVertex, vertexRange);
}

void optimizeVertexCache32(const u32* source, u32* destination, u32 triangleCount,
                           u32 firstVertex, u32 vertexRange) {
    optimizeVertexCache(source, destination, triangleCount, firstVertex, vertexRange);
}
