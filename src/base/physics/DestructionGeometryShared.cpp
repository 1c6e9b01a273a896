/*
 * Validates the chunks of a prefractured mesh, packs its vertices and creates the device buffers
 * the breakable shapes draw from. The constructor does the CPU work in a fixed order, and usable
 * decides which later steps run. streamIn() then creates the device objects once, from the packed
 * data. The order given by getStartLevelChunks() ties the parts together: index biases and the
 * piece vertex buffer both follow it. The remaining methods walk the chunk levels and test hulls
 * for contact.
 */
#include "base/physics/DestructionGeometryShared.h"

#include "base/3d/BufferDesc.h"
#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/Log.h"
#include "base/physics/ConvexDistance.h"
#include "base/physics/DestructionChunk.h"
#include "base/physics/SimplexSolver.h"
#include "base/render/RenderContext.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/VertexPacking.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace {

// Piece indices are 16-bit positions in the piece vertex buffer.
constexpr u64 MaxPieceVertices = 0x10000;

void logError(const char* problem) {
    Log::getInstance().writeText("Error: ").writeText(problem).writeText("\n");
}

// First child 0 is refused because chunk 0 is the root. The sum is taken in 64 bits so it cannot
// wrap: of 10 chunks, first child 7 with 3 children fits, with 4 it does not.
bool childrenInside(const DestructionChunk& chunk, u64 chunkCount) {
    if (chunk.getChildCount() == 0) return true;
    return chunk.getFirstChildIndex() > 0 &&
           static_cast<u64>(chunk.getFirstChildIndex()) + chunk.getChildCount() <= chunkCount;
}

} // namespace

// The parameters chunks and triangleSet hide the members of the same name and have been moved
// from, so the body reaches the members through methods only.
DestructionGeometryShared::DestructionGeometryShared(
    std::unique_ptr<IndexedTriangleSet> triangleSet, u32 requestedStartLevel, u32 flags,
    std::vector<std::unique_ptr<DestructionChunk>> chunks, StreamQueue* queue)
    : Streamable(queue), chunks(std::move(chunks)), flags(flags),
      triangleSet(std::move(triangleSet)) {
    // Atomic, so meshes built on different threads still get different ids; the first one is 1.
    static std::atomic<u32> meshCount{0};
    meshId = ++meshCount;
    usable = checkChunks();
    // getLevelCount() is at least 1, so the subtraction cannot wrap. A request for level 5 in a
    // mesh of three levels gives level 2.
    startLevel = std::min(requestedStartLevel, getLevelCount() - 1);
    // The range check and the biases both list the start-level chunks, so startLevel has to be set
    // before them.
    if (usable) usable = checkStartLevelRanges();
    if (usable) assignIndexBiases();
    buildIndexList();
    // The packed vertices are needed without a device too: the pieces move on the CPU.
    if (usable) buildVertexData();
    if (queue == nullptr) {
        const StreamTargets& targets = getStreamTargets();
        streamIn(targets.renderDevice, targets.audioDevice, targets.scriptHost);
    }
}

DestructionGeometryShared::~DestructionGeometryShared() = default;

// Walks down from chunk 0 and refuses a chunk that is met a second time, which covers loops as
// well as overlapping child ranges. Chunks that the walk does not meet are not checked here.
bool DestructionGeometryShared::checkHierarchy(
    const std::vector<std::unique_ptr<DestructionChunk>>& chunks) {
    if (chunks.empty()) return false;
    std::vector<bool> reached(chunks.size(), false);
    std::vector<u32> pending{0};
    while (!pending.empty()) {
        const u32 index = pending.back();
        pending.pop_back();
        const DestructionChunk& chunk = *chunks[index];
        // Tested before the children are queued: a chunk is expanded at most once, so the walk
        // ends even when a chunk names itself as its child.
        if (reached[index] || !childrenInside(chunk, chunks.size())) return false;
        reached[index] = true;
        for (u32 c = 0; c < chunk.getChildCount(); ++c)
            pending.push_back(static_cast<u32>(chunk.getFirstChildIndex()) + c);
    }
    return true;
}

