#pragma once

#include "base/3d/IVertexDeclaration.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "platform/d3d9/D3D9Api.h"

#include <vector>

class D3D9RenderDevice;

// A Direct3D 9 vertex declaration with the vertex size of each stream. A declaration
// whose creation failed reports it once and is never set on the device.
class D3D9VertexDeclaration : public IVertexDeclaration {
public:
    D3D9VertexDeclaration(D3D9RenderDevice* device, const VertexDeclarationDesc& desc);
    D3D9VertexDeclaration(const D3D9VertexDeclaration&) = delete;
    D3D9VertexDeclaration& operator=(const D3D9VertexDeclaration&) = delete;
    ~D3D9VertexDeclaration() override;

    u32 getVertexSizeInBytes(u32 stream) const override;
    u32 getStreamCount() const override { return static_cast<u32>(streamSizes.size()); }
    IDirect3DVertexDeclaration9* getD3DDeclaration() const { return declaration; }
    // The Direct3D elements of the descriptor (without the end marker).
    const std::vector<D3DVERTEXELEMENT9>& getElements() const { return elements; }

    // The Direct3D type and byte size of an element type; false for none or an invalid
    // type (reported), whose element is left out.
    static bool toVertexElement(u32 type, u8& d3dType, u32& bytes);

private:
    D3D9RenderDevice* const owner;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    std::vector<u32> streamSizes;
    std::vector<D3DVERTEXELEMENT9> elements;
};
