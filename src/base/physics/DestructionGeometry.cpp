#include "base/physics/DestructionGeometry.h"

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/render/BoundingSphere.h"
#include "base/render/RenderContext.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/render/ShapeRenderObject.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr f32 PackedUnit = 32767.5f;

// A pose's columns as vectors, for the vertex loops. Each lane sums in the order
// transformPoint and transformDirection do, so the results are the same to the bit.
struct PoseColumns {
    explicit PoseColumns(const Matrix4& m)
        : x(loadMatrixColumn(m, 0)), y(loadMatrixColumn(m, 1)), z(loadMatrixColumn(m, 2)),
          w(loadMatrixColumn(m, 3)) {}
    Float4 turn(Float4 d) const {
        return x * splatLane<0>(d) + y * splatLane<1>(d) + z * splatLane<2>(d);
    }
    Float4 place(Float4 p) const { return turn(p) + w; }

    Float4 x, y, z, w;
};

typedef i32 Int4 __attribute__((vector_size(16)));
typedef i16 Short4 __attribute__((vector_size(8)));

// A packed direction (four normalised shorts) turned by the pose; the fourth short stays.
inline Short4 turnPackedDirection(Short4 packed, const PoseColumns& pose) {
    const Float4 d = __builtin_convertvector(__builtin_convertvector(packed, Int4), Float4) /
                     PackedUnit;
    // Truncated toward zero like the vertex packing; kept inside the 16-bit range, as a pose
    // with scale can stretch a direction past unit length.
    Float4 scaled = pose.turn(d) * PackedUnit;
    scaled = scaled < -32768.0f ? Float4{} - 32768.0f : scaled;
    scaled = scaled > 32767.0f ? Float4{} + 32767.0f : scaled;
    Short4 turned = __builtin_convertvector(__builtin_convertvector(scaled, Int4), Short4);
    turned[3] = packed[3];
    return turned;
}

inline void turnPackedDirectionAt(u8* destination, const u8* source, const PoseColumns& pose) {
    Short4 packed;
    std::memcpy(&packed, source, sizeof packed);
    packed = turnPackedDirection(packed, pose);
    std::memcpy(destination, &packed, sizeof packed);
}

// Moves the count vertices of size bytes at source into destination in one pass: the
// position (three floats at 0), with Normals the packed normal at 12 and with Tangents the
// packed tangent at 32; the other bytes of the destination are left as they are. Vertices of
// 16 bytes or more are read and written 16 bytes at a time, the bytes after the position
// carried through.
template <bool Wide, bool Normals = false, bool Tangents = false>
void moveVertices(u8* destination, const u8* source, u32 count, u32 size,
                  const PoseColumns& pose) {
    constexpr size_t Bytes = Wide ? 16 : 12;
    for (u32 v = 0; v < count; ++v, source += size, destination += size) {
        Float4 position{};
        std::memcpy(&position, source, Bytes);
        const Float4 placed = shuffleLanes<0, 1, 2, 7>(pose.place(position), position);
        std::memcpy(destination, &placed, Bytes);
        if (Normals) turnPackedDirectionAt(destination + 12, source + 12, pose);
        if (Tangents) turnPackedDirectionAt(destination + 32, source + 32, pose);
    }
}

#if defined(__SSE2__)
// The pose's elements each in all four lanes, for four vertices at a time (a lane per
// vertex). Each sum runs in PoseColumns' order, so the results are the same to the bit.
struct PoseLanes {
    explicit PoseLanes(const Matrix4& m) {
        for (u32 c = 0; c < 4; ++c)
            for (u32 r = 0; r < 3; ++r)
                e[c][r] = _mm_set1_ps(m[4 * c + r]);
    }
    // Component r of the four directions (x, y, z) turned.
    __m128 turn(u32 r, __m128 x, __m128 y, __m128 z) const {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(e[0][r], x), _mm_mul_ps(e[1][r], y)),
                          _mm_mul_ps(e[2][r], z));
    }
    __m128 place(u32 r, __m128 x, __m128 y, __m128 z) const {
        return _mm_add_ps(turn(r, x, y, z), e[3][r]);
    }

    __m128 e[4][3];
};

