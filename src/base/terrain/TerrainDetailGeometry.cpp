/*
 * Draws one terrain detail cell and manages what it owns. The vertex buffer is deleted with the
 * geometry and each density texture is held by a counted reference, while the index buffer and
 * vertex declaration are borrowed and have to outlive the last draw.
 */
#include "base/terrain/TerrainDetailGeometry.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IVertexBuffer.h"
#include "base/core/ResourceManager.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/render/Texture.h"

TerrainDetailGeometry::TerrainDetailGeometry(const char* name, IVertexBuffer* vertexBuffer,
                                             IIndexBuffer* indexBuffer,
                                             IVertexDeclaration* declaration, Texture* texture0,
                                             Texture* texture1)
    : DynamicGeometry(name, false),
      vertexBuffer(vertexBuffer),
      indexBuffer(indexBuffer),
      vertexDeclaration(declaration) {
    flags = GeometryTerrainCell | GeometryDynamic;
    densityTextures[0] = texture0;
    densityTextures[1] = texture1;
    for (Texture* texture : densityTextures)
        if (texture != nullptr) texture->addRef();
}

TerrainDetailGeometry::~TerrainDetailGeometry() {
    delete vertexBuffer;
    for (Texture* texture : densityTextures)
        if (texture != nullptr) ResourceManager::getInstance().releaseResource(texture);
}

void TerrainDetailGeometry::setBounds(BoundingVolume* volume) {
    setBoundingVolume(volume);
    notifyBoundingVolumeDirty();
}

void TerrainDetailGeometry::drawSubset(const SubsetDrawArgs& args) {
    IRenderDevice* const device = getDevice(args);
    // An emptied cell stops here, which also keeps indexCount - 2 below from wrapping around.
    if (indexCount == 0 || device == nullptr || vertexBuffer == nullptr) return;
    device->setVertexBuffer(vertexBuffer);
    device->setIndexBuffer(indexBuffer);
    device->setVertexDeclaration(vertexDeclaration);
    // A vertex takes 20 bytes, so the quotient is the vertex count; a strip of n indices holds n -
    // 2 triangles.
    device->drawIndexedPrimitive(indexCount, 0, PrimitiveTriangleStrip, 0,
                                 vertexBuffer->getSize() / 20);
    device->unsetVertexDeclaration();
    countDraw(args, indexCount - 2, indexCount);
}
