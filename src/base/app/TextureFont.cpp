/*
 * Draws and measures text with glyphs from a texture divided into a grid of equal cells. A text is
 * first decoded into one shared array of code points, which line breaking, glyph lookup and
 * measuring then index; advances are cached per cell for the last size used. Drawing only appends
 * six vertices per character to a queue in memory, and render sends the whole queue to the device
 * and empties it. Loading reads an XML description and a grey image, measures glyph widths from
 * the image's ink and then applies the description's overrides.
 */
#include "base/app/TextureFont.h"

#include "base/3d/CgProgram.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/IShaderObject.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/core/DomXMLFile.h"
#include "base/core/Log.h"
#include "base/image/ImageFile.h"
#include "base/io/FileText.h"
#include "base/io/PathUtil.h"
#include "base/io/Platform.h"
#include "base/render/ColorBytes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr f32 LineSpacing = 1.1f;
constexpr f32 FixedPointRange = 32767.0f;

// Maps 0 to 1 onto 0 to 32767, rounding to nearest through the added half: 0.25 gives 8191.75,
// then 8192.25, stored as 8192. The cap precedes the cast because larger values could leave the
// range of u16.
u16 toFixedTexCoord(f32 value) {
    const f32 fixed = std::min(value * FixedPointRange + 0.5f, FixedPointRange);
    return static_cast<u16>(std::max(fixed, 0.0f));
}

// Two 16-bit vertex fields as one word in vertex byte order.
u32 packPair(u32 low, u32 high) {
    return (low & 0xFFFF) | high << 16;
}

static_assert(std::endian::native == std::endian::little, "vertex words are built little-endian");

// Vertices a quad may write past its own six (see QuadWriter).
constexpr u32 QuadSpareVertices = 1;

// Writes the glyph quads of one line: for each, the six vertices top left, bottom left,
// bottom right twice, top right and top left again, each position, colour and texture
// coordinate. corners are the cell's four packed texture coordinates in the order top left,
// bottom left, bottom right, top right.
class QuadWriter {
public:
    QuadWriter(i16 top, i16 bottom, const u8 (&color)[4]);
    // left and right are in virtual pixels.
    void write(FontVertex* quad, f32 left, f32 right, const std::array<u32, 4>& corners) const;

private:
#if defined(__SSE2__)
    __m128i heights; // 16-bit lanes top, bottom, bottom, top
    __m128i colors;  // the colour word in every lane
#else
    u32 top;
    u32 bottom;
    u32 color;
#endif
};

#if defined(__SSE2__)

QuadWriter::QuadWriter(i16 top, i16 bottom, const u8 (&color)[4]) {
    heights = _mm_setr_epi16(top, bottom, bottom, top, 0, 0, 0, 0);
    u32 word;
    std::memcpy(&word, color, sizeof(word));
    colors = _mm_set1_epi32(static_cast<i32>(word));
}

