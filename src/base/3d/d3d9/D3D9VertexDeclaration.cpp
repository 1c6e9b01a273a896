/*
 * Builds a Direct3D 9 vertex declaration from a fixed set of slots and works out the byte offsets
 * itself. The constructor visits slots in order, places each used one at the current end of its
 * stream and grows that stream's size. Slot order therefore fixes the layout vertex data must
 * follow, and the final sizes are the strides that getVertexSizeInBytes returns.
 */
#include "base/3d/d3d9/D3D9VertexDeclaration.h"

#include "base/3d/d3d9/D3D9RenderDevice.h"
#include "base/core/Log.h"

#include <algorithm>

namespace {

const char* const errorSource = "src/base/3d/d3d9/D3D9VertexDeclaration";
constexpr u32 MaxStreams = 16; // Direct3D 9's stream limit

struct SlotSemantic {
    u8 usage;
    u8 usageIndex;
};

// Indexed by slot number, so the rows must keep the order of the vertex slots. The four texture
// coordinate slots differ only in usage index.
const SlotSemantic slotSemantics[VertexSlotCount] = {
    {D3DDECLUSAGE_POSITION, 0}, {D3DDECLUSAGE_BLENDWEIGHT, 0}, {D3DDECLUSAGE_NORMAL, 0},
    {D3DDECLUSAGE_COLOR, 0},    {D3DDECLUSAGE_BLENDINDICES, 0}, {D3DDECLUSAGE_TEXCOORD, 0},
    {D3DDECLUSAGE_TEXCOORD, 1}, {D3DDECLUSAGE_TEXCOORD, 2},     {D3DDECLUSAGE_TEXCOORD, 3},
    {D3DDECLUSAGE_TANGENT, 0},  {D3DDECLUSAGE_BINORMAL, 0},
};

} // namespace

bool D3D9VertexDeclaration::toVertexElement(u32 type, u8& d3dType, u32& bytes) {
    static const struct {
        u8 type;
        u32 bytes;
    } table[] = {{D3DDECLTYPE_UNUSED, 0},  {D3DDECLTYPE_FLOAT1, 4},  {D3DDECLTYPE_FLOAT2, 8},
                 {D3DDECLTYPE_FLOAT3, 12}, {D3DDECLTYPE_FLOAT4, 16}, {D3DDECLTYPE_SHORT2, 4},
                 {D3DDECLTYPE_SHORT4, 8},  {D3DDECLTYPE_UBYTE4, 4},  {D3DDECLTYPE_SHORT2N, 4},
                 {D3DDECLTYPE_SHORT4N, 8}, {D3DDECLTYPE_UBYTE4N, 4}, {D3DDECLTYPE_UBYTE4N, 4}};
    // The type is used directly as the table index, so row order matters. An out-of-range type is
    // logged, while VertexElementNone just returns false to mark an empty slot.
    if (type >= std::size(table)) {
        logErrorAt("D3D9VertexDeclaration: Invalid element type", errorSource, __LINE__);
        return false;
    }
    d3dType = table[type].type;
    bytes = table[type].bytes;
    return type != VertexElementNone;
}

D3D9VertexDeclaration::D3D9VertexDeclaration(D3D9RenderDevice* device,
                                             const VertexDeclarationDesc& desc)
    : owner(device), streamSizes(std::min(desc.streamCount, MaxStreams), 0) {
    for (u32 slot = 0; slot < VertexSlotCount; ++slot) {
        const VertexElement& element = desc.elements[slot];
        u8 type = 0;
        u32 bytes = 0;
        if (!toVertexElement(element.type, type, bytes)) continue;
        if (element.stream >= streamSizes.size()) {
            logErrorAt("D3D9VertexDeclaration: Invalid element stream", errorSource, __LINE__);
            continue;
        }
        // With three floats for position, three for normal and two for a texture coordinate in
        // stream 0, the offsets are 0, 12 and 24, and the stream size ends at 32.
        elements.push_back({static_cast<u16>(element.stream),
                            static_cast<u16>(streamSizes[element.stream]), type,
                            D3DDECLMETHOD_DEFAULT, slotSemantics[slot].usage,
                            slotSemantics[slot].usageIndex});
        streamSizes[element.stream] += bytes;
    }
    // Direct3D needs an end marker; adding it to a copy keeps elements limited to real entries.
    std::vector<D3DVERTEXELEMENT9> list = elements;
    list.push_back(D3DDECL_END);
    if (FAILED(device->getD3DDevice()->CreateVertexDeclaration(list.data(), &declaration)) ||
        declaration == nullptr) {
        declaration = nullptr;
        logErrorAt("D3D9VertexDeclaration: Creation of the vertex declaration failed", errorSource,
                   __LINE__);
        owner->setLastError(RenderErrorOther);
    }
}

D3D9VertexDeclaration::~D3D9VertexDeclaration() {
    owner->forgetObject(static_cast<IVertexDeclaration*>(this));
    if (declaration != nullptr) declaration->Release();
}

u32 D3D9VertexDeclaration::getVertexSizeInBytes(u32 stream) const {
    // An unknown stream is logged and answers 0, the same value as a stream without elements.
    if (stream < streamSizes.size()) return streamSizes[stream];
    logErrorAt("D3D9VertexDeclaration::getVertexSizeInBytes: Invalid vertex buffer index",
               errorSource, __LINE__);
    return 0;
}
