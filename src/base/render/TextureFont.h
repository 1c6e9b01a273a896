#pragma once

#include "base/util/Types.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

class IRenderDevice;
class IShaderObject;
class ITextureObject;
class IVertexBuffer;
class IVertexDeclaration;

// Horizontal alignment of a text line relative to its x (the values of the script table
// RenderText).
enum TextAlignment : u32 {
    TextAlignLeft = 0,
    TextAlignCenter = 1,
    TextAlignRight = 2,
};

// One queued glyph corner. Positions are fixed point with 4 screen widths (or heights) =
// 32767; texture coordinates map 0..1 to 0..32767. "shared/shader/font.cg" maps them back.
struct FontVertex {
    i16 x;
    i16 y;
    u8 color[4]; // red, green, blue, alpha
    u16 u;
    u16 v;
};
static_assert(sizeof(FontVertex) == 12, "the font's vertex declaration describes 12 bytes");

// What loadTextureFont hands the font; the font copies what it keeps.
struct TextureFontDesc {
    u32 textureWidth = 0;
    u32 textureHeight = 0;
    u32 columns = 0;
    u32 rows = 0;
    u32 boldOffset = 0;            // cell distance from a glyph to its bold form, 0 without bold
    u32 monospaceWidth = 0;        // texels
    std::vector<u32> glyphWidths;  // texels, one per cell
    const u8* texels = nullptr;    // textureWidth x textureHeight coverage bytes, top row first
    std::vector<u16> characterMap; // 65536 entries, character code to cell; 0xFFFF = none
    std::string shaderFileName;    // the Cg source, opened through the file system
};

// The engine's one text renderer: a bitmap font of square cells in one 8-bit image. Drawing
// only queues glyph quads; render draws the whole queue once per frame. Coordinates are
// screen-normalised (x 0 left to 1 right, y 0 bottom to 1 top), sizes fractions of the
// screen height; metrics are computed in a virtual screen of 640 x 480. Main thread only.
class TextureFont {
public:
    static constexpr u32 VirtualScreenWidth = 640;
    static constexpr u32 VirtualScreenHeight = 480;
    static constexpr u32 InitialVertexCapacity = 4096;
    static constexpr u32 CharacterCount = 65536;
    static constexpr u16 NoCell = 0xFFFF;

    // Creates the texture, the vertex declaration and the two programs through device,
    // which must outlive the font. Creation failures are not reported: render then draws
    // nothing.
    TextureFont(const TextureFontDesc& desc, IRenderDevice* device);
    ~TextureFont();
    TextureFont(const TextureFont&) = delete;
    TextureFont& operator=(const TextureFont&) = delete;

    // Queues the glyphs of a UTF-8 text; the first baseline is at y, each further line
    // 1.1 x size lower.
    void renderText(const char* text, f32 x, f32 y, f32 size, bool monospace);
    // Each value times 255, truncated; the low 8 bits are kept.
    void setTextColor(f32 red, f32 green, f32 blue, f32 alpha);
    // The widest line in screen-width units.
    f32 getTextWidth(const char* text, f32 size);
    // size + 1.1 x size x (lines - 1), or size without lines.
    f32 getTextHeight(const char* text, f32 size, u32& lines);
    // Whether the font has a glyph other than the placeholder cell 0 for the character.
    bool hasGlyph(u32 codePoint) const;
    // Draws and empties the queue.
    void render();

    // Virtual pixels along a screen of Screen virtual pixels to the vertices' fixed point:
    // value x 32767 / (4 x Screen), plus 0.5, truncated toward zero; beyond the four screens
    // clamped to the i16 range, NaN to its low end.
    template <u32 Screen>
    static i16 toFixedPosition(f32 virtualPixels);
    // value / Divisor in single precision, rounded exactly as the division, for the spans the
    // font divides by (2^k x 5 and 2^k x 15); see the definition for why.
    template <u32 Divisor>
    static f32 divideExactly(f32 value);

    // The rectangle that the queued glyphs' quads cover, in screen fractions; false when
    // nothing is queued.
    bool getQueuedBounds(f32& left, f32& bottom, f32& right, f32& top) const;

    const FontVertex* getQueuedVertices() const { return vertices.data(); }
    u32 getNumQueuedVertices() const { return numVertices; }

    // Global state of the one font, set directly by its users.
    bool bold = false;
    u32 alignment = TextAlignLeft;
    f32 wrapWidth = 0.0f; // screen-width units; 0 = no wrapping

private:
    // Calls emit(first, count, lineIndex) for every line of the decoded text.
    template <typename EmitLine>
    void breakLines(u32 length, f32 size, bool monospace, EmitLine&& emit);
    u32 decodeUtf8(const char* text);
    // One call's view of the glyph tables, read into locals once: the vertex bytes written
    // while queueing may alias any member, which would make every glyph read them again.
    // A cell's advance at one size, in virtual pixels and in screen widths; pixels < 0 until
    // computed.
    struct Advance {
        f32 pixels;
        f32 screenWidths;
    };
    struct GlyphTables {
        const u32* codes;
        const u16* cells;
        const u32* widths;
        Advance* advances;
        u32 boldExtra;
        u32 lastCell;
        u32 monospaceWidth;
        f32 advanceScale; // virtual pixels per texel of glyph width
        bool monospace;
    };
    // getTextWidth without the remembered widths.
    f32 measureTextWidth(const char* text, f32 size);
    // Also makes one of the advance caches serve virtualSize and monospace.
    GlyphTables getGlyphTables(f32 virtualSize, bool monospace);
    // The cell drawn for the decoded character at index.
    u32 getGlyph(const GlyphTables& tables, u32 index);
    // The cell of a character the font lacks (0), reported once.
    u32 addMissingGlyph(u32 code);
    // The cell's advance, computed on its first use at the tables' size.
    static const Advance& getGlyphAdvance(const GlyphTables& tables, u32 cell);
    void renderLine(f32 x, f32 baseline, f32 size, bool monospace, u32 first, u32 count);
    void reserveVertices(u32 count);
    void createShaders(const std::string& shaderFileName);
    void drawQueue();

