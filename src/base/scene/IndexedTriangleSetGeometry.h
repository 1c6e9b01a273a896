#pragma once

#include "base/core/Streamable.h"
#include "base/scene/Geometry.h"
#include "base/util/MathTypes.h"

#include <memory>

class IIndexBuffer;
class IndexedTriangleSet;
class IVertexDeclaration;

// The geometry of a mesh: takes over an indexed triangle set, reorders it once for the
// vertex cache and keeps a model-space bounding sphere; on the main thread it becomes one
// interleaved vertex buffer, its declaration and one index buffer, drawn subset by subset.
class IndexedTriangleSetGeometry : public Geometry, public Streamable {
public:
    static constexpr u32 BufferUsage = 21;

    // With a queue the device buffers are made when the queue is worked off, without one at
    // once with the engine's render device. A radius of exactly 0 asks for the smallest
    // sphere around the positions. A set whose indices name missing vertices or whose
    // subsets leave the index array is refused with an error: the geometry draws nothing.
    IndexedTriangleSetGeometry(StreamQueue* queue, const char* name, IndexedTriangleSet* set,
                               u32 buildFlags, const Vector3& centre, f32 radius);
    ~IndexedTriangleSetGeometry() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;

    void drawSubset(const SubsetDrawArgs& args) override;
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args) override;
    u32 getNumSubsets(u32 materialCount) const override;
    u32 getSubsetMaterialIndex(u32 subsetIndex) const override;

    const IndexedTriangleSet& getTriangleSet() const;
    bool isUsable() const { return usable; }
    IVertexDeclaration* getVertexDeclaration() const { return vertexDeclaration.get(); }
    IIndexBuffer* getIndexBuffer() const { return indexBuffer.get(); }

private:
    void prepareMesh();
    void buildVertexBuffer(IRenderDevice& device);
    void buildIndexBuffer(IRenderDevice& device);

    std::unique_ptr<IVertexBuffer> vertexBuffer;
    std::unique_ptr<IVertexDeclaration> vertexDeclaration;
    std::unique_ptr<IIndexBuffer> indexBuffer;
    u32 buildFlags;
    bool usable = true;
};