// The positions of four vertices of size bytes (16 or more), their fourth lanes carried.
[[gnu::always_inline]] inline void placeFourPositions(u8* destination, const u8* source, size_t size, const PoseLanes& pose) {
    __m128 x = _mm_loadu_ps(reinterpret_cast<const f32*>(source));
    __m128 y = _mm_loadu_ps(reinterpret_cast<const f32*>(source + size));
    __m128 z = _mm_loadu_ps(reinterpret_cast<const f32*>(source + 2 * size));
    __m128 rest = _mm_loadu_ps(reinterpret_cast<const f32*>(source + 3 * size));
    _MM_TRANSPOSE4_PS(x, y, z, rest);
    __m128 placedX = pose.place(0, x, y, z), placedY = pose.place(1, x, y, z);
    __m128 placedZ = pose.place(2, x, y, z);
    _MM_TRANSPOSE4_PS(placedX, placedY, placedZ, rest);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination), placedX);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination + size), placedY);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination + 2 * size), placedZ);
    _mm_storeu_ps(reinterpret_cast<f32*>(destination + 3 * size), rest);
}

// The low (High false) or high four shorts, sign-extended.
template <bool High>
__m128i widenShorts(__m128i s) {
    return _mm_srai_epi32(High ? _mm_unpackhi_epi16(s, s) : _mm_unpacklo_epi16(s, s), 16);
}

// One turned component of four directions packed as turnPackedDirection packs it, in ints.
[[gnu::always_inline]] inline __m128i packComponent(__m128 turned) {
    __m128 scaled = _mm_mul_ps(turned, _mm_set1_ps(PackedUnit));
    scaled = _mm_max_ps(_mm_set1_ps(-32768.0f), scaled); // a NaN stays, as in the compare
    scaled = _mm_min_ps(_mm_set1_ps(32767.0f), scaled);
    const __m128i whole = _mm_cvttps_epi32(scaled);
    return _mm_srai_epi32(_mm_slli_epi32(whole, 16), 16); // the low 16 bits, as the cast keeps
}

// The packed directions of four vertices of size bytes turned: transposed to a register
// per component, turned and packed, transposed back.
[[gnu::always_inline]] inline void turnFourDirections(u8* destination, const u8* source, size_t size, const PoseLanes& pose) {
    const auto load = [](const u8* at) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i first = _mm_unpacklo_epi64(load(source), load(source + size));
    const __m128i second = _mm_unpacklo_epi64(load(source + 2 * size), load(source + 3 * size));
    const __m128i low = _mm_unpacklo_epi16(first, second), high = _mm_unpackhi_epi16(first, second);
    const __m128i xy = _mm_unpacklo_epi16(low, high), zw = _mm_unpackhi_epi16(low, high);
    const __m128 unit = _mm_set1_ps(PackedUnit);
    const __m128 x = _mm_div_ps(_mm_cvtepi32_ps(widenShorts<false>(xy)), unit);
    const __m128 y = _mm_div_ps(_mm_cvtepi32_ps(widenShorts<true>(xy)), unit);
    const __m128 z = _mm_div_ps(_mm_cvtepi32_ps(widenShorts<false>(zw)), unit);
    const __m128i turnedXY = _mm_packs_epi32(packComponent(pose.turn(0, x, y, z)),
                                             packComponent(pose.turn(1, x, y, z)));
    const __m128i turnedZW =
        _mm_packs_epi32(packComponent(pose.turn(2, x, y, z)), widenShorts<true>(zw));
    const __m128i xz = _mm_unpacklo_epi16(turnedXY, turnedZW);
    const __m128i yw = _mm_unpackhi_epi16(turnedXY, turnedZW);
    const __m128i firstTwo = _mm_unpacklo_epi16(xz, yw), lastTwo = _mm_unpackhi_epi16(xz, yw);
    const auto store = [](u8* at, __m128i v) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at), v);
    };
    store(destination, firstTwo);
    store(destination + size, _mm_unpackhi_epi64(firstTwo, firstTwo));
    store(destination + 2 * size, lastTwo);
    store(destination + 3 * size, _mm_unpackhi_epi64(lastTwo, lastTwo));
}
#endif

// moveVertices for vertices of 16 bytes or more, four at a time where SSE2 is there.
template <bool Normals, bool Tangents>
[[gnu::always_inline]] inline void moveWideVerticesInline(u8* destination, const u8* source,
                                                          u32 count, size_t size,
                                                          const Matrix4& localPose) {
    u32 done = 0;
#if defined(__SSE2__)
    const PoseLanes lanes(localPose);
    for (; done + 4 <= count; done += 4, source += 4 * size, destination += 4 * size) {
        placeFourPositions(destination, source, size, lanes);
        if (Normals) turnFourDirections(destination + 12, source + 12, size, lanes);
        if (Tangents) turnFourDirections(destination + 32, source + 32, size, lanes);
    }
#endif
    moveVertices<true, Normals, Tangents>(destination, source, count - done,
                                          static_cast<u32>(size), PoseColumns(localPose));
}

