#include "base/scene/VertexCacheOptimizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>
#include <queue>
#include <vector>

namespace {

constexpr u32 NotWritten = 0xFFFFFFFFu;
constexpr u32 ValenceTableSize = 256;

// The exact order costs, per step, about the triangles left around the cached vertices: some
// 40 on average for a mesh, but up to all of them around a vertex that most triangles
// share. Past this much work per triangle written (and a start that covers small meshes
// with such a vertex) each step looks only at the first few triangles left of each cached
// vertex.
constexpr u64 WorkPerTriangle = 128;
constexpr u64 WorkBeforeLimit = u64{1} << 20;
constexpr u32 NearCacheTriangles = 4;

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
        return positionPart(position) + valencePart(remaining);
    }

    f32 positionPart(u32 position) const { return positionScores[std::min(position, VertexCacheSize)]; }

    // Meaningful for remaining > 0 only.
    f32 valencePart(u32 remaining) const {
        return remaining < ValenceTableSize ? valenceScores[remaining] : valenceScore(remaining);
    }

private:
    f32 positionScores[VertexCacheSize + 1];
    f32 valenceScores[ValenceTableSize] = {};
};

const ScoreTable& scoreTable() {
    static const ScoreTable table;
    return table;
}

// A triangle's rank as one number, larger first: its sum above, its index inverted below, so
// that of equal sums the earlier triangle ranks first. Sums of triangles not yet written are
// positive (every vertex in them has triangles left, so a positive valence part), and
// positive floats order as their bits do.
using Rank = u64;

Rank rankOf(f32 sum, u32 triangle) {
    return static_cast<Rank>(std::bit_cast<u32>(sum)) << 32 | (NotWritten - triangle);
}

u32 rankedTriangle(Rank rank) {
    return NotWritten - static_cast<u32>(rank);
}

constexpr u32 RadixBits = 11;

// A triangle not yet written with a corner in the cache, its corners kept beside it so that
// rescoring reads one flat array.
struct Candidate {
    u32 corners[3];
    u32 triangle;
};

// Working memory handed out in order from one allocation, so that a run after one of the same
// size gets its memory back from the allocator instead of as new pages. Without storage it
// only counts the bytes asked for.
class ScratchMemory {
public:
    ScratchMemory() = default;
    explicit ScratchMemory(size_t size) : storage(new std::byte[size]) {}

    template <typename T> T* take(size_t count, T value) {
        T* const array = storage ? reinterpret_cast<T*>(&storage[used]) : nullptr;
        if (storage) std::uninitialized_fill_n(array, count, value);
        used += (count * sizeof(T) + 7) & ~size_t{7};
        return array;
    }

    size_t size() const { return used; }

private:
    std::unique_ptr<std::byte[]> storage;
    size_t used = 0;
};

class CacheOrder {
public:
    template <typename Index>
    CacheOrder(const Index* source, u32 triangleCount, u32 firstVertex, u32 vertexRange)
        : triangleCount(triangleCount), vertexRange(vertexRange) {
        ScratchMemory sizing;
        takeArrays(sizing);
        memory = ScratchMemory(sizing.size());
        takeArrays(memory);
        for (size_t i = 0; i < 3 * static_cast<size_t>(triangleCount); ++i)
            corners[i] = static_cast<u32>(source[i]) - firstVertex;
        buildAdjacency();
        sortByInitialRank();
    }

