#include "base/util/TangentSpace.h"

#include "base/util/CpuFeatures.h"
#include "base/util/TangentKernels.h"
#include "base/util/TangentSink.h"
#include "base/util/VectorMath.h"
#include "base/util/WorkerPool.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

struct TextureDirections {
    Vector3 tangent;   // direction of increasing u
    Vector3 bitangent; // direction of increasing v
};

// The triangle's texture directions, unscaled by the texture-coordinate determinant.
TextureDirections unscaledDirections(const Vector3& e1, const Vector3& e2, f32 du1, f32 dv1,
                                     f32 du2, f32 dv2) {
    return {e1 * dv2 - e2 * dv1, e2 * du1 - e1 * du2};
}

Vector3 orthonormalized(const Vector3& t, const Vector3& n) {
    Vector3 r = t - n * dotProduct(n, t);
    normalizeVector3(r);
    return r;
}

// Adds the directions of triangles [first, last) to their corners' sums, in order.
template <typename Index>
void accumulateTriangles(const TangentMesh& mesh, const Index* indices, size_t first,
                         size_t last, TangentRing sums) {
    for (size_t t = first; t < last; ++t) {
        const Index* tri = indices + 3 * t;
        // Bad indices in mesh data must not write outside the vertex arrays.
        const u32 n = mesh.vertexCount;
        if (tri[0] >= n || tri[1] >= n || tri[2] >= n) continue;
        const f32* uv0 = mesh.texCoords + 2 * static_cast<std::size_t>(tri[0]);
        const f32* uv1 = mesh.texCoords + 2 * static_cast<std::size_t>(tri[1]);
        const f32* uv2 = mesh.texCoords + 2 * static_cast<std::size_t>(tri[2]);
        const f32 du1 = uv1[0] - uv0[0], dv1 = uv1[1] - uv0[1];
        const f32 du2 = uv2[0] - uv0[0], dv2 = uv2[1] - uv0[1];
        const f32 r = 1.0f / (du1 * dv2 - du2 * dv1);
        const Vector3& p0 = mesh.positions[tri[0]];
        const TextureDirections d = unscaledDirections(mesh.positions[tri[1]] - p0,
                                                       mesh.positions[tri[2]] - p0, du1, dv1, du2, dv2);
        const Vector3 tangent = d.tangent * r, bitangent = d.bitangent * r;
        const f32 directions[8] = {tangent.x, tangent.y, tangent.z, 0.0f,
                                   bitangent.x, bitangent.y, bitangent.z, 0.0f};
        for (u32 corner = 0; corner < 3; ++corner) {
            f32* const sum = sums[tri[corner]].sums.values;
            for (u32 k = 0; k < 8; ++k)
                sum[k] += directions[k];
        }
    }
}

// Tangents of vertices [first, last) from their sums, written from out on.
void finishVertices(const TangentMesh& mesh, TangentRing sums, size_t first, size_t last,
                    bool orthogonalize, f32* out) {
    for (size_t v = first; v < last; ++v, out += 4) {
        const Vector3& n = mesh.normals[v];
        const f32* const sum = sums[v].sums.values;
        const Vector3 t = {sum[0], sum[1], sum[2]};
        const Vector3 b = {sum[4], sum[5], sum[6]};
        const Vector3 tangent = orthogonalize ? orthonormalized(t, n) : t;
        const f32 w = dotProduct(crossProduct(n, t), b) < 0.0f ? -1.0f : 1.0f;
        out[0] = tangent.x;
        out[1] = tangent.y;
        out[2] = tangent.z;
        out[3] = w;
    }
}

// Triangles summed between two looks at which vertices are final.
constexpr size_t BlockTriangles = 256;
// Ranges handed to the sink before the last are multiples of this.
constexpr size_t RangeGranule = 16;

size_t roundedToGranule(size_t count) {
    return count - count % RangeGranule;
}

