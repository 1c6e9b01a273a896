/*
 * Turns the text attributes of vertex elements into entries of an IndexedTriangleSet's flat
 * arrays. readVertex goes by the set's formatMask, made of the same bits that readVertexFormat
 * collects, and writes straight to the slots of the given index. The arrays of the mask's parts
 * must therefore already be large enough for that index.
 */
#include "base/loader/Y3DVertexAttributes.h"

#include "base/scene/IndexedTriangleSet.h"
#include "base/loader/Y3DAttributes.h"
#include "base/util/StringUtil.h"

#include <span>

namespace {

constexpr u32 BlendValues = 4;
constexpr const char* TexCoordNames[4] = {"t0", "t1", "t2", "t3"};

struct FormatFlag {
    const char* name;
    u32 bit;
};
// readVertexFormat walks this table, so the mask can hold no bit that has no entry here.
constexpr FormatFlag formatFlags[] = {
    {"normal", VertexFormatNormal},     {"uv0", VertexFormatTexCoord0},
    {"uv1", VertexFormatTexCoord1},     {"uv2", VertexFormatTexCoord2},
    {"uv3", VertexFormatTexCoord3},     {"color", VertexFormatColor},
    {"blendweights", VertexFormatSkinning}, {"tangent", VertexFormatTangents},
};

// count numbers, each read with parseFloat and followed by one separator character; the
// numbers the value does not reach are 0.
void readComponents(const char* p, f32* out, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        out[i] = 0.0f;
        // The loop goes on at the end of the text because the remaining components still need
        // their 0: "1 2" read as three gives 1, 2, 0.
        if (*p == '\0') continue;
        p = parseFloat(p, out[i]);
        // The separator may be any character, but the terminator is not stepped over, or the next
        // read would run past the text.
        if (*p != '\0') ++p;
    }
}

void readComponentsOf(const char** attributes, const char* name, f32* out, u32 count) {
    readComponents(findAttributeOrEmpty(attributes, name), out, count);
}

void readBlendData(IndexedTriangleSet& set, const char** attributes, u32 index) {
    f32* const weights = &set.blendWeights[BlendValues * index];
    const std::size_t read =
        parseFloatArray(findAttributeOrEmpty(attributes, "bw"), std::span<f32>(weights, BlendValues));
    f32 sum = 0.0f;
    for (std::size_t i = 0; i < BlendValues; ++i) {
        // Slots that parseFloatArray did not fill are cleared before they enter the sum.
        if (i >= read) weights[i] = 0.0f;
        sum += weights[i];
    }
    // Weights "2 1 1" sum to 4 and become 0.5, 0.25, 0.25, 0. A sum of 0 skips the division and
    // leaves the weights as they are.
    if (sum > 0.0f) {
        const f32 scale = 1.0f / sum;
        for (u32 i = 0; i < BlendValues; ++i) weights[i] *= scale;
    }
    u32 indices[BlendValues] = {0, 0, 0, 0};
    parseUIntArray(findAttributeOrEmpty(attributes, "bi"), std::span<u32>(indices));
    for (u32 i = 0; i < BlendValues; ++i)
        set.blendIndices[BlendValues * index + i] = static_cast<u8>(indices[i]);
}

} // namespace

u32 readVertexFormat(const char** attributes) {
    u32 mask = 0;
    for (const FormatFlag& flag : formatFlags)
        if (readBoolAttribute(attributes, flag.name)) mask |= flag.bit;
    return mask;
}

bool readVertex(IndexedTriangleSet& set, const char** attributes, u32 index) {
    const char* const position = findAttribute(attributes, "p");
    if (position == nullptr) return false;
    // The position does not depend on the mask; when "p" is missing, the return above comes before
    // anything is written.
    readComponents(position, &set.positions[3 * index], 3);
    const u32 mask = set.formatMask;
    if (mask & VertexFormatNormal) readComponentsOf(attributes, "n", &set.normals[3 * index], 3);
    for (u32 uvSet = 0; uvSet < 4; ++uvSet) {
        if (mask & texCoordFormatBit(uvSet))
            readComponentsOf(attributes, TexCoordNames[uvSet], &set.texCoords[uvSet][2 * index], 2);
    }
    if (mask & VertexFormatColor) readComponentsOf(attributes, "c", &set.colors[3 * index], 3);
    if (mask & VertexFormatSkinning) readBlendData(set, attributes, index);
    return true;
}