bool DestructionGeometryShared::checkChunks() {
    if (!checkHierarchy(chunks)) {
        logError("Chunk hierarchy of a prefractured mesh reaches past its chunks or loops.");
        // Without children each chunk is a leaf, so getLevelCount(), which also runs for a refused
        // mesh, stops at chunk 0.
        for (const std::unique_ptr<DestructionChunk>& chunk : chunks) chunk->dropChildren();
        return false;
    }
    const u32 vertexCount = triangleSet->vertexCount;
    for (const std::unique_ptr<DestructionChunk>& chunk : chunks) {
        if (chunk->indicesBelow(vertexCount)) continue;
        logError("Chunk indices of a prefractured mesh name missing vertices.");
        return false;
    }
    return true;
}

// Gives each start-level chunk the offset from its mesh indices to its place in the piece buffer.
// With chunks of 40 vertices from 100 and 20 from 300, the biases are −100 and 40 − 300 = −260, so
// index 310 becomes 50. The order must match buildPieceBuffer().
void DestructionGeometryShared::assignIndexBiases() {
    // The start-level pieces' vertex ranges lie one after the other in the piece buffer.
    u32 placed = 0;
    for (const u32 index : getStartLevelChunks()) {
        DestructionChunk& chunk = *chunks[index];
        chunk.setIndexBias(static_cast<i32>(placed) - static_cast<i32>(chunk.getFirstVertex()));
        placed += chunk.getVertexCount();
    }
}

// The sum is 64-bit, so large counts cannot wrap below the limit. Exactly 65536 vertices still
// pass, as the highest index is then 65535.
bool DestructionGeometryShared::checkStartLevelRanges() const {
    u64 total = 0;
    for (const u32 chunk : getStartLevelChunks()) total += chunks[chunk]->getVertexCount();
    if (total <= MaxPieceVertices) return true;
    logError("Pieces of a prefractured mesh use more than 65536 vertices.");
    return false;
}

// Joins the indices of all chunks in chunk order, so the list holds the whole object and also its
// pieces. A set that brings its own indices is left alone, as is one whose total is zero or
// exceeds 32 bits.
void DestructionGeometryShared::buildIndexList() {
    IndexedTriangleSet& set = *triangleSet;
    if (set.indexCount != 0) return;
    u64 total = 0;
    for (const std::unique_ptr<DestructionChunk>& chunk : chunks) total += chunk->getIndexCount();
    if (total == 0 || total > std::numeric_limits<u32>::max()) return;
    set.allocateIndices(static_cast<u32>(total));
    u32 position = 0;
    for (const std::unique_ptr<DestructionChunk>& chunk : chunks)
        for (u32 i = 0; i < chunk->getIndexCount(); ++i)
            set.setIndex(position++, chunk->getIndices()[i]);
}

// Follows the first child only, so the depth of the first branch counts for the mesh: 0 to 1 to 4,
// with 4 a leaf, gives 3. An empty chunk list counts as one level, which keeps the constructor's
// subtraction valid.
u32 DestructionGeometryShared::getLevelCount() const {
    if (chunks.empty()) return 1;
    u32 levels = 1;
    // The hierarchy was checked (or cut) at construction, so this walk ends.
    for (const DestructionChunk* chunk = chunks[0].get(); chunk->getChildCount() != 0;
         chunk = chunks[static_cast<u32>(chunk->getFirstChildIndex())].get())
        ++levels;
    return levels;
}

void DestructionGeometryShared::collectChunksAtLevel(u32 target, u32 chunk,
                                                     std::vector<u32>& out, u32 level) const {
    // Depth first without recursion: a hostile hierarchy may be very deep.
    std::vector<std::pair<u32, u32>> pending{{chunk, level}};
    while (!pending.empty()) {
        const auto [index, depth] = pending.back();
        pending.pop_back();
        // Nothing below the target level is visited, and a branch that ends above it adds no
        // chunk.
        if (depth == target) {
            out.push_back(index);
            continue;
        }
        const DestructionChunk& current = *chunks[index];
        // Pushed last to first, so the first child is popped first: children 1, 2, 3 come out in
        // that order.
        for (u32 c = current.getChildCount(); c-- > 0;)
            pending.emplace_back(static_cast<u32>(current.getFirstChildIndex()) + c, depth + 1);
    }
}

