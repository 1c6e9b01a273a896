#pragma once

#include "base/render/TextureFont.h"

#include <array>
#include <bit>

// What one line's glyph quads are built from: per glyph its cell and its left edge in virtual
// pixels, the quad width, the line's fixed-point top and bottom, the text colour and the
// cells' packed texture corners (top left, bottom left, bottom right, top right).
struct FontQuadInput {
    const u32* cells;
    const f32* lefts;
    f32 size;
    i16 top;
    i16 bottom;
    const u8* color; // red, green, blue, alpha
    const std::array<u32, 4>* corners;
};

// Two 16-bit vertex fields as one word in vertex byte order (little-endian).
static_assert(std::endian::native == std::endian::little, "vertex words are built little-endian");
inline u32 packVertexPair(u32 low, u32 high) {
    return (low & 0xFFFF) | high << 16;
}

// Vertices a quad written by writeFontQuads may write past its own six.
constexpr u32 FontQuadSpareVertices = 1;

// The quads of glyphs first to count - 1, one glyph at a time: for each the six vertices top
// left, bottom left, bottom right twice, top right and top left again, out holding glyph 0's.
// Edges are converted to fixed point as TextureFont::toFixedPosition does.
void writeFontQuads(const FontQuadInput& input, u32 first, u32 count, FontVertex* out);
// The same bytes four glyphs at a time, writing nothing past the quads; returns how many
// glyphs were written (a multiple of four, the rest is left to writeFontQuads). Only where
// the processor runs AVX2.
u32 writeFontQuadsAvx2(const FontQuadInput& input, u32 count, FontVertex* out);