    // Output position of every triangle.
    const u32* run() {
        for (u32 output = 0; output < triangleCount; ++output) {
            nearCacheOnly = nearCacheOnly || work > WorkPerTriangle * output + WorkBeforeLimit;
            emit(nearCacheOnly ? pickNearCache() : pickTriangle(), output);
        }
        return outputPositions;
    }

private:
    void takeArrays(ScratchMemory& from) {
        const size_t triangles = triangleCount;
        corners = from.take<u32>(3 * triangles, 0);
        cachePosition = from.take<u32>(vertexRange, NotInVertexCache);
        remaining = from.take<u32>(vertexRange, 0);
        valenceParts = from.take<f32>(vertexRange, 0.0f);
        scores = from.take<f32>(vertexRange, 0.0f);
        liveStart = from.take<u32>(vertexRange + 1, 0);
        liveCount = from.take<u32>(vertexRange, 0);
        liveCorners = from.take<u32>(3 * triangles, 0);
        cornersInCache = from.take<i32>(triangles, 0);
        candidateSlots = from.take<u32>(triangles, NotWritten);
        outputPositions = from.take<u32>(triangles, NotWritten);
        byInitialRank = from.take<Rank>(triangles, 0);
        radixBuffer = from.take<Rank>(triangles, 0);
    }

    void buildAdjacency() {
        for (size_t i = 0; i < 3 * static_cast<size_t>(triangleCount); ++i)
            ++remaining[corners[i]];
        for (size_t v = 0; v < vertexRange; ++v)
            liveStart[v + 1] = liveStart[v] + remaining[v];
        for (size_t i = 0; i < 3 * static_cast<size_t>(triangleCount); ++i) {
            const u32 v = corners[i];
            liveCorners[liveStart[v] + liveCount[v]++] = static_cast<u32>(i);
        }
    }

    f32 triangleSum(const u32* c) const {
        return scores[c[0]] + scores[c[1]] + scores[c[2]];
    }

    Rank currentRank(u32 t) const {
        return rankOf(triangleSum(corners + 3 * static_cast<size_t>(t)), t);
    }

    // Every triangle's rank with the cache empty, inverted, in ascending order: a stable
    // radix sort of the sums from the triangles in index order.
    void sortByInitialRank() {
        for (size_t v = 0; v < vertexRange; ++v) {
            valenceParts[v] = table.valencePart(remaining[v]);
            scores[v] = table.score(NotInVertexCache, remaining[v]);
        }
        for (u32 t = 0; t < triangleCount; ++t)
            byInitialRank[t] = ~currentRank(t);
        for (u32 shift = 32; shift < 64; shift += RadixBits)
            if (radixPass(byInitialRank, radixBuffer, shift)) std::swap(byInitialRank, radixBuffer);
    }

    // Sorts by the digit at shift into sorted; false when all share one digit (nothing to do).
    bool radixPass(const Rank* order, Rank* sorted, u32 shift) const {
        std::vector<u32> starts((1u << RadixBits) + 1, 0);
        const auto digit = [shift](Rank r) { return static_cast<u32>(r >> shift) & ((1u << RadixBits) - 1); };
        for (u32 t = 0; t < triangleCount; ++t)
            ++starts[digit(order[t]) + 1];
        if (std::find(starts.begin(), starts.end(), triangleCount) != starts.end()) return false;
        for (size_t d = 1; d < starts.size(); ++d)
            starts[d] += starts[d - 1];
        for (u32 t = 0; t < triangleCount; ++t)
            sorted[starts[digit(order[t])]++] = order[t];
        return true;
    }

    u32 pickTriangle() {
        work += candidates.size();
        Rank best = 0; // below every triangle's rank
        for (const Candidate& candidate : candidates)
            best = std::max(best, rankOf(triangleSum(candidate.corners), candidate.triangle));
        while (!returned.empty() && isStale(returned.top()))
            returned.pop();
        if (!returned.empty()) best = std::max(best, returned.top());
        while (nextInitial < triangleCount && isStale(~byInitialRank[nextInitial]))
            ++nextInitial;
        if (nextInitial < triangleCount) best = std::max(best, ~byInitialRank[nextInitial]);
        return rankedTriangle(best);
    }

