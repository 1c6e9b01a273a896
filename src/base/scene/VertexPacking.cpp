/*
 * Turns a mesh's separate float arrays into interleaved vertices and describes their layout as
 * declaration elements. packVertexData sets up one VertexPacker, which writes one element across a
 * whole block of vertices before the next, stepping by the vertex stride. Without tangents the
 * blocks come from worker pool runs; with them, a sink packs each range once its tangents are
 * reported written. Values pass through Lanes, in an SSE2 or a plain form, or through the AVX2
 * kernel. packedVertexSize, packBlock and vertexFormatFromMeshFlags describe the same layout and
 * must change together.
 */
#include "base/scene/VertexPacking.h"

#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/VertexPackingKernels.h"
#include "base/util/CpuFeatures.h"
#include "base/util/TangentSink.h"
#include "base/util/TangentSpace.h"
#include "base/util/WorkerPool.h"

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool has(u32 mask, u32 bit) {
    return (mask & bit) != 0;
}

// Vertices packed per block: their part of the destination stays in the first-level cache
// while each element is written.
constexpr size_t BlockVertices = 256;
// Vertices packed by one task of the worker pool (a multiple of BlockVertices).
constexpr u32 PackTaskVertices = 8192;

#if defined(__SSE2__)

using Lanes = __m128i;

// Reads exactly Count floats, so the last vertex of an array causes no read past its end. Lanes
// beyond Count are zero, which also lets them pass the range test in truncateLanes.
template <u32 Count> __m128 loadLanes(const f32* values) {
    if constexpr (Count == 4) return _mm_loadu_ps(values);
    const __m128 pair = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(values));
    if constexpr (Count == 2) return pair;
    return _mm_movelh_ps(pair, _mm_load_ss(values + 2));
}

// Products within ±2^31 take the processor's conversion, the others (and NaN) the full one.
template <u32 Count> Lanes truncateLanes(const f32* values, f32 prescale, f32 scale) {
    const __m128 products =
        _mm_mul_ps(_mm_mul_ps(loadLanes<Count>(values), _mm_set1_ps(prescale)), _mm_set1_ps(scale));
    // Clearing the sign bit gives the absolute value. A comparison with NaN is false, so NaN, like
    // a product of exactly −2^31, fails the test below; one failing lane sends all of them to the
    // scalar path.
    const __m128 magnitudes = _mm_andnot_ps(_mm_set1_ps(-0.0f), products);
    if (_mm_movemask_ps(_mm_cmplt_ps(magnitudes, _mm_set1_ps(2147483648.0f))) == 0xF)
        return _mm_cvttps_epi32(products);
    alignas(16) i32 lanes[4];
    truncateScalar<Count>(values, prescale, scale, lanes);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Only the low byte of lane 3 matters, because storeByteLanes drops the rest; the OR makes it 255
// whatever it held.
Lanes withAlpha(Lanes lanes) {
    return _mm_or_si128(lanes, _mm_setr_epi32(0, 0, 0, 255));
}

template <u32 Width> void storeShortLanes(Lanes lanes, u8* out) {
    // The pack instruction saturates, but the low 16 bits have to survive unchanged. Shifting up
    // and back sign-extends them first, so nothing is left to clamp: a lane of 65535 becomes −1,
    // not 32767.
    const __m128i low = _mm_srai_epi32(_mm_slli_epi32(lanes, 16), 16);
    const __m128i shorts = _mm_packs_epi32(low, low);
    if constexpr (Width == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), shorts);
    } else {
        // Exactly four bytes may be written: when this is the vertex's last element, eight would
        // run into the next vertex's position, which packBlock has already copied.
        const i32 pair = _mm_cvtsi128_si32(shorts);
        std::memcpy(out, &pair, sizeof pair);
    }
}

