#pragma once

#include "base/util/Types.h"

#include <string>

class RenderState;
class TextureFont;

// A full-screen text page for developers. The current overlay of the process-wide list
// (StatsOverlayList.h) rebuilds its text every drawn frame and queues it in the font of
// the render state; a hidden overlay costs nothing. No overlay reports errors: missing data
// shows as 0.
class StatsOverlay {
public:
    virtual ~StatsOverlay() = default;
    virtual void updateText(RenderState* state) = 0;

    bool visible = false; // true while the overlay is the current one

protected:
    static constexpr f32 TextX = 0.03f;
    static constexpr f32 TextY = 0.94f;

    // Bold off and white; alignment and wrap width stay as their users left them.
    static void prepareFont(TextureFont& font);
    // bytes in MB (2^20 bytes) written with "%7.2f".
    static std::string formatMegabytes(u64 bytes);
};
