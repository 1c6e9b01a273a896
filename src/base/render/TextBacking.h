#pragma once

#include "base/render/ScreenQuad.h"
#include "base/util/Types.h"

class IRenderDevice;
class TextureFont;

// A dark see-through rectangle under the text queued in the font, a little larger than the
// glyphs, so that the developer overlays' text reads over whatever the game drew before it
// (the font's earlier queue is drawn first, so the game's own texts lie under the backing).
// Main thread only.
class TextBacking {
public:
    static constexpr f32 Alpha = 0.85f;
    static constexpr f32 Margin = 0.006f; // screen fractions around the glyphs

    // Draws the backing of the font's queue as it stands, its alpha scaled by opacity (a
    // fading text fades its backing); nothing when the queue is empty.
    void draw(IRenderDevice& device, const TextureFont& font, f32 opacity);
    // Deletes the device objects before their device goes.
    void release() { quad.release(); }

private:
    ScreenQuad quad;
};