// The lowest and highest of count indices (count > 0).
template <typename Index> std::pair<u32, u32> indexRange(const Index* indices, size_t count) {
    u32 lowest = indices[0], highest = indices[0];
    const size_t fast = cpuRunsAvx2() ? indexRangeAvx2(indices, count, lowest, highest) : 0;
    for (size_t i = fast; i < count; ++i) {
        lowest = std::min<u32>(lowest, indices[i]);
        highest = std::max<u32>(highest, indices[i]);
    }
    return {lowest, highest};
}

// Per block of triangles, the lowest vertex it names and the highest below the vertex count.
struct BlockBounds {
    std::vector<u32> lowest, highest;
};

// Blocks whose bounds one task of the pool finds.
constexpr u32 BoundsTaskBlocks = 64;

template <typename Index>
BlockBounds blockBounds(const Index* indices, u32 triangleCount, u32 vertexCount, WorkerPool& pool) {
    const u32 blocks = static_cast<u32>((triangleCount + BlockTriangles - 1) / BlockTriangles);
    BlockBounds bounds{std::vector<u32>(blocks), std::vector<u32>(blocks)};
    pool.parallelFor(blocks, BoundsTaskBlocks, [&](u32 begin, u32 end) {
        for (size_t b = begin; b < end; ++b) {
            const size_t first = 3 * b * BlockTriangles;
            const size_t last = 3 * std::min<size_t>(triangleCount, (b + 1) * BlockTriangles);
            const auto [low, high] = indexRange(indices + first, last - first);
            bounds.lowest[b] = low;
            bounds.highest[b] = std::min(high, vertexCount - 1);
        }
    });
    return bounds;
}

// Per block of triangles: the highest vertex named by it or an earlier block (the sums
// to clear before it is summed), and the lowest vertex named by a later block (every
// vertex below it is final once the block is summed). And the most vertices summed but
// not yet finished at any time, which sizes the ring of sums.
struct BlockReach {
    BlockBounds bounds;
    std::vector<u32> highest, laterLowest;
    size_t window = TangentSink::MaxRange;

    size_t blockCount() const { return highest.size(); }
};

// The vertices final after block b: below the lowest a later block names, and cleared.
size_t finalAfter(const BlockReach& reach, size_t b) {
    return std::min<size_t>(reach.laterLowest[b], reach.highest[b] + size_t{1});
}

BlockReach blockReach(BlockBounds bounds, u32 vertexCount) {
    const size_t blocks = bounds.lowest.size();
    BlockReach reach{std::move(bounds), std::vector<u32>(blocks), std::vector<u32>(blocks)};
    u32 highest = 0;
    for (size_t b = 0; b < blocks; ++b) {
        highest = std::max(highest, reach.bounds.highest[b]);
        reach.highest[b] = highest;
    }
    u32 later = vertexCount;
    for (size_t b = blocks; b-- > 0;) {
        reach.laterLowest[b] = later;
        later = std::min(later, reach.bounds.lowest[b]);
    }
    // Block b is summed with the vertices up to its highest cleared and those before the
    // last granule boundary below what was final after block b − 1 finished.
    for (size_t b = 0; b < blocks; ++b) {
        const size_t finished = b == 0 ? 0 : roundedToGranule(finalAfter(reach, b - 1));
        reach.window = std::max<size_t>(reach.window, reach.highest[b] + size_t{1} - finished);
    }
    return reach;
}

// The steps of the computation on a ring of sums, with the widest vector code allowed.
class TangentPasses {
public:
    TangentPasses(const TangentMesh& mesh, bool orthogonalize, TangentVectorCode code)
        : mesh(mesh), orthogonalize(orthogonalize), avx2(code >= TangentVectorCode::Avx2),
          avx512(code == TangentVectorCode::Avx512) {}