#if defined(__SSE2__)
// The same in AVX's three-operand encoding, which spares the register copies.
template <bool Normals, bool Tangents>
[[gnu::target("avx")]] void moveWideVerticesAvx(u8* destination, const u8* source, u32 count,
                                                size_t size, const Matrix4& localPose) {
    moveWideVerticesInline<Normals, Tangents>(destination, source, count, size, localPose);
}
#endif

template <bool Normals, bool Tangents>
void moveWideVertices(u8* destination, const u8* source, u32 count, size_t size,
                      const Matrix4& localPose) {
#if defined(__SSE2__)
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx) return moveWideVerticesAvx<Normals, Tangents>(destination, source, count, size, localPose);
#endif
    moveWideVerticesInline<Normals, Tangents>(destination, source, count, size, localPose);
}

f32 matrixDifference(const Matrix4& a, const Matrix4& b) {
    f32 sum = 0.0f;
    for (u32 i = 0; i < 16; ++i) sum += std::fabs(a[i] - b[i]);
    return sum;
}

} // namespace

DestructionGeometry::PieceState::PieceState() {
    setIdentityMatrix4x4(localPose);
    setIdentityMatrix4x4(worldPose);
}

DestructionGeometry::DestructionGeometry(const char* name, DestructionGeometryShared* shared)
    : DynamicGeometry(name, true), shared(shared) {
    flags |= GeometryDestruction;
    shared->addRef();
    pieces.resize(shared->getChunkCount());
    reset();
    // The triangle set stays the shared data's: it is handed out, never deleted, from here.
    sourceMesh = shared->getTriangleSetPointer();
    const u32 mask = shared->getTriangleSet().formatMask;
    if ((mask & VertexFormatColor) != 0) attributeFlags |= GeometryHasColors;
    if ((mask & VertexFormatSkinning) != 0) attributeFlags |= GeometryHasSkinning;
}

DestructionGeometry::~DestructionGeometry() {
    sourceMesh = nullptr;
    if (shared->removeRef() == 0) delete shared;
}

void DestructionGeometry::reset() {
    std::fill(pieces.begin(), pieces.end(), PieceState());
    const std::vector<u32> list = shared->getStartLevelChunks();
    if (staticIndices.empty()) {
        u32 capacity = 0;
        for (const u32 chunk : list) capacity += shared->getChunk(chunk).getIndexCount();
        staticIndices.resize(capacity);
    }
    writeStaticIndices(list);
    broken = false;
    dropMovingData();
    updateBoundingVolume();
}

void DestructionGeometry::writeStaticIndices(const std::vector<u32>& list) {
    u32 position = 0;
    for (const u32 index : list) {
        const DestructionChunk& chunk = shared->getChunk(index);
        pieces[index].firstIndex = position;
        pieces[index].state = PieceStatic;
        const u16 bias = static_cast<u16>(chunk.getIndexBias());
        for (u32 i = 0; i < chunk.getIndexCount(); ++i)
            staticIndices[position + i] = static_cast<u16>(chunk.getIndices()[i] + bias);
        position += chunk.getIndexCount();
    }
    staticIndexCount = position;
    staticDirty = true;
}

void DestructionGeometry::dropMovingData() {
    movingVertexCount = movingVertexCapacity = movingIndexCapacity = movingIndexCount = 0;
    movingVertexData.clear();
    movingVertexData.shrink_to_fit();
    movingIndices.clear();
    movingIndices.shrink_to_fit();
    movingVertexBuffer.reset();
    movingIndexBuffer.reset();
    movingIndicesDirty = movingVerticesDirty = false;
}

