#pragma once

#include "base/render/StatsOverlay.h"

#include <iosfwd>

// The render statistics page: the counters of the last rendered frame, device memory,
// script memory and the numbers of resources and entities by kind.
class RenderStats : public StatsOverlay {
public:
    void updateText(RenderState* state) override;
    // The text of one frame; updateText queues it. Advances the script memory maximum.
    std::string buildText(const RenderState& state);

    u32 maxScriptMemoryKB = 0; // the largest script memory seen; never decreases

private:
    void appendScriptMemory(std::ostringstream& text);
};