// Both edges are converted as toFixedPosition does, lane by lane: the same single-precision
// product, the same exact quotient, and maxps and minps return their second operand for NaN,
// which clamps NaN to the low end. The vertices are assembled in registers and stored as
// six 16-byte blocks 12 bytes apart, each block's last 4 bytes overwritten by the next one;
// the last spills 4 bytes past the quad, hence QuadSpareVertices.
void QuadWriter::write(FontVertex* quad, f32 left, f32 right,
                       const std::array<u32, 4>& corners) const {
    // Four screen widths on either side of zero fill the 16-bit range. An edge at one full width
    // gives 32767 / 4 = 8191.75, plus 0.5 is 8192.25, truncated to 8192.
    constexpr f64 reciprocal = 1.0 / (4 * TextureFont::VirtualScreenWidth);
    const __m128 fixed = _mm_mul_ps(_mm_setr_ps(left, right, 0.0f, 0.0f), _mm_set1_ps(32767.0f));
    const __m128d quotient = _mm_mul_pd(_mm_cvtps_pd(fixed), _mm_set1_pd(reciprocal));
    __m128 rounded = _mm_add_ps(_mm_cvtpd_ps(quotient), _mm_set1_ps(0.5f));
    // The clamp has to precede the integer conversion: a value too large for an i32 would convert
    // to the lowest i32, which the saturating pack makes -32768, throwing a far right edge to the
    // far left.
    rounded = _mm_min_ps(_mm_max_ps(rounded, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
    const __m128i edges = _mm_packs_epi32(_mm_cvttps_epi32(rounded), _mm_setzero_si128());
    // 16-bit lanes left, left, right, right beside top, bottom, bottom, top: the positions of
    // the corners top left, bottom left, bottom right, top right.
    const __m128i positions =
        _mm_unpacklo_epi16(_mm_shufflelo_epi16(edges, _MM_SHUFFLE(1, 1, 0, 0)), heights);
    __m128i texCoords;
    static_assert(sizeof(corners) == sizeof(texCoords));
    std::memcpy(&texCoords, corners.data(), sizeof(texCoords));
    const __m128 withColorLow = _mm_castsi128_ps(_mm_unpacklo_epi32(positions, colors));
    const __m128 withColorHigh = _mm_castsi128_ps(_mm_unpackhi_epi32(positions, colors));
    const __m128 withTexLow = _mm_castsi128_ps(_mm_unpacklo_epi32(positions, texCoords));
    const __m128 withTexHigh = _mm_castsi128_ps(_mm_unpackhi_epi32(positions, texCoords));
    // Position, colour and texture coordinate of each corner (the fourth lane is spare).
    const __m128 topLeft = _mm_shuffle_ps(withColorLow, withTexLow, _MM_SHUFFLE(1, 1, 1, 0));
    const __m128 bottomLeft = _mm_shuffle_ps(withColorLow, withTexLow, _MM_SHUFFLE(3, 3, 3, 2));
    const __m128 bottomRight = _mm_shuffle_ps(withColorHigh, withTexHigh, _MM_SHUFFLE(1, 1, 1, 0));
    const __m128 topRight = _mm_shuffle_ps(withColorHigh, withTexHigh, _MM_SHUFFLE(3, 3, 3, 2));
    auto* const out = reinterpret_cast<float*>(quad);
    // One vertex is three floats, so steps of 12 bytes rule out aligned stores. They must run from
    // low to high addresses, or a block's spare lane would overwrite the position of the vertex
    // after it.
    _mm_storeu_ps(out, topLeft);
    _mm_storeu_ps(out + 3, bottomLeft);
    _mm_storeu_ps(out + 6, bottomRight);
    _mm_storeu_ps(out + 9, bottomRight);
    _mm_storeu_ps(out + 12, topRight);
    _mm_storeu_ps(out + 15, topLeft);
}

#else

QuadWriter::QuadWriter(i16 top, i16 bottom, const u8 (&color)[4])
    : top(static_cast<u16>(top)), bottom(static_cast<u16>(bottom)) {
    std::memcpy(&this->color, color, sizeof(this->color));
}

void QuadWriter::write(FontVertex* quad, f32 left, f32 right,
                       const std::array<u32, 4>& corners) const {
    const u32 leftEdge =
        static_cast<u16>(TextureFont::toFixedPosition<TextureFont::VirtualScreenWidth>(left));
    const u32 rightEdge =
        static_cast<u16>(TextureFont::toFixedPosition<TextureFont::VirtualScreenWidth>(right));
    const u32 positions[4] = {packPair(leftEdge, top), packPair(leftEdge, bottom),
                              packPair(rightEdge, bottom), packPair(rightEdge, top)};
    static constexpr u32 cornerOfVertex[6] = {0, 1, 2, 2, 3, 0};
    for (u32 k = 0; k < 6; ++k) {
        const u32 words[3] = {positions[cornerOfVertex[k]], color, corners[cornerOfVertex[k]]};
        std::memcpy(quad + k, words, sizeof(words));
    }
}

#endif

VertexDeclarationDesc fontVertexDeclaration() {
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementShort2;
    desc.elements[VertexSlotColor].type = VertexElementUByte4N;
    desc.elements[VertexSlotTexCoord0].type = VertexElementShort2;
    return desc;
}

} // namespace

// columns and rows must not be zero, as both are divisors here. cellWidth is computed from
// textureWidth and columns, which the class therefore has to declare before it. An advance of -1
// marks one not yet computed.
TextureFont::TextureFont(const TextureFontDesc& desc, IRenderDevice* renderDevice)
    : textureWidth(desc.textureWidth), textureHeight(desc.textureHeight), columns(desc.columns),
      rows(desc.rows), boldOffset(desc.boldOffset), monospaceWidth(desc.monospaceWidth),
      glyphWidths(desc.glyphWidths),
      advances(std::size_t{desc.columns} * desc.rows, Advance{-1.0f, 0.0f}),
      cellWidth(static_cast<f32>(textureWidth / columns)), glyphCells(desc.characterMap),
      device(renderDevice), vertices(InitialVertexCapacity) {
    TextureObjectDesc textureDesc;
    textureDesc.data = desc.texels;
    textureDesc.width = textureWidth;
    textureDesc.height = textureHeight;
    textureDesc.format = PF_A8;
    textureDesc.minFilter = TextureFilterLinear;
    textureDesc.mipFilter = TextureFilterLinear;
    textureDesc.magFilter = TextureFilterLinear;
    texture.reset(device->createTexture(textureDesc));
    declaration.reset(device->createVertexDeclaration(fontVertexDeclaration()));
    createShaders(desc.shaderFileName);
    // Brings the map to exactly CharacterCount entries, padding a short one with NoCell, because
    // getGlyph indexes it without a check.
    glyphCells.resize(CharacterCount, NoCell);
    const f32 cellS = 1.0f / static_cast<f32>(columns);
    const f32 cellT = 1.0f / static_cast<f32>(rows);
    cellCorners.resize(std::size_t{columns} * rows);
    // Fixes the texture corners of each cell once, so that drawing only looks them up. In a grid
    // of 16 by 16, cell 17 is column 1, row 1: s runs from 0.0625 to 0.125, stored as 2048 to
    // 4096.
    for (u32 cell = 0; cell < cellCorners.size(); ++cell) {
        const f32 s0 = static_cast<f32>(cell % columns) / static_cast<f32>(columns);
        const f32 t0 = static_cast<f32>(cell / columns) / static_cast<f32>(rows);
        const u32 u0 = toFixedTexCoord(s0), v0 = toFixedTexCoord(t0);
        const u32 u1 = toFixedTexCoord(s0 + cellS), v1 = toFixedTexCoord(t0 + cellT);
        cellCorners[cell] = {packPair(u0, v0), packPair(u0, v1), packPair(u1, v1),
                             packPair(u1, v0)};
    }
}

TextureFont::~TextureFont() = default;

void TextureFont::createShaders(const std::string& shaderFileName) {
    const std::string source = readFileText(shaderFileName);
    fragmentProgram = createCgProgram(*device, source, "main_fp", true);
    vertexProgram = createCgProgram(*device, source, "main_vp", false);
}

// The colour is copied into the vertices when a line is queued, so a change affects later text and
// not text already waiting for render.
void TextureFont::setTextColor(f32 red, f32 green, f32 blue, f32 alpha) {
    textColor[0] = toColorByte(red);
    textColor[1] = toColorByte(green);
    textColor[2] = toColorByte(blue);
    textColor[3] = toColorByte(alpha);
}

// Cell 0 counts as no glyph, since addMissingGlyph enters it for characters the font lacks; the
// answer for those stays false after they were drawn.
bool TextureFont::hasGlyph(u32 codePoint) const {
    return codePoint < glyphCells.size() && glyphCells[codePoint] != NoCell &&
           glyphCells[codePoint] != 0;
}

// Fills codePoints, puts a zero behind the text and returns the count without that zero; null
// reads as empty text. Bytes C3 A9 give 3 << 6 | 0x29 = 0xE9, and E2 82 AC give 0x2000 | 0x80 |
// 0x2C = 0x20AC.
u32 TextureFont::decodeUtf8(const char* text) {
    const auto* bytes = reinterpret_cast<const u8*>(text != nullptr ? text : "");
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
    // A code point takes at least one byte, so length + 1 entries hold the text and its zero. The
    // second operand of max matters for empty text, where twice the length leaves no room for the
    // zero.
    if (codePoints.size() < length + 1) codePoints.resize(std::max(2 * length, length + 1));
    u32* const out = codePoints.data();
    u32 count = 0;
    std::size_t i = 0;
    // Sequences cut off by the end of the text read the terminating zero and stop there.
    const auto next = [&]() -> u32 { return i < length ? bytes[i++] & 0x3Fu : 0u; };
    while (i < length) {
        // Runs of ASCII eight bytes at a time.
        u64 eight;
        while (i + 8 <= length &&
               (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080ull) == 0)) {
            for (std::size_t k = 0; k < 8; ++k)
                out[count + k] = bytes[i + k];
            count += 8;
            i += 8;
        }
        // The run above may have used up the text; going on would decode the terminating zero as a
        // character and move i past the end.
        if (i == length) break;
        const u32 lead = bytes[i++];
        u32 code;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            code = (lead & 0x1F) << 6;
            code |= next();
        } else {
            // Lead bytes not handled above are read as the start of three bytes, which keeps the
            // result at or below 0xF000 | 0xFC0 | 0x3F = 0xFFFF, the bound getGlyph relies on.
            code = (lead & 0x0F) << 12;
            code |= next() << 6;
            code |= next();
        }
        out[count++] = code;
    }
    out[count] = 0;
    return count;
}

