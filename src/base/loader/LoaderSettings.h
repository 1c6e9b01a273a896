#pragma once

#include "base/core/CurrentSettings.h"

#include <string>

// What the scene loader reads of the engine through current(). The engine manager derives
// from it and registers itself; until then the defaults hold.
class LoaderSettings : public CurrentSettings<LoaderSettings> {
public:
    // Searched first for the density maps of the terrain being loaded; empty: none.
    std::string terrainLoadDirectory;
};
