/*
 * Draws a terrain patch by giving its shape a material built from the patch's selected layers.
 * Streaming in builds the first material and then starts listening to the patch, whose dirty
 * callback replaces the material through the same path. The patch must outlive a listening shape,
 * which unregisters through it on destruction.
 */
#include "base/terrain/TerrainPatchShape.h"

#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/TerrainMaterial.h"
#include "base/terrain/TerrainMaterialDesc.h"

#include <string>

TerrainPatchShape::TerrainPatchShape(const char* name, StreamQueue* queue,
                                     GeoMipMappingTerrainPatch* patch)
    : BkShape(name, patch), Streamable(queue), patch(patch) {
    addClassBits(EntityClassTerrainPatchShape);
    setShapeFlags(getShapeFlags() | ShapeFlagReceiveShadows);
}

TerrainPatchShape::~TerrainPatchShape() {
    if (listening) patch->removeWeightMapsListener(this);
}

bool TerrainPatchShape::streamIn(IRenderDevice*, IAudioDevice*, LuaScriptSystem*) {
    if (streamed) return true;
    createMaterial();
    patch->addWeightMapsListener(this);
    listening = true;
    streamed = true;
    return true;
}

void TerrainPatchShape::onWeightMapsDirty() {
    createMaterial();
}

void TerrainPatchShape::createMaterial() {
    if (!getMaterials().empty()) removeFirstMaterial();
    GeoMipMappingTerrain& terrain = patch->getTerrain();
    const std::string name = std::string(getName()) + "_mat";
    TerrainMaterialDesc desc;
    desc.setDefaults();
    desc.name = name.c_str();
    const std::vector<u32>& selected = patch->getSelectedLayers();
    const u32 n = static_cast<u32>(selected.size());
    // Needs at most MaxLayers (4) selected layers, the size of the arrays; slots from n on keep
    // their defaults.
    for (u32 slot = 0; slot < n; ++slot) {
        const TerrainLayer& layer = terrain.getLayers()[selected[slot]];
        desc.layerTextures[slot] = layer.detailTexture;
        desc.layerRepeats[slot] = layer.repeat;
        desc.layerPlanes[slot] = layer.plane;
    }
    desc.weightsTexture = patch->getWeightsTexture();
    desc.lodTexture = terrain.getLodTexture();
    // With no selected layers this id is 0, and the two LOD-blending ids below are then the same
    // shader.
    desc.customShaderIds[0] = TerrainMaterial::getShader(n, false);
    desc.customShaderIds[1] = TerrainMaterial::getShader(n, true);
    desc.customShaderIds[2] = TerrainMaterial::getShader(0, true);
    desc.terrain = &terrain;
    // The samples sit on the cell corners: 1025 samples at 2 units each span 1024 cells, or 2048
    // units.
    desc.terrainWorldSize = static_cast<f32>(terrain.getSize() - 1) * terrain.getUnitsPerPixel();
    TerrainMaterial* const material = new TerrainMaterial(desc);
    BkMaterial::initFromDesc(desc, *material);
    addMaterial(material);
}