void DestructionGeometry::setPieceTransform(u32 chunk, const Matrix4& worldPose,
                                            const Matrix4& localPose, bool keepStatic,
                                            BkShape* shape, f32 distanceTolerance,
                                            f32 rotationTolerance, f32 changeTolerance) {
    if (chunk >= pieces.size()) return;
    PieceState& piece = pieces[chunk];
    if (piece.state == PieceAbsent) return;
    if (piece.state == PieceMoving) {
        if (matrixDifference(piece.localPose, localPose) > changeTolerance) {
            piece.localPose = localPose;
            movingVerticesDirty = true;
            transformPieceVertices(chunk);
        }
        piece.worldPose = worldPose;
        return;
    }
    if (keepStatic) {
        piece.localPose = localPose;
        piece.worldPose = worldPose;
        return;
    }
    const f32 shift = std::sqrt(localPose[12] * localPose[12] + localPose[13] * localPose[13] +
                                localPose[14] * localPose[14]);
    const bool turned = localPose[0] < rotationTolerance || localPose[5] < rotationTolerance ||
                        localPose[10] < rotationTolerance;
    if (turned || shift > distanceTolerance) startMoving(chunk, localPose, shape);
    piece.worldPose = worldPose;
}

void DestructionGeometry::startMoving(u32 index, const Matrix4& localPose, BkShape* shape) {
    const DestructionChunk& chunk = shared->getChunk(index);
    PieceState& piece = pieces[index];
    removeFromStaticIndices(index);
    reserveMovingVertices(chunk.getVertexCount());
    reserveMovingIndices(chunk.getIndexCount());
    const u32 vertexSize = shared->getVertexSize();
    piece.movingBias = static_cast<i32>(movingVertexCount) - static_cast<i32>(chunk.getFirstVertex());
    if (chunk.getVertexCount() != 0)
        std::memcpy(movingVertexData.data() + static_cast<size_t>(vertexSize) * movingVertexCount,
                    shared->getVertexData() + static_cast<size_t>(vertexSize) * chunk.getFirstVertex(),
                    static_cast<size_t>(vertexSize) * chunk.getVertexCount());
    piece.firstIndex = movingIndexCount;
    const u16 bias = static_cast<u16>(piece.movingBias);
    for (u32 i = 0; i < chunk.getIndexCount(); ++i)
        movingIndices[movingIndexCount + i] = static_cast<u16>(chunk.getIndices()[i] + bias);
    movingVertexCount += chunk.getVertexCount();
    movingIndexCount += chunk.getIndexCount();
    piece.localPose = localPose;
    transformPieceVertices(index);
    movingIndicesDirty = movingVerticesDirty = true;
    if (!broken) {
        if (shape != nullptr) shape->setRenderObject(nullptr);
        broken = true;
    }
    piece.state = PieceMoving;
}

void DestructionGeometry::removeFromStaticIndices(u32 index) {
    const u32 count = shared->getChunk(index).getIndexCount();
    const u32 first = pieces[index].firstIndex;
    // Pieces of a damaged file may claim more indices than the static list holds.
    if (first > staticIndexCount || count > staticIndexCount - first) return;
    const u32 after = staticIndexCount - count - first;
    if (after != 0) {
        std::memmove(staticIndices.data() + first, staticIndices.data() + first + count,
                     sizeof(u16) * after);
        for (u32 other = 0; other < pieces.size(); ++other)
            if (other != index && pieces[other].state == PieceStatic &&
                pieces[other].firstIndex > first)
                pieces[other].firstIndex -= count;
        staticDirty = true;
    }
    staticIndexCount -= count;
}

void DestructionGeometry::reserveMovingVertices(u32 count) {
    if (count <= movingVertexCapacity - movingVertexCount) return;
    movingVertexCapacity += 5 * count;
    movingVertexData.resize(static_cast<size_t>(shared->getVertexSize()) * movingVertexCapacity);
    movingVertexBuffer.reset();
    movingVerticesDirty = true;
}

void DestructionGeometry::reserveMovingIndices(u32 count) {
    if (count <= movingIndexCapacity - movingIndexCount) return;
    movingIndexCapacity += 5 * count;
    movingIndices.resize(movingIndexCapacity);
    movingIndexBuffer.reset();
    movingIndicesDirty = true;
}