// Worked out anew on each call. Biases, piece buffer and static indices rely on its giving the
// same order each time, so startLevel and the hierarchy must not change after construction.
std::vector<u32> DestructionGeometryShared::getStartLevelChunks() const {
    std::vector<u32> list;
    if (usable) collectChunksAtLevel(startLevel, 0, list, 0);
    // Child ranges of a damaged file may overlap: each chunk is one piece, listed once.
    std::vector<bool> listed(chunks.size(), false);
    // The flags are captured by reference, so they carry over even if the algorithm copies the
    // predicate. The first mention of a chunk is the one kept.
    std::erase_if(list, [&listed](u32 chunk) {
        const bool seen = listed[chunk];
        listed[chunk] = true;
        return seen;
    });
    return list;
}

// Packs the vertices of the whole set, not just the start level, because chunks address them by
// their first vertex in the mesh. The layout must be filled in before the offsets are computed
// from it.
void DestructionGeometryShared::buildVertexData() {
    const IndexedTriangleSet& set = *triangleSet;
    const bool tangentsWanted = (flags & BuildTangents) != 0;
    const MeshVertexFormat format =
        vertexFormatFromMeshFlags(vertexLayout, set.formatMask, tangentsWanted);
    computeVertexElementOffsets(vertexLayout, positionOffset, normalOffset, tangentOffset);
    vertexSize = packedVertexSize(set.formatMask, format.writesTangents);
    // Zero-filled first, so bytes the packing leaves out have a defined value.
    vertexData.assign(static_cast<size_t>(vertexSize) * set.vertexCount, 0);
    packVertexData(set, vertexData.data(), format.writesTangents, tangentsWanted,
                   format.firstTexCoordSet);
}

bool DestructionGeometryShared::streamIn(IRenderDevice* renderDevice, IAudioDevice*,
                                         LuaScriptSystem*) {
    // Without a device streamed stays false, so a later call with one can still create the
    // buffers.
    if (streamed || renderDevice == nullptr) return true;
    // Set before the usable test, so a refused mesh also counts as done and ends at this method's
    // first test from then on.
    streamed = true;
    if (!usable) return true;
    vertexDeclaration.reset(renderDevice->createVertexDeclaration(vertexLayout));
    buildIntactBuffers(*renderDevice);
    buildPieceBuffer(*renderDevice);
    return true;
}

void DestructionGeometryShared::buildIntactBuffers(IRenderDevice& device) {
    const DestructionChunk& whole = *chunks[0];
    VertexBufferDesc vertices;
    vertices.data = vertexData.data() + static_cast<size_t>(vertexSize) * whole.getFirstVertex();
    vertices.size = vertexSize * whole.getVertexCount();
    vertices.usage = BufferUsage;
    intactVertexBuffer.reset(device.createVertexBuffer(vertices));
    // The intact vertex buffer starts at chunk 0's first vertex, so its indices do too.
    std::vector<u16> rebased(whole.getIndices(), whole.getIndices() + whole.getIndexCount());
    for (u16& index : rebased) index = static_cast<u16>(index - whole.getFirstVertex());
    IndexBufferDesc indices;
    indices.data = rebased.data();
    indices.size = 2 * whole.getIndexCount();
    indices.usage = BufferUsage;
    indices.indexFormat = IndexFormat16;
    intactIndexBuffer.reset(device.createIndexBuffer(indices));
}

// Copies the start-level vertex ranges end to end in list order. assignIndexBiases() counted on
// exactly this placement, so a change to one needs the same change in the other.
void DestructionGeometryShared::buildPieceBuffer(IRenderDevice& device) {
    std::vector<u8> block;
    for (const u32 index : getStartLevelChunks()) {
        const DestructionChunk& chunk = *chunks[index];
        const u8* const source =
            vertexData.data() + static_cast<size_t>(vertexSize) * chunk.getFirstVertex();
        block.insert(block.end(), source,
                     source + static_cast<size_t>(vertexSize) * chunk.getVertexCount());
    }
    VertexBufferDesc desc;
    desc.data = block.data();
    desc.size = static_cast<u32>(block.size());
    desc.usage = BufferUsage;
    pieceVertexBuffer.reset(device.createVertexBuffer(desc));
}