u32 TextureFont::addMissingGlyph(u32 code) {
    if (code != 13) {
        Log& log = Log::getInstance();
        log.writeText("Warning: Character ").writeUInt(code);
        log.writeText(" not found in texture font (");
        // The zero that decodeUtf8 put behind the text ends this loop, so codePoints must still
        // hold the text being handled.
        for (u32 i = 0; codePoints[i] != 0; ++i) {
            if (codePoints[i] < 128) log.writeChar(static_cast<char>(codePoints[i]));
        }
        log.writeText(").\n");
    }
    if (code < glyphCells.size()) glyphCells[code] = 0; // reported once per run
    return 0;
}

// Cached advances hold for one size and spacing, so a change of either marks them all as unknown.
// Bold needs no such reset, because entries belong to cells and bold only picks other cells. Call
// this after decodeUtf8, which may move codePoints.
TextureFont::GlyphTables TextureFont::getGlyphTables(f32 virtualSize, bool monospace) {
    if (!(virtualSize == advancesSize) || monospace != advancesMonospace) {
        std::fill(advances.begin(), advances.end(), Advance{-1.0f, 0.0f});
        advancesSize = virtualSize;
        advancesMonospace = monospace;
    }
    return {codePoints.data(), glyphCells.data(),       glyphWidths.data(),
            advances.data(),   bold ? boldOffset : 0,   columns * rows - 1,
            monospaceWidth,    virtualSize / cellWidth, monospace};
}