    // Readies the slots of vertices [first, last): their corners copied, their sums cleared.
    void ready(TangentRing sums, size_t first, size_t last) const {
        size_t v = first;
#if defined(__SSE2__)
        // A position is read as four floats, the fourth being the next vertex's, so the last
        // vertex is readied below.
        const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (const size_t fast = std::min<size_t>(last, mesh.vertexCount - 1); v < fast; ++v) {
            TangentSlot& slot = sums[v];
            _mm_store_ps(slot.corner, _mm_and_ps(_mm_loadu_ps(&mesh.positions[v].x), xyz));
            _mm_store_ps(slot.corner + 4, _mm_castpd_ps(_mm_load_sd(
                                              reinterpret_cast<const f64*>(mesh.texCoords + 2 * v))));
            _mm_store_ps(slot.sums.values, _mm_setzero_ps());
            _mm_store_ps(slot.sums.values + 4, _mm_setzero_ps());
        }
#endif
        for (; v < last; ++v) {
            const Vector3& p = mesh.positions[v];
            const f32* const uv = mesh.texCoords + 2 * v;
            sums[v] = {{p.x, p.y, p.z, 0.0f, uv[0], uv[1], 0.0f, 0.0f}, {}};
        }
    }

    // Adds the directions of triangles [first, last) to their corners' sums, in order.
    template <typename Index>
    void accumulate(const Index* indices, TangentRing sums, size_t first, size_t last) const {
        for (size_t t = first; t < last;) {
            if (avx512) t = accumulateTangentsAvx512(mesh, indices, t, last, sums);
            if (avx2) t = accumulateTangentsAvx2(mesh, indices, t, last, sums);
            const size_t next = std::min<size_t>(t + 8, last);
            accumulateTriangles(mesh, indices, t, next, sums);
            t = next;
        }
    }

    // Hands the tangents of vertices [first, first + count) to sink (count ≤ MaxRange).
    void finish(TangentRing sums, size_t first, size_t count, TangentSink& sink) const {
        f32* const out = sink.tangentsFor(first, count);
        size_t fast = avx512 ? finishTangentsAvx512(mesh, sums, first, count, orthogonalize, out) : 0;
        if (avx2)
            fast += finishTangentsAvx2(mesh, sums, first + fast, count - fast, orthogonalize,
                                       out + 4 * fast);
        finishVertices(mesh, sums, first + fast, first + count, orthogonalize, out + 4 * fast);
        sink.tangentsWritten(first, count);
    }

    const TangentMesh& mesh;
    const bool orthogonalize;
    const bool avx2, avx512;
};

// The most slots a thread keeps for its next stream (1 MiB), so that streams reuse memory
// they have touched instead of faulting in fresh pages.
constexpr size_t KeptSlots = 16384;

struct KeptSlotStorage {
    std::unique_ptr<TangentSlot[]> slots;
    size_t capacity = 0;
};
thread_local KeptSlotStorage keptSlots;

// Storage for at least count slots: the thread's kept storage where it is large enough.
std::unique_ptr<TangentSlot[]> takeSlots(size_t count, size_t& capacity) {
    if (keptSlots.capacity >= count) {
        capacity = std::exchange(keptSlots.capacity, 0);
        return std::move(keptSlots.slots);
    }
    capacity = count;
    return std::make_unique_for_overwrite<TangentSlot[]>(count);
}

// Keeps storage of capacity slots for the thread's next stream where it is the largest
// within KeptSlots.
void keepSlots(std::unique_ptr<TangentSlot[]> slots, size_t capacity) {
    if (capacity > KeptSlots || capacity <= keptSlots.capacity) return;
    keptSlots.slots = std::move(slots);
    keptSlots.capacity = capacity;
}

// The vertices [first, last) a stream hands to its sink, the blocks [firstBlock, lastBlock)
// among which lie all that name them, and the first vertex whose slot it readies (a
// multiple of the granule, at most first).
struct VertexRange {
    u32 first, last;
    size_t firstBlock, lastBlock;
    u32 start;
};

