/*
 * Draws one black quad around the glyphs queued so far, so it must run before the font's render,
 * which empties the queue and its bounds.
 */
#include "base/render/TextBacking.h"

#include "base/render/TextureFont.h"

void TextBacking::draw(IRenderDevice& device, const TextureFont& font, f32 opacity) {
    f32 left = 0.0f;
    f32 bottom = 0.0f;
    f32 right = 0.0f;
    f32 top = 0.0f;
    if (opacity <= 0.0f || !font.getQueuedBounds(left, bottom, right, top)) return;
    quad.create(device);
    const f32 color[4] = {0.0f, 0.0f, 0.0f, Alpha * opacity};
    quad.draw(device, left - Margin, bottom - Margin, right - left + 2.0f * Margin,
              top - bottom + 2.0f * Margin, color);
}
