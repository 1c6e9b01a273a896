#include "base/scene/VertexPacking.h"

#include "base/scene/IndexedTriangleSet.h"
#include "base/util/TangentSpace.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr f32 ShortScale = 32767.5f;
constexpr f32 ByteScale = 255.0f;
constexpr f32 TexCoordPrescale = 0.125f;

bool has(u32 mask, u32 bit) {
    return (mask & bit) != 0;
}

// Truncation toward zero; the caller keeps the low bits. Values no integer holds give 0.
i64 truncateToInteger(f32 value) {
    return std::fabs(value) < 9.0e18f ? static_cast<i64>(value) : 0;
}

i16 toShort(f32 value) {
    return static_cast<i16>(static_cast<u16>(truncateToInteger(value) & 0xFFFF));
}

u8 toByte(f32 value) {
    return static_cast<u8>(truncateToInteger(value) & 0xFF);
}

// Four normalised shorts from count floats (the rest 0): normals and tangents.
u8* writeShort4(u8* out, const f32* values, u32 count) {
    i16 shorts[4] = {};
    for (u32 i = 0; i < count; ++i)
        shorts[i] = toShort(values[i] * ShortScale);
    std::memcpy(out, shorts, sizeof shorts);
    return out + sizeof shorts;
}

u8* writeBytes(u8* out, const void* values, u32 size) {
    std::memcpy(out, values, size);
    return out + size;
}

// The elements of one vertex in slot order; returns the end of what was written.
u8* packVertex(const TriangleSet& mesh, size_t v, u8* out) {
    const u32 mask = mesh.formatMask;
    out = writeBytes(out, &mesh.positions[3 * v], 12);
    if (has(mask, VertexFormatSkinning)) {
        const f32* const w = &mesh.blendWeights[4 * v];
        const u8 weights[4] = {toByte(w[0] * ByteScale), toByte(w[1] * ByteScale),
                               toByte(w[2] * ByteScale), toByte(w[3] * ByteScale)};
        out = writeBytes(out, weights, 4);
    }
    if (has(mask, VertexFormatNormal)) out = writeShort4(out, &mesh.normals[3 * v], 3);
    if (has(mask, VertexFormatColor)) {
        const f32* const c = &mesh.colors[3 * v];
        const u8 color[4] = {toByte(c[0] * ByteScale), toByte(c[1] * ByteScale),
                             toByte(c[2] * ByteScale), 255};
        out = writeBytes(out, color, 4);
    }
    if (has(mask, VertexFormatSkinning)) out = writeBytes(out, &mesh.blendIndices[4 * v], 4);
    for (u32 set = 0; set < MaxTexCoordSets; ++set) {
        if (!has(mask, texCoordFormatBit(set))) continue;
        const f32* const uv = &mesh.texCoords[set][2 * v];
        const i16 shorts[2] = {toShort(uv[0] * TexCoordPrescale * ShortScale),
                               toShort(uv[1] * TexCoordPrescale * ShortScale)};
        out = writeBytes(out, shorts, sizeof shorts);
    }
    return out;
}

std::vector<f32> computeTangents(const IndexedTriangleSet& mesh, i32 set) {
    std::vector<f32> tangents(4 * static_cast<size_t>(mesh.vertexCount));
    const auto* const normals = reinterpret_cast<const Vector3*>(mesh.normals.data());
    const auto* const positions = reinterpret_cast<const Vector3*>(mesh.positions.data());
    const f32* const texCoords = mesh.texCoords[set].data();
    const u32 triangleCount = mesh.indexCount / 3;
    if (mesh.hasWideIndices())
        computeVertexTangents32(normals, texCoords, mesh.vertexCount, positions, triangleCount,
                                mesh.indices32.data(), true, tangents.data());
    else
        computeVertexTangents16(normals, texCoords, mesh.vertexCount, positions, triangleCount,
                                mesh.indices16.data(), tangents.data());
    return tangents;
}

} // namespace

MeshVertexFormat vertexFormatFromMeshFlags(VertexDeclarationDesc& desc, u32 mask,
                                           bool generateTangents) {
    MeshVertexFormat format;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    if (has(mask, VertexFormatSkinning)) {
        desc.elements[VertexSlotBlendWeights].type = VertexElementUByte4;
        desc.elements[VertexSlotBlendIndices].type = VertexElementUByte4;
    }
    if (has(mask, VertexFormatNormal)) desc.elements[VertexSlotNormal].type = VertexElementShort4N;
    if (has(mask, VertexFormatColor)) desc.elements[VertexSlotColor].type = VertexElementUByte4;
    for (i32 set = MaxTexCoordSets - 1; set >= 0; --set) {
        if (!has(mask, texCoordFormatBit(set))) continue;
        desc.elements[VertexSlotTexCoord0 + set].type = VertexElementShort2N;
        format.firstTexCoordSet = set;
    }
    format.writesTangents =
        generateTangents && has(mask, VertexFormatNormal) && format.firstTexCoordSet >= 0;
    if (format.writesTangents) desc.elements[VertexSlotTangent].type = VertexElementShort4N;
    return format;
}

u32 packedVertexSize(u32 mask, bool writesTangents) {
    u32 size = 12;
    if (has(mask, VertexFormatSkinning)) size += 8;
    if (has(mask, VertexFormatNormal)) size += 8;
    if (has(mask, VertexFormatColor)) size += 4;
    for (u32 set = 0; set < MaxTexCoordSets; ++set)
        if (has(mask, texCoordFormatBit(set))) size += 4;
    return writesTangents ? size + 8 : size;
}

u32 dropTexCoordGaps(u32 mask) {
    bool previous = true;
    for (u32 set = 0; set < MaxTexCoordSets; ++set) {
        previous = previous && has(mask, texCoordFormatBit(set));
        if (!previous) mask &= ~texCoordFormatBit(set);
    }
    return mask;
}

void packVertexData(const TriangleSet& mesh, u8* destination, bool writesTangents,
                    bool generateTangents, i32 tangentTexCoordSet) {
    const u32 stride = packedVertexSize(mesh.formatMask, writesTangents);
    const auto* const indexed = dynamic_cast<const IndexedTriangleSet*>(&mesh);
    const bool tangents = writesTangents && generateTangents && indexed != nullptr;
    const std::vector<f32> computed = tangents ? computeTangents(*indexed, tangentTexCoordSet)
                                               : std::vector<f32>();
    for (size_t v = 0; v < mesh.vertexCount; ++v) {
        u8* const end = packVertex(mesh, v, destination + v * stride);
        if (tangents) writeShort4(end, &computed[4 * v], 4);
    }
}
