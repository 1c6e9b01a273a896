#include "base/render/ShapeRenderObject.h"

#include "base/app/EngineManager.h"
#include "base/render/BkMaterial.h"
#include "base/render/ShaderBuilder.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"

namespace {

constexpr u32 ShapeFlagsInKey = 0x1F;

// The number of entries of a pass for a material: none when the material is not drawn
// there at LOD level 0, one per possible light set in a lit pass, else one.
u32 passEntryCountFor(const BkMaterial& material, u32 pass, const RenderStateBlock& block) {
    if (material.getKey(pass, 0) == 0) return 0;
    return block.lightingMode != 0 ? SubsetRenderRecord::LitPassEntries : 1;
}

// The shape's material of a subset; null when the shape has fewer materials than the
// geometry's subsets ask for.
BkMaterial* materialOf(const BkShape& shape, u32 materialIndex) {
    const std::vector<BkMaterial*>& materials = shape.getMaterials();
    return materialIndex < materials.size() ? materials[materialIndex] : nullptr;
}

} // namespace

SubsetRenderRecord::SubsetRenderRecord(ShapeRenderObject& owner, u32 subsetIndex,
                                       u32 materialIndex, BkMaterial* material,
                                       u32 shapeFlags)
    : subsetIndex(subsetIndex), materialIndex(materialIndex), material(material), owner(owner) {
    if (material == nullptr) return;
    const RenderStateBlock* const table =
        getMaterialPassTable(EngineManager::getInstance().renderDevice);
    for (u32 pass = 0; pass < MaterialPassCount; ++pass) {
        const u32 count = passEntryCountFor(*material, pass, table[pass]);
        if (count == 0) continue;
        passEntries[pass] = std::make_unique<PassRenderEntry[]>(count);
        passEntryCount[pass] = static_cast<u8>(count);
        for (u32 i = 0; i < count; ++i) {
            PassRenderEntry& entry = passEntries[pass][i];
            entry.subset = this;
            entry.materialKey = material->getKey(pass, 0);
            entry.variantKey = shapeFlags & ShapeFlagsInKey;
        }
    }
}

void SubsetRenderRecord::resetShaders() {
    for (u32 pass = 0; pass < MaterialPassCount; ++pass)
        for (u32 i = 0; i < passEntryCount[pass]; ++i)
            passEntries[pass][i].resetShaders();
}

ShapeRenderObject::ShapeRenderObject(BkShape& shape) : shape(shape) {
    const Geometry* const geometry = shape.getGeometry();
    const u32 count =
        geometry != nullptr ? geometry->getNumSubsets(static_cast<u32>(shape.getMaterials().size()))
                            : 0;
    for (std::vector<std::unique_ptr<SubsetRenderRecord>>& records : subsets) {
        records.reserve(count);
        for (u32 i = 0; i < count; ++i) {
            const u32 materialIndex = geometry->getSubsetMaterialIndex(i);
            records.push_back(std::make_unique<SubsetRenderRecord>(
                *this, i, materialIndex, materialOf(shape, materialIndex), shape.getShapeFlags()));
        }
    }
    for (const std::unique_ptr<SubsetRenderRecord>& record : subsets[0])
        for (u32 pass = 0; pass < MaterialPassCount; ++pass)
            if (record->getPassEntryCount(pass) != 0) passMask |= 1u << pass;
}

// The shaders belong to the shader builder: the entries hold no reference on them.
ShapeRenderObject::~ShapeRenderObject() = default;

void ShapeRenderObject::prepareShaders() {
    ShaderBuilder::getInstance();
    for (const std::vector<std::unique_ptr<SubsetRenderRecord>>& records : subsets)
        for (const std::unique_ptr<SubsetRenderRecord>& record : records)
            record->resetShaders();
}
