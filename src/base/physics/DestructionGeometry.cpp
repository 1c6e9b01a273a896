/*
 * Tracks for each piece whether it is absent, at rest or moving, and keeps the index and vertex
 * data that draw the two visible groups. reset() lists the start-level pieces in the static
 * indices. setPieceTransform() later carries a piece over to the moving arrays, where its vertices
 * are transformed on the CPU. These changes only set dirty flags; getVertexBuffer() uploads what
 * they mark, so it has to run before drawSubset(), which binds the buffers as they are. A piece
 * that moves stays in the moving arrays until the next reset().
 */
#include "base/physics/DestructionGeometry.h"

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/physics/DestructionChunk.h"
#include "base/physics/DestructionGeometryShared.h"
#include "base/physics/PackedVertexTransform.h"
#include "base/geometry/BoundingSphere.h"
#include "base/render/RenderContext.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scenerender/ShapeRenderObject.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Sums translation and rotation changes alike: a shift of 0.1 in x and 0.2 in y gives 0.3,
// whatever the rotation adds on top.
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
    // One state for each chunk of every level, so a chunk number indexes the vector directly.
    // Chunks outside the start level stay PieceAbsent. reset() writes into these states and must
    // come after the resize.
    pieces.resize(shared->getChunkCount());
    reset();
    // The triangle set stays the shared data's: it is handed out, never deleted, from here.
    sourceMesh = shared->getTriangleSetPointer();
    const u32 mask = shared->getTriangleSet().formatMask;
    if ((mask & VertexFormatColor) != 0) attributeFlags |= GeometryHasColors;
    if ((mask & VertexFormatSkinning) != 0) attributeFlags |= GeometryHasSkinning;
}

DestructionGeometry::~DestructionGeometry() {
    // The base destructor runs after this body, when the shared data and its triangle set may
    // already be deleted, so the borrowed pointer is cleared first.
    sourceMesh = nullptr;
    if (shared->removeRef() == 0) delete shared;
}

// The start-level list is fixed once the shared data is built, so a later reset writes the same
// number of indices again. The static index buffer can therefore stay and be refilled.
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

// Lays the listed pieces' indices end to end and records where each begins, which
// removeFromStaticIndices() needs to cut a piece out again.
void DestructionGeometry::writeStaticIndices(const std::vector<u32>& list) {
    u32 position = 0;
    for (const u32 index : list) {
        const DestructionChunk& chunk = shared->getChunk(index);
        pieces[index].firstIndex = position;
        pieces[index].state = PieceStatic;
        // A negative bias wraps in 16 bits and the sum wraps back. With bias −260, stored as
        // 65276, index 310 gives 65586, which is cut to 50.
        const u16 bias = static_cast<u16>(chunk.getIndexBias());
        for (u32 i = 0; i < chunk.getIndexCount(); ++i)
            staticIndices[position + i] = static_cast<u16>(chunk.getIndices()[i] + bias);
        position += chunk.getIndexCount();
    }
    staticIndexCount = position;
    staticDirty = true;
}

// Zero capacities make the next moving piece allocate afresh, and the released buffers are then
// created again at the new size. The dirty flags are cleared because nothing is left to upload.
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
        // Compares with the pose the vertices were last computed for, not with that of the
        // previous call. Many small changes thus add up until they pass the tolerance.
        if (matrixDifference(piece.localPose, localPose) > changeTolerance) {
            piece.localPose = localPose;
            movingVerticesDirty = true;
            transformPieceVertices(chunk);
        }
        piece.worldPose = worldPose;
        return;
    }
    // The poses are stored, but the piece is still drawn at rest; the stored local pose only
    // shifts its sphere in updateBoundingVolume().
    if (keepStatic) {
        piece.localPose = localPose;
        piece.worldPose = worldPose;
        return;
    }
    const f32 shift = std::sqrt(localPose[12] * localPose[12] + localPose[13] * localPose[13] +
                                localPose[14] * localPose[14]);
    // The diagonal of an unturned pose is 1 and shrinks with the cosine of the angle: a tolerance
    // of 0.999 lets a turn of 2.5 degrees about one axis pass.
    const bool turned = localPose[0] < rotationTolerance || localPose[5] < rotationTolerance ||
                        localPose[10] < rotationTolerance;
    // Below both tolerances the local pose is not stored. The test measures from the rest pose
    // each time, so a slow drift still sets the piece moving in the end.
    if (turned || shift > distanceTolerance) startMoving(chunk, localPose, shape);
    piece.worldPose = worldPose;
}

