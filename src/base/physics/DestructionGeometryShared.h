#pragma once

#include "base/core/RefCounted.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "base/core/Streamable.h"
#include "base/util/MathTypes.h"

#include <memory>
#include <vector>

class DestructionChunk;
class IIndexBuffer;
class IndexedTriangleSet;
class IVertexBuffer;
class IVertexDeclaration;
class RenderContext;

// Two chunks whose hulls touch, and a point where they do (world coordinates).
struct ChunkPair {
    u32 chunkA;
    u32 chunkB;
    Vector3 contact;
};

// What every breakable shape made from one prefractured mesh shares: the packed vertices
// (a CPU copy the moving pieces copy from), the chunk hierarchy, and the device buffers of
// the whole object and of the pieces of the start level. Chunk 0 is the whole object; the
// children of a chunk of level k are the pieces of level k + 1. Held by reference count by
// the geometries drawn from it; the last one deletes it.
//
// A mesh whose chunk hierarchy, indices or start-level vertex ranges do not fit is refused
// with an "Error: " line: it draws nothing and has no pieces.
class DestructionGeometryShared : public RefCounted, public Streamable {
public:
    static constexpr u32 BuildTangents = 2;
    static constexpr u32 BufferUsage = 0x15;
    static constexpr f32 TouchDistance = 0.005f;

    // Takes over the triangle set and the chunks; builds the set's index list from the
    // chunks when it has none and packs the vertices. With a queue the device objects are
    // made when it is worked off, without one at once with the engine's render device.
    DestructionGeometryShared(std::unique_ptr<IndexedTriangleSet> triangleSet,
                              u32 requestedStartLevel, u32 flags,
                              std::vector<std::unique_ptr<DestructionChunk>> chunks,
                              StreamQueue* queue);
    ~DestructionGeometryShared() override;

    // False when a first child or child count reaches past the
    // chunk list, or a chunk is reached twice from chunk 0 (a loop).
    static bool checkHierarchy(const std::vector<std::unique_ptr<DestructionChunk>>& chunks);

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    // Draws chunk 0 from the intact buffers; the caller has bound the intact vertex buffer.
    void drawIntact(const RenderContext& context) const;

    bool isUsable() const { return usable; }
    // Names this mesh for the cooked piece hulls; never reused, unlike an address.
    u32 getMeshId() const { return meshId; }
    u32 getLevelCount() const;
    u32 getStartLevel() const { return startLevel; }
    u32 getFlags() const { return flags; }
    // Appends, depth first, the chunks of level target at or below chunk (whose level is
    // level).
    void collectChunksAtLevel(u32 target, u32 chunk, std::vector<u32>& out, u32 level) const;
    // The chunks of the start level, in depth-first order (none for a refused mesh).
    std::vector<u32> getStartLevelChunks() const;
    // Every unordered pair of the listed chunks whose hulls, placed by world, touch; ordered
    // by their positions in the list.
    void findTouchingPairs(const Matrix4& world, const std::vector<u32>& chunks,
                           std::vector<ChunkPair>& out) const;
    // True when the hulls of a and b lie closer than threshold; point gets the contact.
    bool findChunkContact(const Matrix4& world, u32 a, u32 b, Vector3& point,
                          f32 threshold) const;

    const IndexedTriangleSet& getTriangleSet() const { return *triangleSet; }
    IndexedTriangleSet* getTriangleSetPointer() const { return triangleSet.get(); }
    u32 getChunkCount() const { return static_cast<u32>(chunks.size()); }
    const DestructionChunk& getChunk(u32 index) const { return *chunks[index]; }
    // Packed vertices of the whole triangle set (none for a refused mesh).
    const u8* getVertexData() const { return vertexData.data(); }
    u32 getVertexSize() const { return vertexSize; }
    i32 getPositionOffset() const { return positionOffset; }
    i32 getNormalOffset() const { return normalOffset; }
    i32 getTangentOffset() const { return tangentOffset; }
    IVertexBuffer* getIntactVertexBuffer() const { return intactVertexBuffer.get(); }
    IIndexBuffer* getIntactIndexBuffer() const { return intactIndexBuffer.get(); }
    IVertexBuffer* getPieceVertexBuffer() const { return pieceVertexBuffer.get(); }
    IVertexDeclaration* getVertexDeclaration() const { return vertexDeclaration.get(); }

private:
    bool checkChunks();
    bool checkStartLevelRanges() const;
    void assignIndexBiases();
    void buildIndexList();
    void buildVertexData();
    void buildIntactBuffers(IRenderDevice& device);
    void buildPieceBuffer(IRenderDevice& device);

    std::unique_ptr<IVertexBuffer> intactVertexBuffer;
    std::unique_ptr<IIndexBuffer> intactIndexBuffer;
    std::unique_ptr<IVertexBuffer> pieceVertexBuffer;
    u32 startLevel = 0;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration;
    VertexDeclarationDesc vertexLayout;
    std::vector<u8> vertexData; // malloc'd, so 16-byte aligned
    u32 vertexSize = 0;
    std::vector<std::unique_ptr<DestructionChunk>> chunks;
    i32 positionOffset = -1;
    i32 normalOffset = -1;
    i32 tangentOffset = -1;
    u32 flags;
    std::unique_ptr<IndexedTriangleSet> triangleSet;
    bool usable = true;
    u32 meshId;
};

// Byte offsets of the position, normal and tangent inside one vertex of a declaration's
// stream (per-stream running offsets over the slots in order); −1 for an absent element.
void computeVertexElementOffsets(const VertexDeclarationDesc& desc, i32& position, i32& normal,
                                 i32& tangent);
