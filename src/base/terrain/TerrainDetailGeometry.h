#pragma once

#include "base/scene/DynamicGeometry.h"

class IIndexBuffer;
class IVertexBuffer;
class IVertexDeclaration;
class Texture;

// The drawable of one terrain detail cell: its own vertex buffer and two density
// textures, drawn as one triangle strip with the layer's shared index buffer and vertex
// declaration. An index count of 0 draws nothing.
class TerrainDetailGeometry : public DynamicGeometry {
public:
    // Takes the vertex buffer and one reference on each texture (either may be null).
    TerrainDetailGeometry(const char* name, IVertexBuffer* vertexBuffer, IIndexBuffer* indexBuffer,
                          IVertexDeclaration* declaration, Texture* texture0, Texture* texture1);
    ~TerrainDetailGeometry() override;

    void drawSubset(const SubsetDrawArgs& args) override;

    IVertexBuffer* getCellVertexBuffer() const { return vertexBuffer; }
    Texture* getDensityTexture(u32 index) const { return densityTextures[index]; }
    u32 getIndexCount() const { return indexCount; }
    void setIndexCount(u32 count) { indexCount = count; }
    // Replaces the bounding volume (taking ownership) and tells the shapes.
    void setBounds(BoundingVolume* volume);

private:
    Texture* densityTextures[2] = {};
    IVertexBuffer* vertexBuffer;
    IIndexBuffer* indexBuffer;
    IVertexDeclaration* vertexDeclaration;
    u32 indexCount = 0;
};