// The bold form lies a fixed number of cells after the plain one: with 256 cells and an offset of
// 128, cell 33 becomes 161. The minimum keeps the result inside the grid, 200 + 128 giving 255.
inline u32 TextureFont::getGlyph(const GlyphTables& tables, u32 index) {
    const u32 code = tables.codes[index]; // decoded code points never exceed 0xFFFF
    u32 cell = tables.cells[code];
    if (cell == NoCell) [[unlikely]]
        cell = addMissingGlyph(code);
    return std::min(cell + tables.boldExtra, tables.lastCell);
}

// Computes a cell's advance on first use and keeps it in pixels and in screen widths. With cells
// of 32 texels, a size of 40 and a glyph width of 18, it is 1.25 * 18 - 0.01 = 22.49 pixels.
inline const TextureFont::Advance& TextureFont::getGlyphAdvance(const GlyphTables& tables,
                                                                u32 cell) {
    Advance& cached = tables.advances[cell];
    if (cached.pixels < 0.0f) [[unlikely]] {
        const u32 width = tables.monospace ? tables.monospaceWidth : tables.widths[cell];
        const f32 advance = tables.advanceScale * static_cast<f32>(width) - 0.01f;
        // A glyph width of 0 gives -0.01, which has to be stored as 0, or the entry would still
        // look unknown at the next lookup. NaN becomes 0 too.
        cached.pixels = advance > 0.0f ? advance : 0.0f;
        cached.screenWidths = divideExactly<VirtualScreenWidth>(cached.pixels);
    }
    return cached;
}

