#pragma once

#include "base/3d/RenderTypes.h"
#include "base/scene/Geometry.h"

#include <memory>
#include <vector>

class IVertexDeclaration;

// A geometry drawn from one vertex buffer per subset, without indices.
class VertexBufferGeometry : public Geometry {
public:
    explicit VertexBufferGeometry(const char* name);
    ~VertexBufferGeometry() override;

    void drawSubset(const SubsetDrawArgs& args) override;
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args) override;
    u32 getNumSubsets(u32 materialCount) const override;
    u32 getSubsetMaterialIndex(u32 subsetIndex) const override;

    struct Subset {
        PrimitiveType primitiveType;
        u32 vertexCount;
        std::unique_ptr<IVertexBuffer> vertexBuffer;
        std::unique_ptr<IVertexDeclaration> vertexDeclaration;
    };
    const Subset& getSubset(u32 index) const { return subsets[index]; }

protected:
    void addSubset(PrimitiveType type, u32 vertexCount, IVertexBuffer* buffer,
                   IVertexDeclaration* declaration);

private:
    std::vector<Subset> subsets;
};

// Primitives that count vertices of a primitive type make (lists by threes and twos,
// strips and points one per vertex).
u32 countPrimitives(PrimitiveType type, u32 vertexCount);