void DestructionGeometryShared::drawIntact(const RenderContext& context) const {
    // Before streamIn() has run with a device there are no buffers to bind, and a refused mesh
    // does not get them.
    if (!usable || !streamed) return;
    IRenderDevice* const device = context.getDevice();
    const u32 indexCount = chunks[0]->getIndexCount();
    device->setIndexBuffer(intactIndexBuffer.get());
    device->setVertexDeclaration(vertexDeclaration.get());
    device->drawIndexedPrimitive(indexCount, 0, PrimitiveTriangleList, 0, 0);
    context.statistic(StatRenderedVertexBuffers) += 1;
    context.statistic(StatRenderedTriangles) += indexCount / 3;
    context.statistic(StatRenderedVertices) += indexCount;
}

// Tests each pair once, so 4 chunks take 6 tests and the cost grows with the square of the list.
// Results are appended; out is not cleared.
void DestructionGeometryShared::findTouchingPairs(const Matrix4& world,
                                                  const std::vector<u32>& list,
                                                  std::vector<ChunkPair>& out) const {
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j) {
            Vector3 contact;
            if (findChunkContact(world, list[i], list[j], contact, TouchDistance))
                out.push_back({list[i], list[j], contact});
        }
}

bool DestructionGeometryShared::findChunkContact(const Matrix4& world, u32 a, u32 b,
                                                 Vector3& point, f32 threshold) const {
    const DestructionChunk& chunkA = *chunks[a];
    const DestructionChunk& chunkB = *chunks[b];
    if (chunkA.getHullPointCount() == 0 || chunkB.getHullPointCount() == 0) return false;
    ConvexDistanceInput input;
    // Both hulls get the same transform because all chunks are stored in the frame of the one
    // mesh.
    input.transformA = world;
    input.transformB = world;
    input.vertexCountA = chunkA.getHullPointCount();
    input.verticesA = chunkA.getShrunkHullPoints();
    input.vertexCountB = chunkB.getHullPointCount();
    input.verticesB = chunkB.getShrunkHullPoints();
    // The square of 1e9, far beyond ordinary mesh sizes, so this limit does not decide the result;
    // the threshold below does.
    input.maxDistanceSquared = 1e18f;
    // The hull points passed in are the shrunk ones; the shrink distances go along as margins to
    // make up for it.
    input.marginA = chunkA.getShrinkDistance();
    input.marginB = chunkB.getShrinkDistance();
    SimplexSolver solver;
    Vector3 direction, pointOnB;
    f32 distance;
    computeConvexDistance(solver, input, direction, distance, pointOnB);
    // Written as a negation so that a NaN distance counts as no contact. The point is left
    // untouched in that case.
    if (!(distance < threshold)) return false;
    point = pointOnB;
    return true;
}

// Adds up element sizes per stream in slot order. If the position takes 12 bytes and the normal
// comes next in the same stream, the normal's offset is 12. Present slots between the two count as
// well.
void computeVertexElementOffsets(const VertexDeclarationDesc& desc, i32& position, i32& normal,
                                 i32& tangent) {
    position = normal = tangent = -1;
    constexpr u32 MaxStreams = 16;
    u32 offsets[MaxStreams] = {};
    for (u32 slot = VertexSlotPosition; slot <= VertexSlotTangent; ++slot) {
        const VertexElement& element = desc.elements[slot];
        // An absent element takes no room and keeps −1. The stream test keeps the access inside
        // the offsets array.
        if (element.type == VertexElementNone || element.stream >= MaxStreams) continue;
        const i32 offset = static_cast<i32>(offsets[element.stream]);
        offsets[element.stream] += getVertexElementSize(element.type);
        if (slot == VertexSlotPosition) position = offset;
        if (slot == VertexSlotNormal) normal = offset;
        if (slot == VertexSlotTangent) tangent = offset;
    }
}