// Passes each line to emit as first index into codePoints, character count without the newline,
// and line number. Empty text gives no line, and a newline at the very end opens no further one.
// emit must leave codePoints alone, as the loop goes on reading it.
template <typename EmitLine>
void TextureFont::breakLines(u32 length, f32 size, bool monospace, EmitLine&& emit) {
    if (wrapWidth <= 0.0f) {
        // Without wrapping only newlines end lines, and no glyph needs measuring.
        const u32* const codes = codePoints.data();
        u32 lineIndex = 0;
        u32 lineStart = 0;
        // For ab, two newlines and c this emits (0, 2, 0), (3, 0, 1) and (4, 1, 2). Without a
        // newline find returns the end, and lineStart becomes length + 1, which ends the loop.
        while (lineStart < length) {
            const u32 end = static_cast<u32>(
                std::find(codes + lineStart, codes + length, NewlineCharacter) - codes);
            emit(lineStart, end - lineStart, lineIndex++);
            lineStart = end + 1;
        }
        return;
    }
    const GlyphTables tables = getGlyphTables(size * static_cast<f32>(virtualHeight), monospace);
    u32 lineStart = 0;
    u32 count = 0;
    u32 lineIndex = 0;
    f32 width = 0.0f;
    bool hasSpace = false;
    u32 spacePosition = 0;
    f32 widthToSpace = 0.0f;
    // carried and nextWidth describe the characters already read that belong to the next line. The
    // space is forgotten, since it now lies in a finished line.
    const auto endLine = [&](u32 characters, u32 nextStart, u32 carried, f32 nextWidth) {
        emit(lineStart, characters, lineIndex++);
        lineStart = nextStart;
        count = carried;
        width = nextWidth;
        hasSpace = false;
    };
    for (u32 i = 0; i < length; ++i) {
        const u32 code = codePoints[i];
        if (code == NewlineCharacter) {
            endLine(count, i + 1, 0, 0.0f);
            continue;
        }
        ++count;
        // The last character closes the line before any width test, so it stays on the current
        // line even where it passes the wrap width.
        if (i + 1 == length) {
            endLine(count, length, 0, 0.0f);
            break;
        }
        if (wrapWidth <= 0.0f) continue;
        width += getGlyphAdvance(tables, getGlyph(tables, i)).screenWidths;
        if (code == SpaceCharacter) {
            hasSpace = true;
            spacePosition = i;
            widthToSpace = width;
        }
        // A line breaks once its width reaches the limit. With glyphs 0.25 wide, a limit of 1 and
        // the text ab cdef, c brings the width to 1: carry is 1, the line gets 4 - 1 = 3
        // characters with its space, and the next starts at c with a width of 0.25.
        if (width < wrapWidth) continue;
        if (hasSpace) {
            const u32 carry = i - spacePosition;
            endLine(count - carry, spacePosition + 1, carry, std::max(width - widthToSpace, 0.0f));
        } else {
            // With no space to break at, the word is cut after the character that reached the
            // limit.
            endLine(count, i + 1, 0, 0.0f);
        }
    }
}

void TextureFont::renderText(const char* text, f32 x, f32 y, f32 size, bool monospace) {
    const u32 length = decodeUtf8(text);
    breakLines(length, size, monospace, [&](u32 first, u32 count, u32 lineIndex) {
        const f32 baseline = y - static_cast<f32>(lineIndex) * size * LineSpacing;
        renderLine(x, baseline, size, monospace, first, count);
    });
}

// Breaks lines by the proportional widths. Three lines at size 0.05 give 0.05 + 1.1 * 0.05 * 2 =
// 0.16; empty text sets lines to 0 but still has the height of one.
f32 TextureFont::getTextHeight(const char* text, f32 size, u32& lines) {
    const u32 length = decodeUtf8(text);
    lines = 0;
    breakLines(length, size, false, [&](u32, u32, u32) { ++lines; });
    const u32 extraLines = lines > 0 ? lines - 1 : 0;
    return size + LineSpacing * size * static_cast<f32>(extraLines);
}

// Follows the wrapping rules of breakLines in a loop of its own, because it needs the widths; a
// change to those rules has to be made in both. The result is in screen widths.
f32 TextureFont::getTextWidth(const char* text, f32 size) {
    const u32 length = decodeUtf8(text);
    const GlyphTables tables = getGlyphTables(size * static_cast<f32>(virtualHeight), false);
    f32 widest = 0.0f;
    f32 width = 0.0f;
    if (wrapWidth <= 0.0f) {
        // Without wrapping a line's width is the sum of its advances.
        for (u32 i = 0; i < length; ++i) {
            if (codePoints[i] == NewlineCharacter) {
                widest = std::max(widest, width);
                width = 0.0f;
            } else {
                width += getGlyphAdvance(tables, getGlyph(tables, i)).screenWidths;
            }
        }
        return std::max(widest, width);
    }
    bool hasSpace = false;
    f32 widthToSpace = 0.0f;
    for (u32 i = 0; i < length; ++i) {
        const u32 code = codePoints[i];
        if (code == NewlineCharacter) {
            widest = std::max(widest, width);
            width = 0.0f;
            hasSpace = false;
            continue;
        }
        width += getGlyphAdvance(tables, getGlyph(tables, i)).screenWidths;
        if (i + 1 == length) {
            widest = std::max(widest, width);
            break;
        }
        if (wrapWidth <= 0.0f) continue;
        if (code == SpaceCharacter) {
            hasSpace = true;
            widthToSpace = width;
        }
        if (width < wrapWidth) continue;
        widest = std::max(widest, width); // the full width, with the characters that move on
        width = hasSpace ? std::max(width - widthToSpace, 0.0f) : 0.0f;
        hasSpace = false;
    }
    return widest;
}

