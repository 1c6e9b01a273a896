#pragma once

#include "base/3d/IVertexDeclaration.h"
#include "base/3d/VertexDeclarationDesc.h"

#include <vector>

// Placeholder vertex declaration of the console device: the vertex size of each stream.
class NullVertexDeclaration : public IVertexDeclaration {
public:
    // desc must have passed validateVertexDeclaration.
    explicit NullVertexDeclaration(const VertexDeclarationDesc& desc);

    u32 getVertexSizeInBytes(u32 stream) const override;
    u32 getStreamCount() const override { return static_cast<u32>(streamSizes.size()); }
    u32 getTexCoordSetCount() const { return texCoordSetCount; }

private:
    std::vector<u32> streamSizes;
    u32 texCoordSetCount;
};
