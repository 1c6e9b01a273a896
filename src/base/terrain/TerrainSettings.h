#pragma once

#include "base/core/CurrentSettings.h"
#include "base/util/Types.h"

// The switches and quality values that terrain, foliage and particles read through
// current(). The engine manager derives from it and registers itself.
class TerrainSettings : public CurrentSettings<TerrainSettings> {
public:
    f32 foliageViewDistanceCoeff = 1.0f;
    bool foliageGrowingEnabled = true;
    bool particleSimulationEnabled = true;
    // The game's settings switched per-pixel terrain lighting off.
    bool terrainPerPixelLightingDisabled = false;
};