// Takes a resting piece out of the static list and appends a copy of its vertices and indices to
// the moving arrays. The removal comes first because it reads firstIndex as a static position,
// which is overwritten further down. Both reservations come before the copies, since growing an
// array may relocate it.
void DestructionGeometry::startMoving(u32 index, const Matrix4& localPose, BkShape* shape) {
    const DestructionChunk& chunk = shared->getChunk(index);
    PieceState& piece = pieces[index];
    removeFromStaticIndices(index);
    reserveMovingVertices(chunk.getVertexCount());
    reserveMovingIndices(chunk.getIndexCount());
    const u32 vertexSize = shared->getVertexSize();
    // Must be taken before movingVertexCount grows. With 24 vertices already moving and a first
    // vertex of 300 the bias is −276, so index 310 becomes 34.
    piece.movingBias = static_cast<i32>(movingVertexCount) - static_cast<i32>(chunk.getFirstVertex());
    if (chunk.getVertexCount() != 0)
        std::memcpy(movingVertexData.data() + static_cast<size_t>(vertexSize) * movingVertexCount,
                    shared->getVertexData() + static_cast<size_t>(vertexSize) * chunk.getFirstVertex(),
                    static_cast<size_t>(vertexSize) * chunk.getVertexCount());
    piece.firstIndex = movingIndexCount;
    // The moving vertices stay within 16-bit reach: a piece enters once between resets, and the
    // shared data refuses start levels of more than 65536 vertices.
    const u16 bias = static_cast<u16>(piece.movingBias);
    for (u32 i = 0; i < chunk.getIndexCount(); ++i)
        movingIndices[movingIndexCount + i] = static_cast<u16>(chunk.getIndices()[i] + bias);
    movingVertexCount += chunk.getVertexCount();
    movingIndexCount += chunk.getIndexCount();
    piece.localPose = localPose;
    // Needs movingBias and localPose in place, as it finds the destination and the pose through
    // them.
    transformPieceVertices(index);
    movingIndicesDirty = movingVerticesDirty = true;
    // Runs once until the next reset(). From here on getVertexBuffer() returns null and
    // drawSubset() draws the two parts, also when no shape was passed.
    if (!broken) {
        if (shape != nullptr) shape->setRenderObject(nullptr);
        broken = true;
    }
    piece.state = PieceMoving;
}

// Closes the gap a piece leaves in the static list. With three pieces of 12 indices at 0, 12 and
// 24, removing the second moves 12 indices down, puts the third at 12 and leaves a count of 24.
void DestructionGeometry::removeFromStaticIndices(u32 index) {
    const u32 count = shared->getChunk(index).getIndexCount();
    const u32 first = pieces[index].firstIndex;
    // Pieces of a damaged file may claim more indices than the static list holds.
    if (first > staticIndexCount || count > staticIndexCount - first) return;
    const u32 after = staticIndexCount - count - first;
    // When the last piece goes, the remaining indices keep their places and a smaller draw count
    // is enough, so no upload is requested.
    if (after != 0) {
        std::memmove(staticIndices.data() + first, staticIndices.data() + first + count,
                     sizeof(u16) * after);
        // Moving pieces are skipped because their firstIndex counts in the moving list.
        for (u32 other = 0; other < pieces.size(); ++other)
            if (other != index && pieces[other].state == PieceStatic &&
                pieces[other].firstIndex > first)
                pieces[other].firstIndex -= count;
        staticDirty = true;
    }
    staticIndexCount -= count;
}

// Grows by five times the request, so a first piece of 40 vertices makes room for 200. Vertices
// already there are kept, but the device buffer has the old size and is dropped for
// uploadBuffers() to create anew.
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

// Starts from the shared vertices each time, so rounding errors do not pile up over many poses.
// The piece must already have its copy in the moving array; marking the vertices dirty is left to
// the caller.
void DestructionGeometry::transformPieceVertices(u32 index) {
    ProfilerScope scope(ProfilerLabelId::DestructionUpdateVertices);
    const DestructionChunk& chunk = shared->getChunk(index);
    const PieceState& piece = pieces[index];
    const u32 size = shared->getVertexSize();
    if (shared->getPositionOffset() != 0 || size == 0) return;
    // Directions are transformed only at these fixed offsets, and tangents only together with
    // normals. In other layouts they are left out of the transform.
    const bool normals = shared->getNormalOffset() == 12;
    const bool tangents = normals && shared->getTangentOffset() == 32;
    const u8* source = shared->getVertexData() + static_cast<size_t>(size) * chunk.getFirstVertex();
    // Bias plus first vertex gives the copy's place: −276 + 300 is vertex 24.
    u8* destination = movingVertexData.data() +
                      static_cast<size_t>(size) *
                          static_cast<u32>(piece.movingBias + static_cast<i32>(chunk.getFirstVertex()));
    const PackedDirections directions = tangents  ? PackedDirections::NormalAndTangent
                                        : normals ? PackedDirections::Normal
                                                  : PackedDirections::None;
    transformPackedVertices(destination, source, chunk.getVertexCount(), size, directions,
                            piece.localPose);
}

// Only the sphere centres are transformed; the radii are kept, which fits poses without scale.
// setPieceTransform() does not call this, so the caller has to after moving pieces.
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

// Creates the buffer on first use and rewrites it whole afterwards. The size must then equal the
// one it was created with, which holds because growing a moving array drops its buffer and the
// static list keeps its length.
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
    // Whole capacities are uploaded, not just the used part, so that pieces added later fit into
    // the same buffer.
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

// One declaration serves both parts, since the moving vertices are copies in the shared packed
// layout.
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
    // With 36 static and 12 moving indices this adds 16 triangles, and the next line counts 48
    // vertices, one per index.
    context.statistic(StatRenderedTriangles) += staticIndexCount / 3 + movingIndexCount / 3;
    context.statistic(StatRenderedVertices) += staticIndexCount + movingIndexCount;
}