void storeByteLanes(Lanes lanes, u8* out) {
    // Masking to 0..255 first keeps both saturating packs from clamping, so a lane of 382 is
    // stored as 126 and not as 255.
    const __m128i low = _mm_and_si128(lanes, _mm_set1_epi32(0xFF));
    const __m128i shorts = _mm_packs_epi32(low, low);
    const i32 bytes = _mm_cvtsi128_si32(_mm_packus_epi16(shorts, shorts));
    std::memcpy(out, &bytes, sizeof bytes);
}

#else

struct Lanes {
    i32 values[4];
};

template <u32 Count> Lanes truncateLanes(const f32* values, f32 prescale, f32 scale) {
    Lanes lanes;
    truncateScalar<Count>(values, prescale, scale, lanes.values);
    return lanes;
}

Lanes withAlpha(Lanes lanes) {
    lanes.values[3] = 255;
    return lanes;
}

// The narrowing cast keeps the low 16 bits, matching the wrap of the SSE2 form.
template <u32 Width> void storeShortLanes(const Lanes& lanes, u8* out) {
    i16 shorts[Width];
    for (u32 k = 0; k < Width; ++k)
        shorts[k] = static_cast<i16>(lanes.values[k]);
    std::memcpy(out, shorts, sizeof shorts);
}

void storeByteLanes(const Lanes& lanes, u8* out) {
    u8 bytes[4];
    for (u32 k = 0; k < 4; ++k)
        bytes[k] = static_cast<u8>(lanes.values[k]);
    std::memcpy(out, bytes, sizeof bytes);
}

#endif

// The arrays of a mesh as the packers read them.
PackSources sourcesOf(const TriangleSet& mesh, bool writesTangents) {
    // An empty array becomes a null pointer. The packers read an optional array only when its mask
    // bit is set, so a set bit needs a filled array; positions are read without any test.
    const auto data = [](const auto& array) { return array.empty() ? nullptr : array.data(); };
    return {mesh.formatMask,
            packedVertexSize(mesh.formatMask, writesTangents),
            data(mesh.positions),
            data(mesh.blendWeights),
            data(mesh.normals),
            data(mesh.colors),
            data(mesh.blendIndices),
            {data(mesh.texCoords[0]), data(mesh.texCoords[1]), data(mesh.texCoords[2]),
             data(mesh.texCoords[3])}};
}

// Where packVertexData reads each element of the vertices and how it writes them.
class VertexPacker {
public:
    // Room left for tangents (writesTangents) stays as it is where none are given.
    VertexPacker(const TriangleSet& mesh, bool writesTangents)
        : sources(sourcesOf(mesh, writesTangents)), vertexCount(mesh.vertexCount) {}

    // Every vertex, without tangents; large meshes in fixed runs of vertices shared among
    // the worker pool's threads.
    void pack(u8* destination) const {
        // Runs cover separate vertices and therefore separate bytes of the destination, so the
        // threads need no locking.
        WorkerPool::shared().parallelFor(static_cast<u32>(vertexCount), PackTaskVertices,
                                         [&](u32 begin, u32 end) {
            for (size_t first = begin; first < end; first += BlockVertices)
                pack(first, std::min<size_t>(BlockVertices, end - first), nullptr, destination);
        });
    }