    const u32 virtualHeight = VirtualScreenHeight;
    u32 textureWidth;
    u32 textureHeight;
    u32 columns;
    u32 rows;
    u32 boldOffset;
    u32 monospaceWidth;
    std::vector<u32> glyphWidths;
    // Advances of every cell at the sizes and modes of the latest calls, one table per slot:
    // a frame draws many glyphs at few sizes.
    static constexpr u32 AdvanceSlots = 8;
    struct AdvanceSlot {
        f32 size = -1.0f;
        bool monospace = false;
    };
    std::vector<Advance> advances; // AdvanceSlots tables of columns x rows
    std::array<AdvanceSlot, AdvanceSlots> advanceSlots;
    u32 nextAdvanceSlot = 0; // the slot taken next for a new size or mode
    // The widths of the latest texts measured, with what they were measured with (sizes
    // compared bit by bit): interfaces measure the same texts frame after frame. Widths do
    // not depend on which characters were already reported missing.
    static constexpr u32 MeasuredTexts = 8;
    struct MeasuredText {
        std::string text;
        f32 size = 0.0f;
        f32 wrapWidth = 0.0f;
        bool bold = false;
        bool used = false;
        f32 width = 0.0f;
    };
    std::array<MeasuredText, MeasuredTexts> measuredTexts;
    u32 nextMeasuredText = 0;
    u8 textColor[4] = {255, 255, 255, 255};
    f32 cellWidth;               // texels
    std::vector<u32> codePoints; // reused by every call that decodes a text
    std::vector<u32> lineCells;  // reused by every line drawn: its glyphs' cells
    std::vector<f32> lineLefts;  // and their left edges
    // Character code to cell, NoCell for characters not seen yet; a missing character is
    // entered with cell 0 when first drawn. Decoded code points never exceed 0xFFFF.
    std::vector<u16> glyphCells;
    // Fixed-point texture coordinates of every cell's corners (top left, bottom left, bottom
    // right, top right), each u and v packed as the vertices carry them.
    std::vector<std::array<u32, 4>> cellCorners;
    static constexpr u32 NewlineCharacter = 10;
    static constexpr u32 SpaceCharacter = 32;

    IRenderDevice* device;
    std::unique_ptr<ITextureObject> texture;
    std::unique_ptr<IVertexDeclaration> declaration;
    std::unique_ptr<IVertexBuffer> vertexBuffers[2];
    u32 vertexBufferCapacity[2] = {0, 0};
    u32 currentBuffer = 0;
    std::unique_ptr<IShaderObject> fragmentProgram;
    std::unique_ptr<IShaderObject> vertexProgram;

    std::vector<FontVertex> vertices; // size = capacity in vertices
    u32 numVertices = 0;
};

// Loads the font described by fileName (an XML property file read through the file system)
// for device. On failure, including a description that would not fit its image, logs
// "Error: Texture font loading failed. File <fileName>\n" and returns null; the caller ends
// the program.
std::unique_ptr<TextureFont> loadTextureFont(const std::string& fileName, IRenderDevice* device);

// For a float a = m x 2^e and Divisor = 2^k x q with q = 5 or 15, a / Divisor is (m / q) x
// 2^(e - k): either q divides m and the quotient is itself a float, or m / q is no binary
// fraction and lies at least 2^-25 / q (relative) from every point where rounding to float
// changes. The double product carries a relative error below 2^-51, so rounding it to float
// gives the correctly rounded quotient, while a multiply is several times cheaper than a
// divide. Only divisors of that form may be used.
template <u32 Divisor>
inline f32 TextureFont::divideExactly(f32 value) {
    constexpr u32 odd = Divisor >> __builtin_ctz(Divisor);
    static_assert(odd == 5 || odd == 15, "the rounding argument holds for 2^k x 5 or 2^k x 15");
    return static_cast<f32>(static_cast<f64>(value) * (1.0 / Divisor));
}

template <u32 Screen>
inline i16 TextureFont::toFixedPosition(f32 virtualPixels) {
    const f32 fixed = divideExactly<4 * Screen>(virtualPixels * 32767.0f);
    const f32 rounded = fixed + 0.5f;
    // The comparisons keep NaN at the low end and compile to min and max instructions; the
    // conversion then truncates toward zero.
    const f32 low = rounded > -32768.0f ? rounded : -32768.0f;
    const f32 clamped = low < 32767.0f ? low : 32767.0f;
    return static_cast<i16>(static_cast<i32>(clamped));
}
