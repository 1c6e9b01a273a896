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

// Vertices packed per block: their converted elements stay in the first-level cache.
constexpr size_t BlockVertices = 256;

// The low 32 bits of value × prescale × scale truncated, for count values. A block whose
// products all lie within ±2^31 converts them directly (which vectorises); one with a larger
// product or NaN goes the full way.
void truncateProducts(const f32* values, size_t count, f32 prescale, f32 scale, i32* out) {
    u32 outside = 0;
    for (size_t i = 0; i < count; ++i)
        outside |= !(std::fabs(values[i] * prescale * scale) < 2147483648.0f);
    if (outside == 0) {
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<i32>(values[i] * prescale * scale);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<i32>(truncateToInteger(values[i] * prescale * scale));
}

// One element of every vertex of a block: Components converted values per vertex, stored as
// Width integers of type T (the rest filled with fill) at stride-spaced places.
template <typename T, u32 Components, u32 Width>
void storeElement(const i32* values, size_t count, u8* out, u32 stride, T fill) {
    for (size_t i = 0; i < count; ++i) {
        T element[Width];
        for (u32 k = 0; k < Width; ++k)
            element[k] = k < Components ? static_cast<T>(values[Components * i + k]) : fill;
        std::memcpy(out + i * stride, element, sizeof element);
    }
}

template <u32 Size>
void copyElement(const void* values, size_t count, u8* out, u32 stride) {
    const auto* const bytes = static_cast<const u8*>(values);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out + i * stride, bytes + Size * i, Size);
}

// Where packVertexData reads each element of the vertices and how it writes them.
class VertexPacker {
public:
    // Without tangents given, room left for them (writesTangents) stays as it is.
    VertexPacker(const TriangleSet& mesh, bool writesTangents, const f32* tangents)
        : mesh(mesh), tangents(tangents), stride(packedVertexSize(mesh.formatMask, writesTangents)) {}

    void pack(u8* destination) {
        for (size_t first = 0; first < mesh.vertexCount; first += BlockVertices)
            packBlock(first, std::min<size_t>(BlockVertices, mesh.vertexCount - first),
                      destination + first * stride);
    }

private:
    void packBlock(size_t first, size_t count, u8* out) {
        const u32 mask = mesh.formatMask;
        copyElement<12>(&mesh.positions[3 * first], count, out, stride);
        out += 12;
        if (has(mask, VertexFormatSkinning)) out = storeBytes<4>(&mesh.blendWeights[4 * first], count, out);
        if (has(mask, VertexFormatNormal)) out = storeShorts<3, 4>(&mesh.normals[3 * first], count, 1.0f, out);
        if (has(mask, VertexFormatColor)) out = storeBytes<3>(&mesh.colors[3 * first], count, out);
        if (has(mask, VertexFormatSkinning)) {
            copyElement<4>(&mesh.blendIndices[4 * first], count, out, stride);
            out += 4;
        }
        for (u32 set = 0; set < MaxTexCoordSets; ++set)
            if (has(mask, texCoordFormatBit(set)))
                out = storeShorts<2, 2>(&mesh.texCoords[set][2 * first], count, TexCoordPrescale, out);
        if (tangents != nullptr) storeShorts<4, 4>(&tangents[4 * first], count, 1.0f, out);
    }

    // Bytes of value × 255, the fourth 255 when a vertex has three values (the colour's alpha).
    template <u32 Components>
    u8* storeBytes(const f32* values, size_t count, u8* out) {
        truncateProducts(values, Components * count, 1.0f, ByteScale, converted);
        storeElement<u8, Components, 4>(converted, count, out, stride, 255);
        return out + 4;
    }

    // Normalised shorts of value × prescale × 32767.5, the rest of the element 0.
    template <u32 Components, u32 Width>
    u8* storeShorts(const f32* values, size_t count, f32 prescale, u8* out) {
        truncateProducts(values, Components * count, prescale, ShortScale, converted);
        storeElement<i16, Components, Width>(converted, count, out, stride, 0);
        return out + Width * sizeof(i16);
    }

    const TriangleSet& mesh;
    const f32* const tangents; // four per vertex, or null when none are written
    const u32 stride;
    i32 converted[4 * BlockVertices];
};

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
    const auto* const indexed = dynamic_cast<const IndexedTriangleSet*>(&mesh);
    const bool tangents = writesTangents && generateTangents && indexed != nullptr;
    const std::vector<f32> computed = tangents ? computeTangents(*indexed, tangentTexCoordSet)
                                               : std::vector<f32>();
    VertexPacker(mesh, writesTangents, tangents ? computed.data() : nullptr).pack(destination);
}