    // Vertices [first, first + count) with their tangents (four floats each from vertex
    // first's on; null writes none).
    void pack(size_t first, size_t count, const f32* tangents, u8* destination) const {
        // The stride already includes the tangent bytes when writesTangents was set, even if no
        // tangents are passed here.
        u8* const out = destination + first * sources.stride;
        // The vector form reads past a block's last vertex into the next one.
        if (avx2 && count % 2 == 0 && first + count < vertexCount)
            packVerticesAvx2(sources, first, count, tangents, out);
        else
            packBlock(first, count, tangents, out);
    }

private:
    // Each step returns the offset of the next element within the first vertex, so the order of
    // these lines is the layout. Blend weights and blend indices share one mask bit but are not
    // neighbours: normal and colour lie between them.
    void packBlock(size_t first, size_t count, const f32* tangents, u8* out) const {
        const PackSources& s = sources;
        copyElement<12>(&s.positions[3 * first], count, out, s.stride);
        out += 12;
        if (has(s.mask, VertexFormatSkinning)) out = storeBytes<4>(&s.blendWeights[4 * first], count, out);
        if (has(s.mask, VertexFormatNormal)) out = storeShorts<3, 4>(&s.normals[3 * first], count, 1.0f, out);
        if (has(s.mask, VertexFormatColor)) out = storeBytes<3>(&s.colors[3 * first], count, out);
        if (has(s.mask, VertexFormatSkinning)) {
            copyElement<4>(&s.blendIndices[4 * first], count, out, s.stride);
            out += 4;
        }
        // With the prescale of 0.125, coordinates up to ±8 fit a short: 1.0 gives 4095 and 8.0
        // gives 32767, while larger ones wrap.
        for (u32 set = 0; set < MaxTexCoordSets; ++set)
            if (has(s.mask, texCoordFormatBit(set)))
                out = storeShorts<2, 2>(&s.texCoords[set][2 * first], count, PackTexCoordPrescale, out);
        // The tangents are indexed from 0, not from first, because the buffer starts at this
        // block's first vertex.
        if (tangents != nullptr) storeShorts<4, 4>(tangents, count, 1.0f, out);
    }

    // Bytes of Count values × 255 per vertex; after three a fourth of 255 (the colour's alpha).
    template <u32 Count>
    u8* storeBytes(const f32* values, size_t count, u8* out) const {
        for (size_t i = 0; i < count; ++i) {
            const Lanes lanes = truncateLanes<Count>(&values[Count * i], 1.0f, PackByteScale);
            storeByteLanes(Count == 3 ? withAlpha(lanes) : lanes, out + i * sources.stride);
        }
        // An element takes four bytes even for three values, as alpha fills the last.
        return out + 4;
    }

    // Normalised shorts of Count values × prescale × 32767.5 per vertex, Width in all (the
    // rest 0).
    template <u32 Count, u32 Width>
    u8* storeShorts(const f32* values, size_t count, f32 prescale, u8* out) const {
        for (size_t i = 0; i < count; ++i)
            storeShortLanes<Width>(truncateLanes<Count>(&values[Count * i], prescale, PackShortScale),
                                   out + i * sources.stride);
        return out + Width * sizeof(i16);
    }

    // Holds raw pointers into the mesh's arrays, so the mesh must outlive the packer and its
    // arrays must not be reallocated meanwhile. Nothing here changes after construction, which
    // lets threads share one packer.
    const PackSources sources;
    const size_t vertexCount;
    const bool avx2 = cpuRunsAvx2();
};

// Packs each range of vertices as soon as its tangents are finished, while they are still
// in the cache. Ranges may come from several threads at once: each thread writes its
// tangents into a buffer of its own.
class PackingTangentSink : public TangentSink {
public:
    PackingTangentSink(const VertexPacker& packer, u8* destination)
        : packer(packer), destination(destination) {}

    // Ignores the requested range and hands out the calling thread's one buffer, so a range must
    // be finished before the same thread asks for another, and may hold at most MaxRange vertices.
    f32* tangentsFor(size_t, size_t) override { return threadTangents; }
    // Must run on the thread that filled the range: threadTangents names the buffer of whichever
    // thread calls.
    void tangentsWritten(size_t first, size_t count) override {
        packer.pack(first, count, threadTangents, destination);
    }

private:
    const VertexPacker& packer;
    u8* const destination;
    alignas(64) static thread_local f32 threadTangents[4 * MaxRange];
};

alignas(64) thread_local f32 PackingTangentSink::threadTangents[4 * MaxRange];