// Sums the triangles block by block and hands each vertex of its range to the sink once no
// later triangle names it. A vertex's sums are cleared just before the first block that
// may name it. Triangles are summed in order, and every block that names a vertex of the
// range is summed, so every such vertex's sums are added in the order of its triangles
// whichever way the blocks fall. What the blocks add to vertices outside the range is
// dropped. The sums are kept in a ring that grows when the vertices being worked on need
// more slots.
template <typename Index> class TangentStream {
public:
    // The ring starts with slotCount slots (a power of two).
    TangentStream(const TangentPasses& passes, const Index* indices, u32 triangleCount,
                  const BlockReach& reach, const VertexRange& range, size_t slotCount,
                  TangentSink& sink)
        : passes(passes), vertexCount(passes.mesh.vertexCount), indices(indices),
          triangleCount(triangleCount), reach(reach), range(range), sink(sink),
          readied(range.start), finished(range.start) {
        useRing(slotCount);
    }
    ~TangentStream() { keepSlots(std::move(slots), capacity); }
    TangentStream(const TangentStream&) = delete;
    TangentStream& operator=(const TangentStream&) = delete;

    void run() {
        for (size_t b = range.firstBlock; b < range.lastBlock; ++b) {
            if (!names(reach, b, range)) continue;
            readyUpTo(reach.bounds.highest[b] + size_t{1});
            passes.accumulate(indices, sums, b * BlockTriangles,
                              std::min<size_t>(triangleCount, (b + 1) * BlockTriangles));
            finishUpTo(std::min(finalAfter(reach, b), readied), false);
        }
        // Vertices that no triangle names, if any, a range at a time.
        while (finished < range.last) {
            readyUpTo(std::min<size_t>(range.last, finished + TangentSink::MaxRange));
            finishUpTo(readied, true);
        }
    }

    // Block b may name a vertex of range.
    static bool names(const BlockReach& reach, size_t b, const VertexRange& range) {
        return reach.bounds.lowest[b] < range.last && reach.bounds.highest[b] >= range.first;
    }

private:
    // A ring of slotCount slots (a power of two), or a slot per vertex where the ring would
    // be no smaller, holding the slots of the vertices being worked on.
    void useRing(size_t count) {
        slotCount = std::min<size_t>(count, vertexCount);
        size_t nextCapacity;
        auto next = takeSlots(slotCount, nextCapacity);
        const TangentRing ring{next.get(), slotCount < vertexCount ? slotCount - 1 : ~size_t{0}};
        for (size_t v = finished; v < readied; ++v)
            ring[v] = sums[v];
        keepSlots(std::exchange(slots, std::move(next)), std::exchange(capacity, nextCapacity));
        sums = ring;
    }

    void readyUpTo(size_t end) {
        if (end <= readied) return;
        if (end - finished > slotCount) useRing(std::bit_ceil(end - finished));
        passes.ready(sums, readied, end);
        readied = end;
    }

    // Finishes the vertices of the range up to end; before its last vertex only whole
    // granules. The vertices below the range are dropped.
    void finishUpTo(size_t end, bool toLast) {
        end = std::min<size_t>(end, range.last);
        finished = std::max<size_t>(finished, std::min<size_t>(range.first, roundedToGranule(end)));
        while (finished < end) {
            size_t count = std::min(TangentSink::MaxRange, end - finished);
            if (!toLast) count = roundedToGranule(count);
            if (count == 0) return;
            passes.finish(sums, finished, count, sink);
            finished += count;
        }
    }

    const TangentPasses& passes;
    const size_t vertexCount;
    const Index* const indices;
    const u32 triangleCount;
    const BlockReach& reach;
    const VertexRange range;
    TangentSink& sink;
    size_t slotCount = 0; // in use
    size_t capacity = 0;  // allocated
    std::unique_ptr<TangentSlot[]> slots;
    TangentRing sums{nullptr, 0};
    size_t readied;  // the slots of vertices [start, readied) have been readied
    size_t finished; // vertices [start, finished) have been handed over or dropped
};

// Meshes with fewer triangles are worked on by the calling thread alone.
constexpr u32 SharedTriangles = 8192;
// The fewest vertices of a range when the work is shared among threads.
constexpr u32 LeastRangeVertices = 2048;
// The calling thread works alone where the ranges would sum more blocks than this many
// times the mesh's: triangles far apart in the list name vertices close in number.
constexpr size_t MostBlockPasses = 4;

