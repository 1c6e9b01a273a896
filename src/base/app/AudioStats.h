#pragma once

#include "base/render/StatsOverlay.h"

class IAudioDevice;

// The audio device's counters: sources, active sources, buffers, streamed buffers and
// buffer memory, each with its maximum.
class AudioStats : public StatsOverlay {
public:
    void updateText(RenderState* state) override;
    // The page for device (null: every figure 0).
    static std::string buildText(IAudioDevice* device);
};
