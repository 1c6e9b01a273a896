/*
 * Keeps the vertex buffer of one foliage cell and issues its draw call. Whoever fills the cell
 * reserves a buffer and sets the counts; drawSubset then uses both for as long as a buffer is
 * held. The pooled flag records where the buffer came from, and dropBuffer relies on it to choose
 * between handing it back and deleting it.
 */
#include "base/terrain/FoliageCellGeometry.h"

#include "base/3d/BufferDesc.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/render/VertexBufferPool.h"
#include "base/scene/GeometryTypes.h"
#include "base/terrain/FoliageLayerDesc.h"

FoliageCellGeometry::FoliageCellGeometry(const char* name, VertexBufferPool* pool,
                                         IIndexBuffer* indexBuffer,
                                         IVertexDeclaration* declaration)
    : DynamicGeometry(name, false),
      pool(retainVertexBufferPool(pool)),
      indexBuffer(indexBuffer),
      vertexDeclaration(declaration) {
    flags = GeometryDynamic;
}

FoliageCellGeometry::~FoliageCellGeometry() {
    // Has to precede the release of the pool reference, since a pooled buffer is handed back
    // through that pool.
    dropBuffer();
    releaseVertexBufferPool(pool);
}

void FoliageCellGeometry::dropBuffer() {
    if (pooled)
        pool->release(vertexBuffer);
    else
        delete vertexBuffer;
    vertexBuffer = nullptr;
    pooled = false;
}

void FoliageCellGeometry::returnPooledBuffer() {
    if (pooled) dropBuffer();
}

IVertexBuffer* FoliageCellGeometry::reserveVertexBuffer(u32 bytes, IRenderDevice* device) {
    // Only a device buffer is reused; a pooled one is exchanged even when it is large enough.
    if (vertexBuffer != nullptr && !pooled && vertexBuffer->getSize() >= bytes) return vertexBuffer;
    dropBuffer();
    if (device == nullptr) return nullptr;
    if (pool != nullptr) {
        vertexBuffer = pool->acquire(bytes, *device);
        // If the pool yields nothing the flag stays false, so the next dropBuffer merely deletes
        // null.
        pooled = vertexBuffer != nullptr;
    } else {
        VertexBufferDesc desc;
        desc.size = bytes;
        desc.usage = UsageDynamic | UsageWriteOnly;
        vertexBuffer = device->createVertexBuffer(desc);
    }
    return vertexBuffer;
}

void FoliageCellGeometry::setBounds(BoundingVolume* volume) {
    setBoundingVolume(volume);
    notifyBoundingVolumeDirty();
}

void FoliageCellGeometry::drawSubset(const SubsetDrawArgs& args) {
    IRenderDevice* const device = getDevice(args);
    if (vertexBuffer == nullptr || indexCount == 0 || device == nullptr) return;
    device->setVertexBuffer(vertexBuffer);
    device->setIndexBuffer(indexBuffer);
    device->setVertexDeclaration(vertexDeclaration);
    device->drawIndexedPrimitive(indexCount, 0, PrimitiveTriangleList, 0, vertexCount);
    device->unsetVertexDeclaration();
    countDraw(args, indexCount / 3, indexCount);
}