// Makes room for count quads and the spare vertex, summing in 64 bits so that the total cannot
// wrap. As numVertices is at most the vector's size, growing by 6 * count + 128 covers the need
// with some to spare.
void TextureFont::reserveVertices(u32 count) {
    const u64 needed = u64{numVertices} + 6 * u64{count} + QuadSpareVertices;
    if (needed <= vertices.size()) return;
    vertices.resize(vertices.size() + 6 * std::size_t{count} + 128);
}

// Turns fractions of the screen into virtual pixels. size is scaled by the screen height for both
// directions, so a cell is drawn as a square of side s, whatever its shape in the texture.
void TextureFont::renderLine(f32 x, f32 baseline, f32 size, bool monospace, u32 first, u32 count) {
    reserveVertices(count);
    const f32 px = x * static_cast<f32>(VirtualScreenWidth);
    const f32 py = baseline * static_cast<f32>(VirtualScreenHeight);
    const f32 s = size * static_cast<f32>(VirtualScreenHeight);
    const GlyphTables tables = getGlyphTables(s, monospace);
    f32 offset = 0.0f;
    // Centred and right-aligned lines need their full width before the first quad is placed: a
    // line of 200 pixels starts 100 or 200 to the left of x.
    if (alignment == TextAlignCenter || alignment == TextAlignRight) {
        f32 lineWidth = 0.0f;
        for (u32 i = first; i < first + count; ++i)
            lineWidth += getGlyphAdvance(tables, getGlyph(tables, i)).pixels;
        offset = alignment == TextAlignCenter ? -lineWidth / 2.0f : -lineWidth;
    }
    const QuadWriter writer(toFixedPosition<VirtualScreenHeight>(py + s),
                            toFixedPosition<VirtualScreenHeight>(py), textColor);
    const std::array<u32, 4>* const corners = cellCorners.data();
    // Taken after reserveVertices, which may have moved the vector's storage.
    FontVertex* quad = vertices.data() + numVertices;
    for (u32 i = first; i < first + count; ++i, quad += 6) {
        const u32 cell = getGlyph(tables, i);
        const f32 left = px + offset;
        writer.write(quad, left, left + s, corners[cell]);
        offset += getGlyphAdvance(tables, cell).pixels;
    }
    numVertices += 6 * count;
}

void TextureFont::render() {
    if (texture && declaration && numVertices > 0) drawQueue();
    // Text that cannot be drawn is dropped too: kept, it would pile up frame after frame.
    numVertices = 0;
}

void TextureFont::drawQueue() {
    // Two buffers in turn, so that the one the previous frame drew from is not overwritten.
    currentBuffer ^= 1;
    std::unique_ptr<IVertexBuffer>& buffer = vertexBuffers[currentBuffer];
    const u32 bytes = numVertices * static_cast<u32>(sizeof(FontVertex));
    // The old buffer is released before a larger one is made. A failure leaves a capacity of 0, so
    // the next turn of this buffer tries again.
    if (!buffer || vertexBufferCapacity[currentBuffer] < numVertices) {
        buffer.reset();
        VertexBufferDesc bufferDesc;
        bufferDesc.size = bytes;
        bufferDesc.usage = UsageDynamic | UsageWriteOnly;
        buffer.reset(device->createVertexBuffer(bufferDesc));
        vertexBufferCapacity[currentBuffer] = buffer ? numVertices : 0;
        if (!buffer) return;
    }
    // Everything to be drawn is rewritten, so the old content can be discarded. What the last quad
    // wrote into the spare vertex is not part of bytes and stays behind.
    void* const target = buffer->lock(0, bytes, LockDiscard);
    if (target == nullptr) return;
    std::memcpy(target, vertices.data(), bytes);
    buffer->unlock();

    device->setVertexProgram(vertexProgram.get());
    device->setFragmentProgram(fragmentProgram.get());
    // Depth testing, blending and the two programs stay as set here; only texture stage 0 and the
    // vertex declaration are undone at the end, so code that draws afterwards has to set the rest
    // itself.
    device->disableDepthTest();
    device->setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device->setVertexBuffer(buffer.get());
    device->setIndexBuffer(nullptr);
    device->setTexture(0, texture.get());
    device->setVertexDeclaration(declaration.get());
    device->drawIndexedPrimitive(numVertices, 0, PrimitiveTriangleList, 0, 0);
    device->setTexture(0, nullptr);
    device->unsetVertexDeclaration();
}

