#pragma once

class RenderState;

// A block of statistics text drawn over the frame while it is shown.
class StatsOverlay {
public:
    virtual ~StatsOverlay() = default;
    // Draws the overlay's text; called every frame while it is shown.
    virtual void updateText(RenderState* context) = 0;

    bool enabled = false;
};
