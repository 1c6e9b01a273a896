#include "base/util/TangentSpace.h"

#include "base/util/CpuFeatures.h"
#include "base/util/TangentKernels.h"
#include "base/util/TangentSink.h"
#include "base/util/VectorMath.h"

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

// Per block of triangles: the highest vertex named by it or an earlier block (the sums
// to clear before it is summed), and the lowest vertex named by a later block (every
// vertex below it is final once the block is summed). And the most vertices summed but
// not yet finished at any time, which sizes the ring of sums.
struct BlockReach {
    std::vector<u32> highest, laterLowest;
    size_t window = TangentSink::MaxRange;
};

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

// The vertices final after block b: below the lowest a later block names, and cleared.
size_t finalAfter(const BlockReach& reach, size_t b) {
    return std::min<size_t>(reach.laterLowest[b], reach.highest[b] + size_t{1});
}

template <typename Index>
BlockReach blockReach(const Index* indices, size_t triangleCount, u32 vertexCount) {
    const size_t blocks = (triangleCount + BlockTriangles - 1) / BlockTriangles;
    BlockReach reach{std::vector<u32>(blocks), std::vector<u32>(blocks)};
    std::vector<u32> lowest(blocks);
    u32 highest = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t first = 3 * b * BlockTriangles;
        const size_t last = 3 * std::min(triangleCount, (b + 1) * BlockTriangles);
        const auto [low, high] = indexRange(indices + first, last - first);
        lowest[b] = low;
        highest = std::max(highest, std::min(high, vertexCount - 1));
        reach.highest[b] = highest;
    }
    u32 later = vertexCount;
    for (size_t b = blocks; b-- > 0;) {
        reach.laterLowest[b] = later;
        later = std::min(later, lowest[b]);
    }
    // Block b is summed with the vertices up to its highest cleared and those before the
    // last granule boundary below what was final after block b − 1 finished.
    for (size_t b = 0; b < blocks; ++b) {
        const size_t finished = b == 0 ? 0 : roundedToGranule(finalAfter(reach, b - 1));
        reach.window = std::max<size_t>(reach.window, reach.highest[b] + size_t{1} - finished);
    }
    return reach;
}

