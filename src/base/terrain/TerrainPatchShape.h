#pragma once

#include "base/core/Streamable.h"
#include "base/scene/BkShape.h"
#include "base/terrain/GeoMipMappingTerrainPatch.h"

// The shape node that draws one terrain patch, with a terrain material of its own that it
// rebuilds whenever the patch's layer choice changes.
class TerrainPatchShape : public BkShape,
                          public Streamable,
                          public GeoMipMappingTerrainPatch::WeightMapsDirtyListener {
public:
    TerrainPatchShape(const char* name, StreamQueue* queue, GeoMipMappingTerrainPatch* patch);
    ~TerrainPatchShape() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void onWeightMapsDirty() override;
    GeoMipMappingTerrainPatch* getPatch() const { return patch; }

private:
    void createMaterial();

    GeoMipMappingTerrainPatch* patch;
    bool listening = false;
};
