#pragma once

#include "base/scene/DynamicGeometry.h"
#include "base/util/MathTypes.h"

#include <memory>
#include <vector>

class BkShape;
class DestructionGeometryShared;
class IIndexBuffer;
class IVertexBuffer;

// The drawable geometry of one breakable shape. While nothing has moved it draws the whole
// object from the shared buffers. Once a piece moves it draws in two parts: the pieces at
// rest from the shared piece vertex buffer through its own static index list, and the
// moving pieces from its own copy of their vertices, transformed on the CPU when a piece's
// pose changes by more than a tolerance. It keeps the bounding sphere around all pieces.
class DestructionGeometry : public DynamicGeometry {
public:
    enum PieceStateKind : u32 { PieceAbsent = 0, PieceStatic = 1, PieceMoving = 2 };

    struct PieceState {
        u32 firstIndex = 0; // in the static indices or the moving index list
        i32 movingBias = 0; // place of the piece's copy in the moving vertices − first vertex
        u32 state = PieceAbsent;
        Matrix4 localPose;  // relative to the shape's frame at physics creation
        Matrix4 worldPose;
        PieceState();
    };

    static constexpr u32 IndexUsage = 5;
    static constexpr u32 VertexUsage = 6;

    // Takes a reference on shared.
    DestructionGeometry(const char* name, DestructionGeometryShared* shared);
    ~DestructionGeometry() override;

    void drawSubset(const SubsetDrawArgs& args) override;
    // Uploads what changed; the intact vertex buffer while whole, null once broken (the
    // draw binds its own buffers then).
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args) override;

    // Whole again: every start-level piece at rest, no moving vertices.
    void reset();
    // Moves piece chunk: a piece at rest starts to move when its local pose turns a
    // diagonal element of its rotation below rotationTolerance or moves it farther than
    // distanceTolerance (never with keepStatic); a moving piece's vertices follow when the
    // pose changed by more than changeTolerance (summed over the 16 elements). The first
    // piece to move drops the shape's render data.
    void setPieceTransform(u32 chunk, const Matrix4& worldPose, const Matrix4& localPose,
                           bool keepStatic, BkShape* shape, f32 distanceTolerance,
                           f32 rotationTolerance, f32 changeTolerance);
    // The sphere around the origin and every piece, told to the listeners.
    void updateBoundingVolume();

    DestructionGeometryShared& getShared() const { return *shared; }
    bool isBroken() const { return broken; }
    const PieceState& getPieceState(u32 chunk) const { return pieces[chunk]; }
    u32 getStaticIndexCount() const { return staticIndexCount; }
    const u16* getStaticIndices() const { return staticIndices.data(); }
    bool isStaticDirty() const { return staticDirty; }
    u32 getMovingVertexCount() const { return movingVertexCount; }
    u32 getMovingIndexCount() const { return movingIndexCount; }
    const u8* getMovingVertexData() const { return movingVertexData.data(); }
    const u16* getMovingIndices() const { return movingIndices.data(); }
    bool areMovingVerticesDirty() const { return movingVerticesDirty; }
    IVertexBuffer* getMovingVertexBuffer() const { return movingVertexBuffer.get(); }
    IIndexBuffer* getMovingIndexBuffer() const { return movingIndexBuffer.get(); }
    IIndexBuffer* getStaticIndexBuffer() const { return staticIndexBuffer.get(); }

    // Recomputes a moving piece's vertices from the shared ones.
    void transformPieceVertices(u32 chunk);

private:
    void writeStaticIndices(const std::vector<u32>& list);
    void dropMovingData();
    void startMoving(u32 chunk, const Matrix4& localPose, BkShape* shape);
    void removeFromStaticIndices(u32 chunk);
    void reserveMovingVertices(u32 count);
    void reserveMovingIndices(u32 count);
    void uploadBuffers(IRenderDevice& device);
    void drawPart(IRenderDevice& device, IVertexBuffer* vertices, IIndexBuffer* indices,
                  u32 count);

    DestructionGeometryShared* shared;
    bool broken = false;
    std::vector<u16> staticIndices; // sized to the capacity at the first reset
    std::unique_ptr<IIndexBuffer> staticIndexBuffer;
    u32 staticIndexCount = 0;
    bool staticDirty = false;
    std::vector<u8> movingVertexData; // vertex size × capacity bytes
    std::vector<u16> movingIndices;   // capacity entries
    std::unique_ptr<IVertexBuffer> movingVertexBuffer;
    std::unique_ptr<IIndexBuffer> movingIndexBuffer;
    u32 movingVertexCount = 0;
    u32 movingVertexCapacity = 0;
    u32 movingIndexCapacity = 0;
    u32 movingIndexCount = 0;
    bool movingIndicesDirty = false;
    bool movingVerticesDirty = false;
    std::vector<PieceState> pieces;
};
