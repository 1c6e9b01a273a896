#pragma once

#include "base/render/StatsOverlay.h"

// The frame profiler's report: the label column proportional, the value column monospace
// beside it, line for line. Switches the profiler's report on when first drawn.
class ProfilerStats : public StatsOverlay {
public:
    void updateText(RenderState* state) override;
};