// Sums the triangles block by block and hands each vertex to the sink once no later
// triangle names it. A vertex's sums are cleared just before the first block that may
// name it. Triangles are summed in order, so every vertex's sums are added in the order of
// its triangles whichever way the blocks fall.
template <typename Index> class TangentStream {
public:
    TangentStream(const TangentMesh& mesh, const Index* indices, size_t triangleCount,
                  bool orthogonalize, TangentVectorCode code, TangentSink& sink)
        : mesh(mesh), indices(indices), triangleCount(triangleCount),
          orthogonalize(orthogonalize), sink(sink), avx2(code >= TangentVectorCode::Avx2),
          avx512(code == TangentVectorCode::Avx512),
          reach(blockReach(indices, triangleCount, mesh.vertexCount)),
          slotCount(std::min<size_t>(std::bit_ceil(reach.window), mesh.vertexCount)),
          slots(std::make_unique_for_overwrite<TangentSlot[]>(slotCount)),
          sums{slots.get(), slotCount < mesh.vertexCount ? slotCount - 1 : ~size_t{0}} {}

    void run() {
        for (size_t b = 0; b < reach.highest.size(); ++b) {
            clearUpTo(reach.highest[b] + size_t{1});
            accumulate(b * BlockTriangles, std::min(triangleCount, (b + 1) * BlockTriangles));
            finishUpTo(finalAfter(reach, b), false);
        }
        // Vertices that no triangle names, if any, a range at a time.
        while (finished < mesh.vertexCount) {
            clearUpTo(std::min<size_t>(mesh.vertexCount, finished + TangentSink::MaxRange));
            finishUpTo(cleared, true);
        }
    }

private:
    // Readies the slots of vertices up to end: their corners copied, their sums cleared.
    void clearUpTo(size_t end) {
#if defined(__SSE2__)
        // A position is read as four floats, the fourth being the next vertex's, so the last
        // vertex is readied below.
        const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
        for (const size_t fast = std::min<size_t>(end, mesh.vertexCount - 1); cleared < fast; ++cleared) {
            TangentSlot& slot = sums[cleared];
            _mm_store_ps(slot.corner, _mm_and_ps(_mm_loadu_ps(&mesh.positions[cleared].x), xyz));
            _mm_store_ps(slot.corner + 4, _mm_castpd_ps(_mm_load_sd(
                                              reinterpret_cast<const f64*>(mesh.texCoords + 2 * cleared))));
            _mm_store_ps(slot.sums.values, _mm_setzero_ps());
            _mm_store_ps(slot.sums.values + 4, _mm_setzero_ps());
        }
#endif
        for (; cleared < end; ++cleared) {
            const Vector3& p = mesh.positions[cleared];
            const f32* const uv = mesh.texCoords + 2 * cleared;
            sums[cleared] = {{p.x, p.y, p.z, 0.0f, uv[0], uv[1], 0.0f, 0.0f}, {}};
        }
    }

    void accumulate(size_t first, size_t last) {
        for (size_t t = first; t < last;) {
            if (avx512) t = accumulateTangentsAvx512(mesh, indices, t, last, sums);
            if (avx2) t = accumulateTangentsAvx2(mesh, indices, t, last, sums);
            const size_t next = std::min<size_t>(t + 8, last);
            accumulateTriangles(mesh, indices, t, next, sums);
            t = next;
        }
    }

    // Finishes the vertices up to end; before the last range only whole granules.
    void finishUpTo(size_t end, bool toLast) {
        while (finished < end) {
            size_t count = std::min(TangentSink::MaxRange, end - finished);
            if (!toLast) count = roundedToGranule(count);
            if (count == 0) return;
            f32* const out = sink.tangentsFor(finished, count);
            size_t fast = avx512 ? finishTangentsAvx512(mesh, sums, finished, count, orthogonalize, out) : 0;
            if (avx2)
                fast += finishTangentsAvx2(mesh, sums, finished + fast, count - fast, orthogonalize,
                                           out + 4 * fast);
            finishVertices(mesh, sums, finished + fast, finished + count, orthogonalize, out + 4 * fast);
            sink.tangentsWritten(finished, count);
            finished += count;
        }
    }

    const TangentMesh& mesh;
    const Index* const indices;
    const size_t triangleCount;
    const bool orthogonalize;
    TangentSink& sink;
    const bool avx2, avx512;
    const BlockReach reach;
    // A ring of a power of two slots, or a slot per vertex where the ring would be no smaller.
    const size_t slotCount;
    const std::unique_ptr<TangentSlot[]> slots;
    const TangentRing sums;
    size_t cleared = 0;  // the slots of vertices [0, cleared) have been readied
    size_t finished = 0; // vertices [0, finished) have been handed over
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
void streamVertexTangents(TangentVectorCode code, const Vector3* normals, const f32* texCoords,
                          u32 vertexCount, const Vector3* positions, u32 triangleCount,
                          const Index* indices, bool orthogonalize, TangentSink& sink) {
    if (vertexCount == 0) return;
    const TangentMesh mesh = {normals, texCoords, positions, vertexCount};
    TangentStream<Index>(mesh, indices, triangleCount, orthogonalize, code, sink).run();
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
void computeVertexTangentsWith(TangentVectorCode code, const Vector3* normals,
                               const f32* texCoords, u32 vertexCount, const Vector3* positions,
                               u32 triangleCount, const Index* indices, bool orthogonalize,
                               f32* tangents) {
    TangentArraySink sink(tangents);
    streamVertexTangents(code, normals, texCoords, vertexCount, positions, triangleCount, indices,
                         orthogonalize, sink);
}

template void computeVertexTangentsWith(TangentVectorCode, const Vector3*, const f32*, u32,
                                        const Vector3*, u32, const u16*, bool, f32*);
template void computeVertexTangentsWith(TangentVectorCode, const Vector3*, const f32*, u32,
                                        const Vector3*, u32, const u32*, bool, f32*);

void computeVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u16* indices,
                             f32* tangents) {
    computeVertexTangentsWith(widestTangentVectorCode(), normals, texCoords, vertexCount,
                              positions, triangleCount, indices, true, tangents);
}

void computeVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                             const Vector3* positions, u32 triangleCount, const u32* indices,
                             bool orthogonalize, f32* tangents) {
    computeVertexTangentsWith(widestTangentVectorCode(), normals, texCoords, vertexCount,
                              positions, triangleCount, indices, orthogonalize, tangents);
}

void streamVertexTangents16(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                            const Vector3* positions, u32 triangleCount, const u16* indices,
                            TangentSink& sink) {
    streamVertexTangents(widestTangentVectorCode(), normals, texCoords, vertexCount, positions,
                         triangleCount, indices, true, sink);
}

void streamVertexTangents32(const Vector3* normals, const f32* texCoords, u32 vertexCount,
                            const Vector3* positions, u32 triangleCount, const u32* indices,
                            bool orthogonalize, TangentSink& sink) {
    streamVertexTangents(widestTangentVectorCode(), normals, texCoords, vertexCount, positions,
                         triangleCount, indices, orthogonalize, sink);
}
