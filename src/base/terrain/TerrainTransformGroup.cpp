/*
 * Loads a terrain from its description and ties it into the scene graph. The constructor works in
 * order: heightmap, scales, layers and maps, then the patches, and last one child shape per patch;
 * a failed heightmap load or patch build leaves the node without patch shapes. Visibility changes
 * decide whether the node gets frame updates, which refresh the LOD texture. World queries go
 * through the inverse world transform into heightmap pixels.
 */
#include "base/terrain/TerrainTransformGroup.h"

#include "base/terrain/TerrainDesc.h"
#include "base/terrain/TerrainPatchShape.h"
#include "base/util/MatrixMath.h"
#include "base/util/ProfilerScope.h"

#include <string>

TerrainTransformGroup::TerrainTransformGroup(const char* name, const TerrainDesc& desc,
                                             StreamQueue* queue)
    : TransformGroup(name, ScriptClassId),
      terrain(std::make_unique<GeoMipMappingTerrain>(queue)) {
    addClassBits(EntityClassTerrainTransformGroup);
    if (desc.heightmapFile.empty() || !terrain->loadHeightmap(desc.heightmapFile)) return;
    // A raw height of 65535 stands for heightScale, so one raw unit is heightScale / 65535.
    terrain->setScales(desc.heightScale / 65535.0f, desc.unitsPerPixel);
    terrain->lodBlendStart = desc.lodBlendStart;
    terrain->lodBlendEnd = desc.lodBlendEnd;
    terrain->lodBlendStartDynamic = desc.lodBlendStartDynamic;
    terrain->lodBlendEndDynamic = desc.lodBlendEndDynamic;
    for (const TerrainLayerDesc& layer : desc.layers) terrain->addLayer(layer);
    if (!desc.globalLayerMapFile.empty()) terrain->loadGlobalLayerMap(desc.globalLayerMapFile);
    for (const TerrainInfoLayerDesc& info : desc.infoLayers)
        terrain->addInfoLayer(info.name, info.file, info.numChannels);
    const bool built = terrain->buildPatches(desc.patchSize, desc.lodTextureSize,
                                             desc.dynamicLodTexture, desc.globalLayerWeight,
                                             desc.maxLODDistance, queue);
    // Has to be set before createPatchShapes, which reads it to flag hidden shapes as
    // non-renderable.
    patchVisibility = desc.patchVisibility;
    if (built) createPatchShapes(desc, queue);
}

TerrainTransformGroup::~TerrainTransformGroup() {
    // updateRendered uses the terrain, so the updates have to end before the members are
    // destroyed.
    setRegistered(false);
}

void TerrainTransformGroup::createPatchShapes(const TerrainDesc& desc, StreamQueue* queue) {
    const std::string prefix = std::string(getName()) + "Patch";
    const u32 n = terrain->getPatchesPerSide();
    for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c) {
            const std::string name = prefix + std::to_string(r) + "x" + std::to_string(c);
            TerrainPatchShape* const shape =
                new TerrainPatchShape(name.c_str(), queue, terrain->getPatch(r, c));
            shape->setObjectMask(desc.objectMask);
            if (!patchVisibility)
                shape->setShapeFlags(shape->getShapeFlags() | ShapeFlagNonRenderable);
            addChild(shape, AppendChildIndex);
        }
}

bool TerrainTransformGroup::isInShownScene() const {
    const Node* const root = RawTransformGroup::getSceneRoot();
    // A null root matches no node of the walk, so the result is then false.
    for (const Node* node = this; node != nullptr; node = node->getParent())
        if (node == root) return true;
    return false;
}

void TerrainTransformGroup::setRegistered(bool registered) {
    setRenderedUpdateRegistered(this, registeredForRendering, registered);
}

void TerrainTransformGroup::markDirty(u32 mask, u32 mode) {
    TransformGroup::markDirty(mask, mode);
    // Marks without DirtyVisibility leave the registration as it is, which saves the walk up to
    // the root.
    if ((mask & DirtyVisibility) != 0) setRegistered(isInShownScene());
}

void TerrainTransformGroup::updateRendered(f32, const CameraState&) {
    const ProfilerScope label(ProfilerLabelId::UpdateLodTextures);
    // Counts 1 to 50 return and 51 refreshes; leaving the shown scene does not reset the count
    // here.
    if (++frameCounter <= LodTextureInterval) return;
    frameCounter = 0;
    terrain->updateLodTexture();
}

TerrainHeightmap TerrainTransformGroup::getPhysicsHeightmap() const {
    return {terrain->getSize(), terrain->getHeights(), terrain->getHeightScale(),
            terrain->getUnitsPerPixel()};
}

bool TerrainTransformGroup::worldToPixel(const Vector3& world, f32& px, f32& pz) {
    Matrix4 inverse;
    if (!invertAffineMatrix(getWorldTransform(), inverse)) return false;
    Vector3 local;
    transformPoint(world, local, inverse);
    const f32 upp = terrain->getUnitsPerPixel();
    // Shifts the local origin to the half size: at 2 units per pixel and a half size of 512, local
    // x = 10 gives 517.
    px = local.x / upp + terrain->getHalfSize();
    pz = local.z / upp + terrain->getHalfSize();
    return true;
}

f32 TerrainTransformGroup::getHeightAtWorldPos(const Vector3& world) {
    f32 px = 0.0f;
    f32 pz = 0.0f;
    return worldToPixel(world, px, pz) ? terrain->getHeightAtPixel(px, pz) : 0.0f;
}

Vector3 TerrainTransformGroup::getNormalAtWorldPos(const Vector3& world) {
    f32 px = 0.0f;
    f32 pz = 0.0f;
    const f32 limit = static_cast<f32>(terrain->getSize());
    // The range test is negated as a whole so that NaN coordinates fail it too and never reach the
    // integer casts.
    if (!worldToPixel(world, px, pz) || terrain->getSize() == 0 ||
        !(px >= 0.0f && pz >= 0.0f && px <= limit && pz <= limit))
        return {0.0f, 1.0f, 0.0f};
    // Adding 0.5 before truncating rounds to the nearest pixel, 2.6 to 3, as both values are
    // non-negative here.
    return terrain->getNormalAtPixel(static_cast<i32>(px + 0.5f), static_cast<i32>(pz + 0.5f));
}