namespace {

// More ranges than characters cannot be meant; a stray count must not loop for minutes.
constexpr i64 MaxRanges = TextureFont::CharacterCount;

// Typed reads of the description's keys; a missing key reads as 0, false or "".
class FontDescriptionReader {
public:
    explicit FontDescriptionReader(DomXMLFile& file) : file(file) {}

    i64 integer(const char* path) const {
        const char* const text = file.getValue(path);
        return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    }
    f64 number(const char* path) const {
        const char* const text = file.getValue(path);
        return text != nullptr ? std::strtod(text, nullptr) : 0.0;
    }
    bool flag(const char* path) const {
        const char* const text = file.getValue(path);
        return text != nullptr && strcasecmp(text, "true") == 0;
    }
    const char* text(const char* path) const {
        const char* const value = file.getValue(path);
        return value != nullptr ? value : "";
    }
    std::string element(const char* format, i64 index) const {
        char path[128];
        std::snprintf(path, sizeof(path), format, static_cast<long long>(index));
        return path;
    }
    i64 attribute(const std::string& element, const char* name) const {
        return integer((element + "#" + name).c_str());
    }
    f64 numberAttribute(const std::string& element, const char* name) const {
        return number((element + "#" + name).c_str());
    }

private:
    DomXMLFile& file;
};

// A width in texels: fraction of the cell width times the cell width, truncated; false for
// a value no u32 can hold.
bool toTexelWidth(f64 fraction, u32 cellWidth, u32& out) {
    const f64 texels = std::trunc(static_cast<f32>(fraction) * static_cast<f32>(cellWidth));
    // Written so that NaN fails as well, and placed before the cast, which is undefined for values
    // outside u32. A fraction of 0.7 of 32 texels is 22.4, giving 22.
    if (!(texels >= 0.0 && texels < 4294967296.0)) return false;
    out = static_cast<u32>(texels);
    return true;
}

// Glyph width of every cell from the last column holding ink (a texel above 128).
void measureGlyphWidths(const ImageDesc& image, u32 cellWidth, u32 cellHeight,
                        TextureFontDesc& desc) {
    const u32 cells = desc.columns * desc.rows;
    desc.glyphWidths.assign(cells, 0);
    for (u32 cell = 0; cell < cells; ++cell) {
        const u32 x0 = cell % desc.columns * cellWidth;
        const u32 y0 = cell / desc.columns * cellHeight;
        u32 lastInk = 0;
        for (u32 y = y0; y < y0 + cellHeight; ++y) {
            const u8* const row = image.data + std::size_t{y} * image.width + x0;
            // Runs from the right edge down to the column after the best one so far, as only those
            // can raise the result. Column 0 is not looked at, so a cell with ink only there
            // counts as empty.
            for (u32 x = cellWidth; x-- > lastInk + 1;) {
                if (row[x] > 128) {
                    lastInk = x;
                    break;
                }
            }
        }
        // Ink last seen in column 20 gives a width of 18; an empty cell of 32 texels, such as that
        // of a space, gets 22.
        desc.glyphWidths[cell] = lastInk > 0 ? lastInk * 9 / 10 : cellWidth * 7 / 10;
    }
}

bool readCharacterMap(const FontDescriptionReader& reader, u32 cells, TextureFontDesc& desc) {
    desc.characterMap.assign(TextureFont::CharacterCount, TextureFont::NoCell);
    const i64 count = reader.integer("font.maps#count");
    if (count > MaxRanges) return false;
    for (i64 i = 0; i < count; ++i) {
        const std::string range = reader.element("font.maps.map(%lld)", i);
        const i64 from = reader.attribute(range, "from");
        const i64 to = reader.attribute(range, "to");
        const i64 length = reader.attribute(range, "len");
        // Every entry must name a cell of the image and a character of the map.
        if (length < 0 || from < 0 || to < 0 || from + length > cells ||
            to + length > TextureFont::CharacterCount)
            return false;
        // from is the first cell and to the first character: from 0, to 32, len 96 sends
        // characters 32 to 127 to cells 0 to 95. Where ranges overlap, the later one wins.
        for (i64 k = 0; k < length; ++k)
            desc.characterMap[static_cast<std::size_t>(to + k)] = static_cast<u16>(from + k);
    }
    return true;
}

// Must run after the widths are measured and the map is read: it replaces the former and finds its
// cells through the latter. Here from is a character, not a cell as in the map's ranges.
bool readWidthOverrides(const FontDescriptionReader& reader, u32 cellWidth, TextureFontDesc& desc) {
    const i64 count = reader.integer("font.forceGlyphWidths#count");
    if (count > MaxRanges) return false;
    for (i64 i = 0; i < count; ++i) {
        const std::string range = reader.element("font.forceGlyphWidths.forceGlyphWidth(%lld)", i);
        const i64 from = reader.attribute(range, "from");
        const i64 length = reader.attribute(range, "len");
        u32 width = 0;
        if (length < 0 || from < 0 || from + length > TextureFont::CharacterCount ||
            !toTexelWidth(reader.numberAttribute(range, "width"), cellWidth, width))
            return false;
        for (i64 k = 0; k < length; ++k) {
            const u16 cell = desc.characterMap[static_cast<std::size_t>(from + k)];
            if (cell == TextureFont::NoCell) continue;
            desc.glyphWidths[cell] = width;
            // Bold forms past the last cell have no width of their own to override.
            if (desc.boldOffset > 0 && cell + desc.boldOffset < desc.glyphWidths.size())
                desc.glyphWidths[cell + desc.boldOffset] = width;
        }
    }
    return true;
}

// measureGlyphWidths reads one byte per texel and image.width bytes per row, so other layouts have
// to be turned away first.
bool isL8Image(const ImageDesc& image) {
    return image.valid && image.layout == ImageLayoutGrey && image.channels == 1 &&
           image.bytesPerChannel == 1 && image.textureType == ImageTexturePlain &&
           image.data != nullptr;
}

// Fills desc from the description and its image; false for anything that cannot make a
// font.
bool describeFont(DomXMLFile& file, const ImageDesc& image, TextureFontDesc& desc) {
    const FontDescriptionReader reader(file);
    const i64 charWidth = reader.integer("font.charWidth");
    const i64 charHeight = reader.integer("font.charHeight");
    // Cells wider or taller than the image would leave no column or row to divide by.
    if (charWidth <= 0 || charHeight <= 0 || charWidth > image.width || charHeight > image.height)
        return false;
    desc.textureWidth = image.width;
    desc.textureHeight = image.height;
    // The count is rounded down and the cell size then taken from it, so cells can be wider than
    // charWidth: 256 texels at a charWidth of 30 make 8 columns of 32.
    desc.columns = image.width / static_cast<u32>(charWidth);
    desc.rows = image.height / static_cast<u32>(charHeight);
    const u32 cellWidth = image.width / desc.columns;
    const u32 cellHeight = image.height / desc.rows;
    const u64 cells = u64{desc.columns} * desc.rows;
    if (cells > 0xFFFFFFFFu) return false;
    // Bold glyphs fill the second half of the grid, so 256 cells give an offset of 128.
    desc.boldOffset = reader.flag("font.hasBold") ? static_cast<u32>(cells / 2) : 0;
    if (!toTexelWidth(reader.number("font.monoSpaceGlyphWidth"), cellWidth, desc.monospaceWidth))
        return false;
    measureGlyphWidths(image, cellWidth, cellHeight, desc);
    // Borrowed, not copied: the image must stay allocated until the font has been constructed.
    desc.texels = image.data;
    return readCharacterMap(reader, static_cast<u32>(cells), desc) &&
           readWidthOverrides(reader, cellWidth, desc);
}

} // namespace

std::unique_ptr<TextureFont> loadTextureFont(const std::string& fileName, IRenderDevice* device) {
    std::unique_ptr<TextureFont> font;
    DomXMLFile file("font", fileName.c_str(), false, false);
    if (file.isLoaded()) {
        std::string folder;
        getDirectoryPart(fileName, folder);
        const std::string imagePath = folder + FontDescriptionReader(file).text("font.texture");
        ImageDesc image = loadImage(imagePath.c_str(), 0, 0);
        TextureFontDesc desc;
        if (isL8Image(image) && describeFont(file, image, desc)) {
            std::string basePath;
            getApplicationBasePath(basePath);
            desc.shaderFileName = basePath + "shared/shader/font.cg";
            font = std::make_unique<TextureFont>(desc, device);
        }
        // Freed on success and failure alike, and only after the constructor has used desc.texels,
        // which points into it. free accepts null.
        std::free(image.data);
    }
    if (!font) {
        Log::getInstance()
            .writeText("Error: Texture font loading failed. File ")
            .writeText(fileName.c_str())
            .writeText("\n");
    }
    return font;
}
