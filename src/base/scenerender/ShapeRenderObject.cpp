#include "base/scenerender/ShapeRenderObject.h"

#include "base/core/Log.h"
#include "base/render/BkMaterial.h"
#include "base/render/RenderSettings.h"
#include "base/render/ShaderBuilder.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

// The records and entries are placed in raw storage, which is freed without destructors.
static_assert(std::is_trivially_destructible_v<SubsetRenderRecord> &&
              std::is_trivially_destructible_v<PassRenderEntry>);

namespace {

constexpr u32 ShapeFlagsInKey = 0x1F;

// The number of entries of a pass for a material: none when the material is not drawn
// there at LOD level 0, one per possible light set in a lit pass, else one.
u32 passEntryCountFor(const BkMaterial& material, u32 pass, const RenderStateBlock& block) {
    if (material.getKey(pass, 0) == 0) return 0;
    return block.lightingMode != 0 ? SubsetRenderRecord::LitPassEntries : 1;
}

// The passes in the order of their entries: those of the lit view first, the opaque one
// leading, so that the entries drawn most often lie next to their record.
constexpr u32 EntryOrder[MaterialPassCount] = {
    MaterialPassOpaque,    MaterialPassSubsequentOpaque, MaterialPassBlended,
    MaterialPassSubsequentBlended, MaterialPassRefractionMask,   MaterialPassShadowMap,
    MaterialPassDepth};

// The shape's material of a subset; null when the shape has fewer materials than the
// geometry's subsets ask for.
BkMaterial* materialOf(const BkShape& shape, u32 materialIndex) {
    const std::vector<BkMaterial*>& materials = shape.getMaterials();
    return materialIndex < materials.size() ? materials[materialIndex] : nullptr;
}

} // namespace

u32 SubsetRenderRecord::countEntries(const BkMaterial* material) {
    if (material == nullptr) return 0;
    const RenderStateBlock* const table =
        getMaterialPassTable(RenderSettings::current().renderDevice);
    u32 count = 0;
    for (u32 pass = 0; pass < MaterialPassCount; ++pass)
        count += passEntryCountFor(*material, pass, table[pass]);
    return count;
}

void SubsetRenderRecord::setUp(ShapeRenderObject& renderObject, u32 subset, u32 materialSlot,
                               BkMaterial* subsetMaterial, u32 shapeFlags,
                               PassRenderEntry* firstEntry) {
    owner = &renderObject;
    subsetIndex = subset;
    materialIndex = materialSlot;
    material = subsetMaterial;
    entries = firstEntry;
    if (material == nullptr) return;
    const RenderStateBlock* const table =
        getMaterialPassTable(RenderSettings::current().renderDevice);
    u32 offset = 0;
    for (const u32 pass : EntryOrder) {
        const u32 count = passEntryCountFor(*material, pass, table[pass]);
        passEntryOffset[pass] = static_cast<u8>(offset);
        passEntryCount[pass] = static_cast<u8>(count);
        for (u32 i = 0; i < count; ++i) {
            PassRenderEntry& entry = *new (entries + offset + i) PassRenderEntry();
            entry.subset = this;
            entry.materialKey = material->getKey(pass, 0);
            entry.variantKey = shapeFlags & ShapeFlagsInKey;
        }
        offset += count;
    }
}

void SubsetRenderRecord::resetShaders() {
    for (u32 pass = 0; pass < MaterialPassCount; ++pass)
        for (u32 i = 0; i < passEntryCount[pass]; ++i)
            getPassEntries(pass)[i].resetShaders();
}

ShapeRenderObject::ShapeRenderObject(BkShape& shape)
    : shape(shape), geometry(shape.getGeometry()), skinned(shape.getSkin() != nullptr) {
    const u32 count =
        geometry != nullptr ? geometry->getNumSubsets(static_cast<u32>(shape.getMaterials().size()))
                            : 0;
    // The count shares the object's first cache line in 16 bits; a geometry with more
    // subsets is drawn up to there, and says so.
    if (count > UINT16_MAX)
        Log::getInstance().writeText("Error: shape has more than 65535 subsets, the rest are not drawn\n");
    subsetCount = static_cast<u16>(std::min<u32>(count, UINT16_MAX));
    // Every depth has the same subsets with the same materials, so the same entries.
    std::vector<u32> materialIndices(subsetCount);
    std::vector<u32> entryCounts(subsetCount);
    u32 entriesPerDepth = 0;
    for (u32 i = 0; i < subsetCount; ++i) {
        materialIndices[i] = geometry->getSubsetMaterialIndex(i);
        entryCounts[i] = SubsetRenderRecord::countEntries(materialOf(shape, materialIndices[i]));
        entriesPerDepth += entryCounts[i];
    }
    const size_t bytes = subsetCount * sizeof(SubsetRenderRecord) +
                         entriesPerDepth * sizeof(PassRenderEntry);
    depthBytes = static_cast<u32>((bytes + sizeof(CacheLine) - 1) / sizeof(CacheLine) *
                                  sizeof(CacheLine));
    storage = std::make_unique<CacheLine[]>(NumDepths * depthBytes / sizeof(CacheLine));
    for (u32 depth = 0; depth < NumDepths; ++depth) {
        std::byte* const block = depthBlock(depth);
        auto* next = reinterpret_cast<PassRenderEntry*>(block + subsetCount *
                                                                   sizeof(SubsetRenderRecord));
        for (u32 i = 0; i < subsetCount; ++i) {
            auto* const record = new (block + i * sizeof(SubsetRenderRecord)) SubsetRenderRecord;
            record->setUp(*this, i, materialIndices[i], materialOf(shape, materialIndices[i]),
                          shape.getShapeFlags(), next);
            next += entryCounts[i];
        }
    }
    for (u32 i = 0; i < subsetCount; ++i)
        for (u32 pass = 0; pass < MaterialPassCount; ++pass)
            if (getSubset(0, i).getPassEntryCount(pass) != 0) passMask |= 1u << pass;
}

// The shaders belong to the shader builder: the entries hold no reference on them.
ShapeRenderObject::~ShapeRenderObject() = default;

void ShapeRenderObject::prepareShaders() {
    ShaderBuilder::getInstance();
    skinned = shape.getSkin() != nullptr;
    for (u32 depth = 0; depth < NumDepths; ++depth)
        for (u32 i = 0; i < subsetCount; ++i)
            getSubset(depth, i).resetShaders();
}
