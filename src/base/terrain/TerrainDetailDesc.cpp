/*
 * Deleters that hand a descriptor's material and density map references back to their managers
 * instead of deleting the objects.
 */
#include "base/terrain/TerrainDetailDesc.h"

#include "base/core/ResourceManager.h"
#include "base/render/MaterialManager.h"
#include "base/terrain/DensityMap.h"

void MaterialReleaser::operator()(BkMaterial* material) const {
    MaterialManager::getInstance().releaseMaterial(material);
}

void DensityMapReleaser::operator()(DensityMap* map) const {
    ResourceManager::getInstance().releaseResource(map);
}
