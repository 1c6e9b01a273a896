#pragma once

#include <string>

// What the scene loader takes from the running engine. The engine holds these settings
// and registers them when it is made; until then the defaults hold.
struct LoaderSettings {
    // Searched first for the density maps of the terrain being loaded; empty: none.
    std::string terrainLoadDirectory;

    static const LoaderSettings& engine();
    // Null puts the defaults back.
    static void setEngine(const LoaderSettings* settings);
};
