#pragma once

#include "base/scene/DynamicGeometry.h"

class IIndexBuffer;
class IRenderDevice;
class IVertexBuffer;
class IVertexDeclaration;
class VertexBufferPool;

// The drawable of one foliage cell: the blocks' vertices in a buffer from the layer's pool
// (or from the device when the layer has none), drawn as one triangle list with the
// layer's index buffer and declaration. Without a buffer it draws nothing.
class FoliageCellGeometry : public DynamicGeometry {
public:
    // Holds one reference on the pool (which may be null).
    FoliageCellGeometry(const char* name, VertexBufferPool* pool, IIndexBuffer* indexBuffer,
                        IVertexDeclaration* declaration);
    ~FoliageCellGeometry() override;

    void drawSubset(const SubsetDrawArgs& args) override;

    // A buffer of at least bytes: the current one when it is not pooled and large enough,
    // else a new one from the pool or the device. Null when none can be had.
    IVertexBuffer* reserveVertexBuffer(u32 bytes, IRenderDevice* device);
    // Gives a pooled buffer back; a buffer of the device's stays for the next build.
    void returnPooledBuffer();

    void setCounts(u32 indices, u32 vertices) {
        indexCount = indices;
        vertexCount = vertices;
    }
    // Replaces the bounding volume (taking ownership) and tells the shapes.
    void setBounds(BoundingVolume* volume);

    IVertexBuffer* getVertexBuffer() const { return vertexBuffer; }
    bool isPooled() const { return pooled; }
    u32 getIndexCount() const { return indexCount; }
    u32 getVertexCount() const { return vertexCount; }

private:
    void dropBuffer();

    VertexBufferPool* pool;
    IVertexBuffer* vertexBuffer = nullptr;
    bool pooled = false;
    IIndexBuffer* indexBuffer;
    IVertexDeclaration* vertexDeclaration;
    u32 indexCount = 0;
    u32 vertexCount = 0;
};