    // The best of the first few triangles left of each cached vertex, else the first
    // triangle not yet written.
    u32 pickNearCache() {
        Rank best = 0;
        for (u32 i = 0; i < cacheSize; ++i) {
            const u32 v = cache[i];
            if (cachePosition[v] != i) continue; // the vertex's other place
            u32 looked = 0;
            forEachLiveTriangle(v, [&](u32 t) {
                best = std::max(best, currentRank(t));
                return ++looked < NearCacheTriangles;
            });
        }
        if (best != 0) return rankedTriangle(best);
        while (outputPositions[firstUnwritten] != NotWritten)
            ++firstUnwritten;
        return firstUnwritten;
    }

    // A waiting rank holds while its triangle has no corner in the cache; a triangle taken
    // into the cache since may have come back with another.
    bool isStale(Rank rank) const {
        const u32 t = rankedTriangle(rank);
        return outputPositions[t] != NotWritten || cornersInCache[t] != 0 || currentRank(t) != rank;
    }

    void emit(u32 t, u32 output) {
        outputPositions[t] = output;
        if (candidateSlots[t] != NotWritten) removeCandidate(t);
        const u32* const c = &corners[3 * static_cast<size_t>(t)];
        for (u32 k = 0; k < 3; ++k)
            valenceParts[c[k]] = table.valencePart(--remaining[c[k]]);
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
        if (nearCacheOnly) return;
        for (u32 i = 0; i < enteringCount; ++i)
            enterCache(entering[i]);
        for (u32 i = 0; i < leftCount; ++i)
            leaveCache(left[i]);
    }

    // Calls visit(t) for the triangles not yet written at v, in list order, while it returns
    // true. Written triangles leave the list when they are met, so each is passed over once.
    template <typename Visit> void forEachLiveTriangle(u32 v, Visit visit) {
        u32* const live = &liveCorners[liveStart[v]];
        for (u32 j = 0; j < liveCount[v];) {
            const u32 t = live[j] / 3;
            if (outputPositions[t] != NotWritten) {
                live[j] = live[--liveCount[v]];
                continue;
            }
            if (!visit(t)) return;
            ++j;
        }
    }

    // Puts the corners in front and drops what falls off the end, scoring every vertex by its
    // new position; returns the vertices that left the cache.
    u32 updateCache(const u32* c, u32* left) {
        u32* const next = cache == caches[0] ? caches[1] : caches[0];
        const bool distinct = c[0] != c[1] && c[0] != c[2] && c[1] != c[2];
        const u32 count = distinct && duplicateSlots == 0 ? moveToFront(c, next) : filterToFront(c, next);
        const u32 kept = std::min(count, VertexCacheSize);
        for (u32 i = kept; i < count; ++i)
            cachePosition[next[i]] = NotInVertexCache;
        // A vertex without remaining triangles is in none that is scored, so its score may
        // be left as it comes.
        for (u32 i = 0; i < kept; ++i) {
            const u32 v = next[i];
            cachePosition[v] = i;
            scores[v] = table.positionPart(i) + valenceParts[v];
        }
        if (!distinct || duplicateSlots != 0) countDuplicateSlots(next, kept);
        cache = next;
        cacheSize = kept;
        u32 leftCount = 0;
        for (u32 i = kept; i < count; ++i)
            if (cachePosition[next[i]] == NotInVertexCache &&
                std::find(left, left + leftCount, next[i]) == left + leftCount)
                left[leftCount++] = next[i];
        return leftCount;
    }

    // The cache with three distinct corners in front, when it holds every vertex once: the
    // corners' old places are known, the runs between them move as they are.
    u32 moveToFront(const u32* c, u32* next) const {
        u32 gaps[4];
        u32 gapCount = 0;
        for (u32 k = 0; k < 3; ++k)
            if (cachePosition[c[k]] != NotInVertexCache) gaps[gapCount++] = cachePosition[c[k]];
        for (u32 i = 1; i < gapCount; ++i) // at most three places, in order
            for (u32 j = i; j > 0 && gaps[j - 1] > gaps[j]; --j)
                std::swap(gaps[j - 1], gaps[j]);
        gaps[gapCount] = cacheSize;
        std::copy_n(c, 3, next);
        u32 count = 3;
        u32 from = 0;
        for (u32 g = 0; g <= gapCount; ++g) {
            count = static_cast<u32>(std::copy(cache + from, cache + gaps[g], next + count) - next);
            from = gaps[g] + 1;
        }
        return count;
    }