void DestructionGeometry::transformPieceVertices(u32 index) {
    ProfilerScope scope(ProfilerLabelId::DestructionUpdateVertices);
    const DestructionChunk& chunk = shared->getChunk(index);
    const PieceState& piece = pieces[index];
    const u32 size = shared->getVertexSize();
    if (shared->getPositionOffset() != 0 || size == 0) return;
    const bool normals = shared->getNormalOffset() == 12;
    const bool tangents = normals && shared->getTangentOffset() == 32;
    const u8* source = shared->getVertexData() + static_cast<size_t>(size) * chunk.getFirstVertex();
    u8* destination = movingVertexData.data() +
                      static_cast<size_t>(size) *
                          static_cast<u32>(piece.movingBias + static_cast<i32>(chunk.getFirstVertex()));
    const u32 count = chunk.getVertexCount();
    if (tangents)
        moveWideVertices<true, true>(destination, source, count, size, piece.localPose);
    else if (normals)
        moveWideVertices<true, false>(destination, source, count, size, piece.localPose);
    else if (size >= 16)
        moveWideVertices<false, false>(destination, source, count, size, piece.localPose);
    else
        moveVertices<false>(destination, source, count, size, PoseColumns(piece.localPose));
}

void DestructionGeometry::updateBoundingVolume() {
    auto* const sphere = new BoundingSphere({0.0f, 0.0f, 0.0f}, 0.01f);
    for (u32 index = 0; index < pieces.size(); ++index) {
        if (pieces[index].state == PieceAbsent) continue;
        const DestructionChunk& chunk = shared->getChunk(index);
        Vector3 centre;
        transformPoint(chunk.getSphereCentre(), centre, pieces[index].localPose);
        sphere->mergeSphere(centre, chunk.getSphereRadius());
    }
    setBoundingVolume(sphere);
    notifyBoundingVolumeDirty();
}

template <typename Buffer, typename Desc>
static void uploadBuffer(std::unique_ptr<Buffer>& buffer, Buffer* (IRenderDevice::*create)(const Desc&),
                         IRenderDevice& device, const void* data, u32 size, u32 usage) {
    if (size == 0) return;
    if (buffer == nullptr) {
        Desc desc;
        desc.data = data;
        desc.size = size;
        desc.usage = usage;
        buffer.reset((device.*create)(desc));
        return;
    }
    void* const target = buffer->lock(0, size, LockDiscard);
    if (target == nullptr) return;
    std::memcpy(target, data, size);
    buffer->unlock();
}

void DestructionGeometry::uploadBuffers(IRenderDevice& device) {
    if (movingIndicesDirty)
        uploadBuffer(movingIndexBuffer, &IRenderDevice::createIndexBuffer, device,
                     movingIndices.data(), 2 * movingIndexCapacity, IndexUsage);
    if (movingVerticesDirty)
        uploadBuffer(movingVertexBuffer, &IRenderDevice::createVertexBuffer, device,
                     movingVertexData.data(), shared->getVertexSize() * movingVertexCapacity,
                     VertexUsage);
    if (staticDirty)
        uploadBuffer(staticIndexBuffer, &IRenderDevice::createIndexBuffer, device,
                     staticIndices.data(), static_cast<u32>(2 * staticIndices.size()), IndexUsage);
    movingIndicesDirty = movingVerticesDirty = staticDirty = false;
}

IVertexBuffer* DestructionGeometry::getVertexBuffer(const SubsetDrawArgs& args) {
    uploadBuffers(*getDevice(args));
    return broken ? nullptr : shared->getIntactVertexBuffer();
}

void DestructionGeometry::drawPart(IRenderDevice& device, IVertexBuffer* vertices,
                                   IIndexBuffer* indices, u32 count) {
    device.setVertexBuffer(vertices);
    device.setIndexBuffer(indices);
    device.setVertexDeclaration(shared->getVertexDeclaration());
    device.drawIndexedPrimitive(count, 0, PrimitiveTriangleList, 0, 0);
    device.unsetVertexDeclaration();
}

void DestructionGeometry::drawSubset(const SubsetDrawArgs& args) {
    if (!broken) {
        shared->drawIntact(args.getContext());
        return;
    }
    IRenderDevice& device = *getDevice(args);
    if (movingIndexCount > 0)
        drawPart(device, movingVertexBuffer.get(), movingIndexBuffer.get(), movingIndexCount);
    if (staticIndexCount > 0)
        drawPart(device, shared->getPieceVertexBuffer(), staticIndexBuffer.get(), staticIndexCount);
    const RenderContext context = args.getContext();
    context.statistic(StatRenderedVertexBuffers) += 2;
    context.statistic(StatRenderedTriangles) += staticIndexCount / 3 + movingIndexCount / 3;
    context.statistic(StatRenderedVertices) += staticIndexCount + movingIndexCount;
}
