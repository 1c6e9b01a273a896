#pragma once

#include "base/core/UpdateableRendered.h"
#include "base/scene/TransformGroup.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/TerrainHeightmap.h"

#include <memory>

struct TerrainDesc;

// The scene node of a terrain: owns the terrain, has one patch shape child per patch and,
// while it is part of the shown scene, refreshes the terrain's LOD texture on every 51st
// drawn frame.
class TerrainTransformGroup : public TransformGroup,
                              public UpdateableRendered,
                              public ITerrainHeightmapSource {
public:
    static constexpr u32 ScriptClassId = 18;
    static constexpr u32 LodTextureInterval = 50;

    TerrainTransformGroup(const char* name, const TerrainDesc& desc, StreamQueue* queue);
    ~TerrainTransformGroup() override;

    void markDirty(u32 mask, u32 mode) override;
    void updateRendered(f32 frameTime, const CameraState& camera) override;
    TerrainHeightmap getPhysicsHeightmap() const override;

    GeoMipMappingTerrain& getTerrain() { return *terrain; }
    const GeoMipMappingTerrain& getTerrain() const { return *terrain; }
    bool isRegisteredForRendering() const { return registeredForRendering; }
    bool getPatchVisibility() const { return patchVisibility; }

    // A world position in heightmap pixels; false when the world transform has no inverse.
    bool worldToPixel(const Vector3& world, f32& px, f32& pz);
    // Local height at a world position: 0 outside the map or without an inverse transform.
    f32 getHeightAtWorldPos(const Vector3& world);
    // The unnormalised normal of the nearest pixel, (0, 1, 0) outside the map.
    Vector3 getNormalAtWorldPos(const Vector3& world);

private:
    void createPatchShapes(const TerrainDesc& desc, StreamQueue* queue);
    bool isInShownScene() const;
    void setRegistered(bool registered);

    std::unique_ptr<GeoMipMappingTerrain> terrain;
    bool patchVisibility = true;
    bool registeredForRendering = false;
    u32 frameCounter = 0;
};