    // The same for any corners and cache: every place is compared with the corners.
    u32 filterToFront(const u32* c, u32* next) const {
        std::copy_n(c, 3, next);
        u32 count = 3;
        for (u32 i = 0; i < cacheSize; ++i) {
            const u32 v = cache[i];
            next[count] = v;
            count += v != c[0] && v != c[1] && v != c[2];
        }
        return count;
    }

    // A degenerate triangle puts a vertex in the cache twice; its earlier place no longer
    // matches its cache position.
    void countDuplicateSlots(const u32* next, u32 kept) {
        duplicateSlots = 0;
        for (u32 i = 0; i < kept; ++i)
            duplicateSlots += cachePosition[next[i]] != i;
    }

    // Triangles of a vertex entering the cache become candidates.
    void enterCache(u32 v) {
        work += liveCount[v];
        forEachLiveTriangle(v, [this](u32 t) {
            if (cornersInCache[t]++ == 0) addCandidate(t);
            return true;
        });
    }

    // Triangles of a vertex leaving the cache that are left without a corner in it go (back)
    // to the heap with their sum, which holds until one of their vertices enters again.
    void leaveCache(u32 v) {
        work += liveCount[v];
        forEachLiveTriangle(v, [this](u32 t) {
            if (--cornersInCache[t] == 0) {
                removeCandidate(t);
                returned.push(currentRank(t));
            }
            return true;
        });
    }

    void addCandidate(u32 t) {
        const u32* const c = &corners[3 * static_cast<size_t>(t)];
        candidateSlots[t] = static_cast<u32>(candidates.size());
        candidates.push_back({{c[0], c[1], c[2]}, t});
    }

    void removeCandidate(u32 t) {
        const u32 slot = candidateSlots[t];
        candidates[slot] = candidates.back();
        candidateSlots[candidates[slot].triangle] = slot;
        candidates.pop_back();
        candidateSlots[t] = NotWritten;
    }

    const ScoreTable& table = scoreTable();
    const u32 triangleCount;
    const u32 vertexRange;
    ScratchMemory memory;           // every array below
    u32* corners;                   // of each triangle, less the first vertex
    u32* cachePosition;
    u32* remaining;
    f32* valenceParts;              // the score without its cache part
    f32* scores;
    u32* liveStart;                 // corners at vertex v start at liveStart[v]
    u32* liveCount;                 // of which the first liveCount[v] are listed, those of
                                    // triangles written since included until they are met
    u32* liveCorners;               // 3 × triangle + corner

    i32* cornersInCache;
    u32* candidateSlots;            // of each candidate in candidates
    u32* outputPositions;
    // Triangles without a corner in the cache: those that never had one by their first rank,
    // those that left it in a heap.
    Rank* byInitialRank;            // inverted ranks, the next candidate at nextInitial
    Rank* radixBuffer;
    u32 nextInitial = 0;
    std::priority_queue<Rank> returned;
    std::vector<Candidate> candidates;
    u32 caches[2][VertexCacheSize + 3]; // the cache and the room its next state is built in
    u32* cache = caches[0];
    u32 cacheSize = 0;
    u32 duplicateSlots = 0; // places in the cache of a vertex that has a later one
    u64 work = 0;           // triangles looked at by the exact order so far
    bool nearCacheOnly = false;
    u32 firstUnwritten = 0;
};

template <typename Index>
void optimizeVertexCache(const Index* source, Index* destination, u32 triangleCount,
                         u32 firstVertex, u32 vertexRange) {
    if (triangleCount == 0) return;
    CacheOrder order(source, triangleCount, firstVertex, vertexRange);
    const u32* const outputPositions = order.run();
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