// Streams over vertex ranges worked on by the pool's threads at once, two ranges per
// thread. Each range sums every block that names one of its vertices, so the result is the
// same bits whatever the number of threads.
template <typename Index> class TangentRanges {
public:
    TangentRanges(const TangentPasses& passes, const Index* indices, u32 triangleCount,
                  const BlockReach& reach, TangentSink& sink)
        : passes(passes), indices(indices), triangleCount(triangleCount), reach(reach),
          sink(sink) {}

    // Lays out ranges for threadCount threads; false where they would sum too much more
    // than the mesh.
    bool plan(u32 threadCount) {
        const size_t vertexCount = passes.mesh.vertexCount;
        const size_t wanted = (vertexCount + 2 * threadCount - 1) / (2 * threadCount);
        const size_t size = std::max<size_t>(LeastRangeVertices, roundedUp(wanted));
        size_t passesLeft = MostBlockPasses * reach.blockCount();
        for (size_t first = 0; first < vertexCount; first += size) {
            VertexRange range = rangeFrom(static_cast<u32>(first),
                                          static_cast<u32>(std::min(vertexCount - first, size)));
            for (size_t b = range.firstBlock; b < range.lastBlock; ++b) {
                if (!TangentStream<Index>::names(reach, b, range)) continue;
                if (passesLeft-- == 0) return false;
                range.start = std::min(range.start, reach.bounds.lowest[b]);
            }
            range.start = static_cast<u32>(roundedToGranule(range.start));
            ranges.push_back(range);
        }
        return true;
    }

    void run(WorkerPool& pool) const {
        pool.parallelFor(static_cast<u32>(ranges.size()), 1, [this](u32 begin, u32 end) {
            for (u32 r = begin; r < end; ++r)
                TangentStream<Index>(passes, indices, triangleCount, reach, ranges[r],
                                     TangentSink::MaxRange, sink)
                    .run();
        });
    }

private:
    // Ranges are multiples of MaxRange long, so every range but the last hands whole
    // granules to the sink.
    static size_t roundedUp(size_t count) {
        constexpr size_t Step = TangentSink::MaxRange;
        return (count + Step - 1) / Step * Step;
    }

    // The range of count vertices from first and the blocks that may name them: from the
    // first whose vertices reach up to it, to the last after which none names a lower one.
    VertexRange rangeFrom(u32 first, u32 count) const {
        const u32 last = first + count;
        const auto reachesFirst = std::partition_point(
            reach.highest.begin(), reach.highest.end(), [first](u32 h) { return h < first; });
        const auto laterAbove = std::partition_point(
            reach.laterLowest.begin(), reach.laterLowest.end(), [last](u32 l) { return l < last; });
        const size_t lastBlock = std::min<size_t>(laterAbove - reach.laterLowest.begin() + 1,
                                                  reach.blockCount());
        return {first, last, static_cast<size_t>(reachesFirst - reach.highest.begin()), lastBlock,
                first};
    }

    const TangentPasses& passes;
    const Index* const indices;
    const u32 triangleCount;
    const BlockReach& reach;
    TangentSink& sink;
    std::vector<VertexRange> ranges;
};

// Writes the tangents straight into an array of four floats per vertex.
class TangentArraySink : public TangentSink {
public:
    explicit TangentArraySink(f32* tangents) : tangents(tangents) {}
    f32* tangentsFor(size_t first, size_t) override { return tangents + 4 * first; }
    void tangentsWritten(size_t, size_t) override {}

private:
    f32* const tangents;
};

