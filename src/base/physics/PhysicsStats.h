#pragma once

#include "base/app/StatsOverlay.h"

#include <string>

// The physics statistics overlay: scene statistics, profiler zones and allocation
// counters, refreshed by the context once per frame while it is shown. Hidden at start.
class PhysicsStats : public StatsOverlay {
public:
    // Asks for new text; the text itself comes with the physics diagnostics.
    void updateText(RenderState* context) override;

    bool refreshRequested = false; // drawn since the last refresh
    bool hasText = false;          // the texts were filled at least once
    std::string statsText;
    std::string profilerNames;
    std::string profilerTable;
};