void packWithTangents(const IndexedTriangleSet& mesh, const VertexPacker& packer, i32 set,
                      u8* destination) {
    // Vertices reach the destination only through this sink, so one that the tangent code never
    // reports would stay unwritten.
    PackingTangentSink sink(packer, destination);
    // The casts rely on Vector3 being three consecutive floats.
    const auto* const normals = reinterpret_cast<const Vector3*>(mesh.normals.data());
    const auto* const positions = reinterpret_cast<const Vector3*>(mesh.positions.data());
    const f32* const texCoords = mesh.texCoords[set].data();
    // One or two indices left over after the last whole triangle are ignored.
    const u32 triangleCount = mesh.indexCount / 3;
    if (mesh.hasWideIndices())
        streamVertexTangents32(normals, texCoords, mesh.vertexCount, positions, triangleCount,
                               mesh.indices32.data(), true, sink);
    else
        streamVertexTangents16(normals, texCoords, mesh.vertexCount, positions, triangleCount,
                               mesh.indices16.data(), sink);
}

} // namespace

MeshVertexFormat vertexFormatFromMeshFlags(VertexDeclarationDesc& desc, u32 mask,
                                           bool generateTangents) {
    MeshVertexFormat format;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    if (has(mask, VertexFormatSkinning)) {
        desc.elements[VertexSlotBlendWeights].type = VertexElementUByte4;
        desc.elements[VertexSlotBlendIndices].type = VertexElementUByte4;
    }
    if (has(mask, VertexFormatNormal)) desc.elements[VertexSlotNormal].type = VertexElementShort4N;
    if (has(mask, VertexFormatColor)) desc.elements[VertexSlotColor].type = VertexElementUByte4;
    // Counting down leaves the lowest set in firstTexCoordSet: with sets 1 and 2 present it
    // becomes 2, then 1.
    for (i32 set = MaxTexCoordSets - 1; set >= 0; --set) {
        if (!has(mask, texCoordFormatBit(set))) continue;
        desc.elements[VertexSlotTexCoord0 + set].type = VertexElementShort2N;
        format.firstTexCoordSet = set;
    }
    // Decided after the loop, since it needs to know whether any texture-coordinate set was found.
    format.writesTangents =
        generateTangents && has(mask, VertexFormatNormal) && format.firstTexCoordSet >= 0;
    if (format.writesTangents) desc.elements[VertexSlotTangent].type = VertexElementShort4N;
    return format;
}

// Adds up the element widths packBlock steps over. Skinning counts 8, four bytes each for weights
// and indices. With skinning, normal, colour, two texture sets and tangents: 12 + 8 + 8 + 4 + 8 +
// 8 = 48.
u32 packedVertexSize(u32 mask, bool writesTangents) {
    u32 size = 12;
    if (has(mask, VertexFormatSkinning)) size += 8;
    if (has(mask, VertexFormatNormal)) size += 8;
    if (has(mask, VertexFormatColor)) size += 4;
    for (u32 set = 0; set < MaxTexCoordSets; ++set)
        if (has(mask, texCoordFormatBit(set))) size += 4;
    return writesTangents ? size + 8 : size;
}

u32 dropTexCoordGaps(u32 mask) {
    bool previous = true;
    for (u32 set = 0; set < MaxTexCoordSets; ++set) {
        // Once a set is missing, previous stays false and clears all later ones: sets 0, 1 and 3
        // leave 0 and 1, and a mask without set 0 loses every set. Other bits are kept.
        previous = previous && has(mask, texCoordFormatBit(set));
        if (!previous) mask &= ~texCoordFormatBit(set);
    }
    return mask;
}

void packVertexData(const TriangleSet& mesh, u8* destination, bool writesTangents,
                    bool generateTangents, i32 tangentTexCoordSet) {
    // For a mesh that is not indexed the cast gives null; it is then packed without tangents, and
    // any room reserved for them keeps its old bytes.
    const auto* const indexed = dynamic_cast<const IndexedTriangleSet*>(&mesh);
    const VertexPacker packer(mesh, writesTangents);
    if (writesTangents && generateTangents && indexed != nullptr)
        packWithTangents(*indexed, packer, tangentTexCoordSet, destination);
    else
        packer.pack(destination);
}