template <typename Index>
void streamVertexTangents(TangentVectorCode code, WorkerPool& pool, const Vector3* normals,
                          const f32* texCoords, u32 vertexCount, const Vector3* positions,
                          u32 triangleCount, const Index* indices, bool orthogonalize,
                          TangentSink& sink) {
    if (vertexCount == 0) return;
    const TangentMesh mesh = {normals, texCoords, positions, vertexCount};
    const TangentPasses passes(mesh, orthogonalize, code);
    const BlockReach reach =
        blockReach(blockBounds(indices, triangleCount, vertexCount, pool), vertexCount);
    const u32 threads = pool.getThreadCount();
    const bool shared = threads > 1 && triangleCount >= SharedTriangles &&
                        vertexCount > LeastRangeVertices;
    TangentRanges<Index> ranges(passes, indices, triangleCount, reach, sink);
    if (shared && ranges.plan(threads))
        ranges.run(pool);
    else
        TangentStream<Index>(passes, indices, triangleCount, reach,
                             {0, vertexCount, 0, reach.blockCount(), 0},
                             std::bit_ceil(reach.window), sink)
            .run();
}

} // namespace

void computeTriangleTangentSpace(const Vector3& normal, Vector3& tangent, const Vector3& p0,
                                 const Vector3& p1, const Vector3& p2, f32 u0, f32 v0, f32 u1,
                                 f32 v1, f32 u2, f32 v2, Vector3& binormal, f32& handedness) {
    const f32 du1 = u1 - u0, dv1 = v1 - v0, du2 = u2 - u0, dv2 = v2 - v0;
    const f32 det = du1 * dv2 - du2 * dv1;
    TextureDirections d = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
    if (det <= -1e-5f || det >= 1e-5f) {
        const f32 r = 1.0f / det;
        d = unscaledDirections(p1 - p0, p2 - p0, du1, dv1, du2, dv2);
        d = {d.tangent * r, d.bitangent * r};
    }
    const Vector3 t = orthonormalized(d.tangent, normal);
    const Vector3 b = crossProduct(normal, t);
    const bool mirrored = dotProduct(b, d.bitangent) < 0.0f;
    tangent = t;
    binormal = mirrored ? b * -1.0f : b;
    handedness = mirrored ? -1.0f : 1.0f;
}

TangentVectorCode widestTangentVectorCode() {
    if (cpuRunsAvx512()) return TangentVectorCode::Avx512;
    return cpuRunsAvx2() ? TangentVectorCode::Avx2 : TangentVectorCode::Plain;
}

template <typename Index>
void computeVertexTangentsWith(TangentVectorCode code, WorkerPool& pool, const Vector3* normals,
                               const f32* texCoords, u32 vertexCount, const Vector3* positions,
                               u32 triangleCount, const Index* indices, bool orthogonalize,
                               f32* tangents) {
    TangentArraySink sink(tangents);
    streamVertexTangents(code, pool, normals, texCoords, vertexCount, positions, triangleCount,
                         indices, orthogonalize, sink);
}

template void computeVertexTangentsWith(TangentVectorCode, WorkerPool&, const Vector3*, const f32*,
                                        u32, const Vector3*, u32, const u16*, bool, f32*);
template void computeVertexTangentsWith(TangentVectorCode, WorkerPool&, const Vector3*, const f32*,
                                        u32, const Vector3*, u32, const u32*, bool, f32*);

void computeVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u16* indices,
                             f32* tangents) {
    computeVertexTangentsWith(widestTangentVectorCode(), WorkerPool::shared(), normals, texCoords,
                              vertexCount, positions, triangleCount, indices, true, tangents);
}

void computeVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u32* indices,
                             bool orthogonalize, f32* tangents) {
    computeVertexTangentsWith(widestTangentVectorCode(), WorkerPool::shared(), normals, texCoords,
                              vertexCount, positions, triangleCount, indices, orthogonalize,
                              tangents);
}

void streamVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                            const Vector3* positions, u32 triangleCount, const u16* indices,
                            TangentSink& sink) {
    streamVertexTangents(widestTangentVectorCode(), WorkerPool::shared(), normals, texCoords,
                         vertexCount, positions, triangleCount, indices, true, sink);
}

void streamVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                            const Vector3* positions, u32 triangleCount, const u32* indices,
                            bool orthogonalize, TangentSink& sink) {
    streamVertexTangents(widestTangentVectorCode(), WorkerPool::shared(), normals, texCoords,
                         vertexCount, positions, triangleCount, indices, orthogonalize, sink);
}
