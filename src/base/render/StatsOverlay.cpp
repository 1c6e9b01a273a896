/*
 * Gives overlays a white, non-bold font and megabyte figures padded to at least seven characters:
 * 1572864 bytes become 1.50 after three blanks.
 */
#include "base/render/StatsOverlay.h"

#include "base/render/TextureFont.h"

#include <cstdio>

void StatsOverlay::prepareFont(TextureFont& font) {
    font.bold = false;
    font.setTextColor(1.0f, 1.0f, 1.0f, 1.0f);
}

std::string StatsOverlay::formatMegabytes(u64 bytes) {
    char text[32];
    std::snprintf(text, sizeof(text), "%7.2f", static_cast<f64>(bytes) / 1048576.0);
    return text;
}
