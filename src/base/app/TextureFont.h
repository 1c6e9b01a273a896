#pragma once

#include "base/util/Types.h"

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
    struct GlyphTables {
        const u32* codes;
        const u16* cells;
        const u32* widths;
        u32 boldExtra;
        u32 lastCell;
        u32 monospaceWidth;
        f32 advanceScale; // virtual pixels per texel of glyph width
        bool monospace;
    };
    GlyphTables getGlyphTables(f32 virtualSize, bool monospace) const;
    // The cell drawn for the decoded character at index.
    u32 getGlyph(const GlyphTables& tables, u32 index);
    // The cell of a character the font lacks (0), reported once.
    u32 addMissingGlyph(u32 code);
    // In virtual pixels.
    static f32 getGlyphAdvance(const GlyphTables& tables, u32 cell);
    void renderLine(f32 x, f32 baseline, f32 size, bool monospace, u32 first, u32 count);
    void reserveVertices(u32 count);
    void createShaders(const std::string& shaderFileName);
    void drawQueue();

    const u32 virtualWidth = VirtualScreenWidth;
    const u32 virtualHeight = VirtualScreenHeight;
    u32 textureWidth;
    u32 textureHeight;
    u32 columns;
    u32 rows;
    u32 boldOffset;
    u32 monospaceWidth;
    std::vector<u32> glyphWidths;
    u8 textColor[4] = {255, 255, 255, 255};
    f32 cellWidth;               // texels
    std::vector<u32> codePoints; // reused by every call that decodes a text
    // Character code to cell, NoCell for characters not seen yet; a missing character is
    // entered with cell 0 when first drawn. Decoded code points never exceed 0xFFFF.
    std::vector<u16> glyphCells;
    // Fixed-point texture coordinates of every cell, as the vertices carry them.
    struct CellCoords {
        u16 u0, v0, u1, v1;
    };
    std::vector<CellCoords> cellCoords;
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
