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

// Writes one element of every vertex: count values per vertex converted by convert.
template <typename Out, typename Convert>
void writeElement(u8* destination, u32 stride, u32 vertexCount, const f32* values, u32 count,
                  Convert convert) {
    for (u32 v = 0; v < vertexCount; ++v) {
        Out out[4] = {};
        for (u32 i = 0; i < count; ++i)
            out[i] = convert(values[static_cast<size_t>(v) * count + i]);
        std::memcpy(destination + static_cast<size_t>(v) * stride, out, 4 * sizeof(Out));
    }
}

// Normals and tangents: four normalised shorts from count floats (the rest 0).
void writeShort4(u8* destination, u32 stride, u32 vertexCount, const f32* values, u32 count) {
    writeElement<i16>(destination, stride, vertexCount, values, count,
                      [](f32 x) { return toShort(x * ShortScale); });
}

void writeTexCoords(u8* destination, u32 stride, u32 vertexCount, const f32* values) {
    for (u32 v = 0; v < vertexCount; ++v) {
        const i16 out[2] = {toShort(values[2 * v] * TexCoordPrescale * ShortScale),
                            toShort(values[2 * v + 1] * TexCoordPrescale * ShortScale)};
        std::memcpy(destination + static_cast<size_t>(v) * stride, out, sizeof out);
    }
}

void writeColors(u8* destination, u32 stride, u32 vertexCount, const f32* values) {
    for (u32 v = 0; v < vertexCount; ++v) {
        const u8 out[4] = {toByte(values[3 * v] * ByteScale), toByte(values[3 * v + 1] * ByteScale),
                           toByte(values[3 * v + 2] * ByteScale), 255};
        std::memcpy(destination + static_cast<size_t>(v) * stride, out, sizeof out);
    }
}

void copyElement(u8* destination, u32 stride, u32 vertexCount, const void* values, u32 size) {
    const u8* const source = static_cast<const u8*>(values);
    for (u32 v = 0; v < vertexCount; ++v)
        std::memcpy(destination + static_cast<size_t>(v) * stride,
                    source + static_cast<size_t>(v) * size, size);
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

bool has(u32 mask, u32 bit) {
    return (mask & bit) != 0;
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
    const u32 mask = mesh.formatMask;
    const u32 stride = packedVertexSize(mask, writesTangents);
    const u32 count = mesh.vertexCount;
    u8* out = destination;
    copyElement(out, stride, count, mesh.positions.data(), 12);
    out += 12;
    if (has(mask, VertexFormatSkinning)) {
        writeElement<u8>(out, stride, count, mesh.blendWeights.data(), 4,
                         [](f32 x) { return toByte(x * ByteScale); });
        out += 4;
    }
    if (has(mask, VertexFormatNormal)) {
        writeShort4(out, stride, count, mesh.normals.data(), 3);
        out += 8;
    }
    if (has(mask, VertexFormatColor)) {
        writeColors(out, stride, count, mesh.colors.data());
        out += 4;
    }
    if (has(mask, VertexFormatSkinning)) {
        copyElement(out, stride, count, mesh.blendIndices.data(), 4);
        out += 4;
    }
    for (u32 set = 0; set < MaxTexCoordSets; ++set) {
        if (!has(mask, texCoordFormatBit(set))) continue;
        writeTexCoords(out, stride, count, mesh.texCoords[set].data());
        out += 4;
    }
    const auto* const indexed = dynamic_cast<const IndexedTriangleSet*>(&mesh);
    if (!writesTangents || !generateTangents || indexed == nullptr) return;
    const std::vector<f32> tangents = computeTangents(*indexed, tangentTexCoordSet);
    writeShort4(out, stride, count, tangents.data(), 4);
}
