/*
 * Queues text as textured glyph quads, draws the whole queue in one call, and builds such fonts
 * from an XML description and a glyph image. Text is decoded into the shared codePoints buffer,
 * cut into lines by breakLines and appended by renderLine as six vertices per glyph; render then
 * sends the queue to the device and empties it. Measuring decodes into the same buffer, so
 * codePoints holds one text at a time and must not be refilled while lines are being emitted.
 * Glyph advances are cached per size and spacing, text widths per text and font state.
 */
#include "base/render/TextureFont.h"

#include "base/render/FontQuads.h"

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
#include "base/util/CpuFeatures.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

namespace {

// Distance between two baselines, in multiples of the text size.
constexpr f32 LineSpacing = 1.1f;
// The largest value a signed 16-bit vertex component holds.
constexpr f32 FixedPointRange = 32767.0f;

u16 toFixedTexCoord(f32 value) {
    // Adding a half before the truncating cast rounds to the nearest step: 0.5 becomes 16384. For
    // 1.0 the sum is 32767.5, which the limit brings back to 32767 so that it still fits a signed
    // short.
    const f32 fixed = std::min(value * FixedPointRange + 0.5f, FixedPointRange);
    return static_cast<u16>(std::max(fixed, 0.0f));
}

VertexDeclarationDesc fontVertexDeclaration() {
    // These element types must match the members of FontVertex, because drawQueue copies the
    // queued vertices into the buffer byte for byte.
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementShort2;
    desc.elements[VertexSlotColor].type = VertexElementUByte4N;
    desc.elements[VertexSlotTexCoord0].type = VertexElementShort2;
    return desc;
}

} // namespace

// The description needs at least one column and one row, as both are divisors here. cellWidth
// reads the members textureWidth and columns, so it must be declared after them in the class.
// Advances start at -1, the mark for a glyph not measured yet.
TextureFont::TextureFont(const TextureFontDesc& desc, IRenderDevice* renderDevice)
    : textureWidth(desc.textureWidth), textureHeight(desc.textureHeight), columns(desc.columns),
      rows(desc.rows), boldOffset(desc.boldOffset), monospaceWidth(desc.monospaceWidth),
      glyphWidths(desc.glyphWidths),
      advances(std::size_t{AdvanceSlots} * desc.columns * desc.rows, Advance{-1.0f, 0.0f}),
      cellWidth(static_cast<f32>(textureWidth / columns)), glyphCells(desc.characterMap),
      device(renderDevice), vertices(InitialVertexCapacity) {
    TextureObjectDesc textureDesc;
    // loadTextureFont frees these texels once the constructor returns, so no member may keep the
    // pointer.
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
    // A shorter character map is filled up with NoCell, so that the characters it leaves out count
    // as missing.
    glyphCells.resize(CharacterCount, NoCell);
    const f32 cellS = 1.0f / static_cast<f32>(columns);
    const f32 cellT = 1.0f / static_cast<f32>(rows);
    cellCorners.resize(std::size_t{columns} * rows);
    // Each cell's four packed corners are worked out once, so that queuing a glyph only looks them
    // up. Cells count row by row: with 16 columns and 16 rows, cell 17 lies in column 1 and row 1,
    // and its s0 of 0.0625 becomes 2048.
    for (u32 cell = 0; cell < cellCorners.size(); ++cell) {
        const f32 s0 = static_cast<f32>(cell % columns) / static_cast<f32>(columns);
        const f32 t0 = static_cast<f32>(cell / columns) / static_cast<f32>(rows);
        const u32 u0 = toFixedTexCoord(s0), v0 = toFixedTexCoord(t0);
        const u32 u1 = toFixedTexCoord(s0 + cellS), v1 = toFixedTexCoord(t0 + cellT);
        cellCorners[cell] = {packVertexPair(u0, v0), packVertexPair(u0, v1), packVertexPair(u1, v1),
                             packVertexPair(u1, v0)};
    }
}

TextureFont::~TextureFont() = default;

void TextureFont::createShaders(const std::string& shaderFileName) {
    // Both programs come from the same source text and differ in their entry point.
    const std::string source = readFileText(shaderFileName);
    fragmentProgram = createCgProgram(*device, source, "main_fp", true);
    vertexProgram = createCgProgram(*device, source, "main_vp", false);
}

void TextureFont::setTextColor(f32 red, f32 green, f32 blue, f32 alpha) {
    // The color is handed to the quad writers when a line is queued, so a change affects text
    // rendered afterwards and not what already waits in the queue.
    textColor[0] = toColorByte(red);
    textColor[1] = toColorByte(green);
    textColor[2] = toColorByte(blue);
    textColor[3] = toColorByte(alpha);
}

bool TextureFont::hasGlyph(u32 codePoint) const {
    // Cell 0 stands for a missing glyph: addMissingGlyph enters it for characters it has reported,
    // and they must still answer false here.
    return codePoint < glyphCells.size() && glyphCells[codePoint] != NoCell &&
           glyphCells[codePoint] != 0;
}

u32 TextureFont::decodeUtf8(const char* text) {
    const auto* bytes = reinterpret_cast<const u8*>(text != nullptr ? text : "");
    const std::size_t length = std::strlen(reinterpret_cast<const char*>(bytes));
    // A character takes at least one byte, so the byte length plus the closing zero is always
    // enough room. Doubling the length spares some reallocations when texts grow.
    if (codePoints.size() < length + 1) codePoints.resize(std::max(2 * length, length + 1));
    u32* const out = codePoints.data();
    u32 count = 0;
    std::size_t i = 0;
    // Sequences cut off by the end of the text read the terminating zero and stop there.
    const auto next = [&]() -> u32 { return i < length ? bytes[i++] & 0x3Fu : 0u; };
    while (i < length) {
        // Runs of ASCII eight bytes at a time.
        u64 eight;
        // The mask tests the top bit of eight bytes at once; if all are clear, each byte is a
        // character by itself. memcpy reads the eight bytes without needing an aligned address.
        while (i + 8 <= length &&
               (std::memcpy(&eight, bytes + i, 8), (eight & 0x8080808080808080ull) == 0)) {
            for (std::size_t k = 0; k < 8; ++k)
                out[count + k] = bytes[i + k];
            count += 8;
            i += 8;
        }
        if (i == length) break;
        const u32 lead = bytes[i++];
        u32 code;
        if (lead < 0x80) {
            code = lead;
        } else if (lead >= 0xC0 && lead <= 0xDF) {
            // Two bytes carry 5 and 6 bits: C3 A9 gives 0xC0 | 0x29 = 0xE9.
            code = (lead & 0x1F) << 6;
            code |= next();
        } else {
            // Every other lead byte is read as a three-byte sequence of 4, 6 and 6 bits, which
            // keeps the result within 0xFFFF. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
            code = (lead & 0x0F) << 12;
            code |= next() << 6;
            code |= next();
        }
        out[count++] = code;
    }
    // addMissingGlyph walks the buffer up to this zero when it logs the text.
    out[count] = 0;
    return count;
}

u32 TextureFont::addMissingGlyph(u32 code) {
    // A carriage return gets no warning, so texts with Windows line ends do not fill the log.
    if (code != 13) {
        Log& log = Log::getInstance();
        log.writeText("Warning: Character ").writeUInt(code);
        log.writeText(" not found in texture font (");
        for (u32 i = 0; codePoints[i] != 0; ++i) {
            // Characters outside ASCII do not fit the log's single chars and are left out.
            if (codePoints[i] < 128) log.writeChar(static_cast<char>(codePoints[i]));
        }
        log.writeText(").\n");
    }
    if (code < glyphCells.size()) glyphCells[code] = 0; // reported once per run
    return 0;
}

// Finds or claims the advance cache for a size and spacing and gathers what the glyph loops read.
// Bold is no part of the cache key, since bold forms are cells of their own and have their own
// entries. The result points into the font's arrays, so none of them may be resized while it is in
// use.
TextureFont::GlyphTables TextureFont::getGlyphTables(f32 virtualSize, bool monospace) {
    const std::size_t cells = std::size_t{columns} * rows;
    const auto serves = [&](const AdvanceSlot& slot) {
        return slot.size == virtualSize && slot.monospace == monospace;
    };
    u32 slot = static_cast<u32>(std::find_if(advanceSlots.begin(), advanceSlots.end(), serves) -
                                advanceSlots.begin());
    if (slot == AdvanceSlots) {
        // Slots are reused in turn. The claimed one is reset to -1 throughout, or advances of its
        // former size would be taken for the new one.
        slot = nextAdvanceSlot;
        nextAdvanceSlot = (nextAdvanceSlot + 1) % AdvanceSlots;
        advanceSlots[slot] = {virtualSize, monospace};
        std::fill_n(advances.begin() + slot * cells, cells, Advance{-1.0f, 0.0f});
    }
    return {codePoints.data(),
            glyphCells.data(),
            glyphWidths.data(),
            advances.data() + slot * cells,
            bold ? boldOffset : 0,
            columns * rows - 1,
            monospaceWidth,
            virtualSize / cellWidth,
            monospace};
}

inline u32 TextureFont::getGlyph(const GlyphTables& tables, u32 index) {
    const u32 code = tables.codes[index]; // decoded code points never exceed 0xFFFF
    u32 cell = tables.cells[code];
    if (cell == NoCell) [[unlikely]]
        cell = addMissingGlyph(code);
    // Bold shifts to the matching cell further on, limited to the last cell. With 256 cells and an
    // offset of 128, cell 33 becomes 161, while cell 200 would be 328 and becomes 255.
    return std::min(cell + tables.boldExtra, tables.lastCell);
}

inline const TextureFont::Advance& TextureFont::getGlyphAdvance(const GlyphTables& tables,
                                                                u32 cell) {
    Advance& cached = tables.advances[cell];
    // Measured on first use. A glyph 32 texels wide in a 64 texel cell at a size of 24 pixels
    // advances 24 / 64 * 32 - 0.01 = 11.99 pixels. Results are held at 0 or above, so a measured
    // advance is never mistaken for the mark -1.
    if (cached.pixels < 0.0f) [[unlikely]] {
        const u32 width = tables.monospace ? tables.monospaceWidth : tables.widths[cell];
        const f32 advance = tables.advanceScale * static_cast<f32>(width) - 0.01f;
        cached.pixels = advance > 0.0f ? advance : 0.0f;
        cached.screenWidths = divideExactly<VirtualScreenWidth>(cached.pixels);
    }
    return cached;
}

// Calls emit with the first index, the character count and the line number of each line, top to
// bottom, newlines left out. An empty text emits nothing, and a newline at the very end adds no
// further line.
template <typename EmitLine>
void TextureFont::breakLines(u32 length, f32 size, bool monospace, EmitLine&& emit) {
    if (wrapWidth <= 0.0f) {
        // Without wrapping only newlines end lines, and no glyph needs measuring.
        const u32* const codes = codePoints.data();
        u32 lineIndex = 0;
        u32 lineStart = 0;
        while (lineStart < length) {
            const u32 end = static_cast<u32>(
                std::find(codes + lineStart, codes + length, NewlineCharacter) - codes);
            emit(lineStart, end - lineStart, lineIndex++);
            // Steps over the newline. When none was found, end equals length and this ends the
            // loop.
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
    // Emits the current line and starts the next, which may begin with characters carried over
    // from this one and their width.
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
        // The last character closes the line before its width is looked at, so it stays on the
        // current line.
        if (i + 1 == length) {
            endLine(count, length, 0, 0.0f);
            break;
        }
        if (wrapWidth <= 0.0f) continue;
        width += getGlyphAdvance(tables, getGlyph(tables, i)).screenWidths;
        if (code == SpaceCharacter) {
            // The width is noted with the space included, as the space stays at the end of the
            // upper line.
            hasSpace = true;
            spacePosition = i;
            widthToSpace = width;
        }
        if (width < wrapWidth) continue;
        // Breaks after the last space and carries the rest down. In "ab cde" with the limit
        // reached at d, i is 4 and the space is at 2: two characters are carried, "ab " is emitted
        // and the next line starts at c. Without a space the line breaks behind the character that
        // reached the limit.
        if (hasSpace) {
            const u32 carry = i - spacePosition;
            endLine(count - carry, spacePosition + 1, carry, std::max(width - widthToSpace, 0.0f));
        } else {
            endLine(count, i + 1, 0, 0.0f);
        }
    }
}

void TextureFont::renderText(const char* text, f32 x, f32 y, f32 size, bool monospace) {
    const u32 length = decodeUtf8(text);
    breakLines(length, size, monospace, [&](u32 first, u32 count, u32 lineIndex) {
        // y grows upwards, so later lines are subtracted: at size 0.02 each lies 0.022 below the
        // one before.
        const f32 baseline = y - static_cast<f32>(lineIndex) * size * LineSpacing;
        renderLine(x, baseline, size, monospace, first, count);
    });
}

f32 TextureFont::getTextHeight(const char* text, f32 size, u32& lines) {
    const u32 length = decodeUtf8(text);
    lines = 0;
    breakLines(length, size, false, [&](u32, u32, u32) { ++lines; });
    // The first line counts with its bare size and each further one with the spacing: three lines
    // at 0.02 give 0.02 + 2 * 0.022 = 0.064. An empty text has 0 lines but still the height of
    // one.
    const u32 extraLines = lines > 0 ? lines - 1 : 0;
    return size + LineSpacing * size * static_cast<f32>(extraLines);
}

f32 TextureFont::getTextWidth(const char* text, f32 size) {
    const std::string_view key(text != nullptr ? text : "");
    // Comparing bits makes a NaN match itself, so such a text is not measured anew on every call.
    const auto sameBits = [](f32 a, f32 b) {
        return std::bit_cast<u32>(a) == std::bit_cast<u32>(b);
    };
    // Size, wrap width and bold all change the result and so belong to the key. Spacing does not,
    // as widths are always measured proportionally. A hit returns without decoding the text.
    for (const MeasuredText& measured : measuredTexts) {
        if (measured.used && sameBits(measured.size, size) &&
            sameBits(measured.wrapWidth, wrapWidth) && measured.bold == bold &&
            measured.text == key)
            return measured.width;
    }
    MeasuredText& measured = measuredTexts[nextMeasuredText];
    nextMeasuredText = (nextMeasuredText + 1) % MeasuredTexts;
    measured.text.assign(key);
    measured.size = size;
    measured.wrapWidth = wrapWidth;
    measured.bold = bold;
    measured.used = true;
    measured.width = measureTextWidth(text, size);
    return measured.width;
}

// Follows the breaking rules of breakLines but tracks only widths, so a change to where lines
// break has to be made in both.
f32 TextureFont::measureTextWidth(const char* text, f32 size) {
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
        // What follows the last space starts the next line with its width; after a break without a
        // space the next line starts empty.
        width = hasSpace ? std::max(width - widthToSpace, 0.0f) : 0.0f;
        hasSpace = false;
    }
    return widest;
}

void TextureFont::reserveVertices(u32 count) {
    // Six vertices per glyph, as two triangles share no vertices without an index buffer. The sum
    // is taken in 64 bits so that it cannot wrap around.
    const u64 needed = u64{numVertices} + 6 * u64{count} + FontQuadSpareVertices;
    if (needed <= vertices.size()) return;
    vertices.resize(vertices.size() + 6 * std::size_t{count} + 128);
}

void TextureFont::renderLine(f32 x, f32 baseline, f32 size, bool monospace, u32 first, u32 count) {
    // Must come before quads is taken below, because growing the vector can move its storage.
    reserveVertices(count);
    const f32 px = x * static_cast<f32>(VirtualScreenWidth);
    const f32 py = baseline * static_cast<f32>(VirtualScreenHeight);
    const f32 s = size * static_cast<f32>(VirtualScreenHeight);
    const GlyphTables tables = getGlyphTables(s, monospace);
    f32 offset = 0.0f;
    if (alignment == TextAlignCenter || alignment == TextAlignRight) {
        f32 lineWidth = 0.0f;
        for (u32 i = first; i < first + count; ++i)
            lineWidth += getGlyphAdvance(tables, getGlyph(tables, i)).pixels;
        offset = alignment == TextAlignCenter ? -lineWidth / 2.0f : -lineWidth;
    }
    // The glyphs' cells and left edges first, then their quads several at a time.
    if (lineCells.size() < count) {
        lineCells.resize(count);
        lineLefts.resize(count);
    }
    u32* const cells = lineCells.data();
    f32* const lefts = lineLefts.data();
    for (u32 k = 0; k < count; ++k) {
        const u32 cell = getGlyph(tables, first + k);
        cells[k] = cell;
        lefts[k] = px + offset;
        // Uses the same cached advances as the alignment pass, so the line ends where that pass
        // expected.
        offset += getGlyphAdvance(tables, cell).pixels;
    }
    // The quads reach from the baseline up by the full text size.
    const FontQuadInput input{cells,
                              lefts,
                              s,
                              toFixedPosition<VirtualScreenHeight>(py + s),
                              toFixedPosition<VirtualScreenHeight>(py),
                              textColor,
                              cellCorners.data()};
    FontVertex* const quads = vertices.data() + numVertices;
    // The AVX2 writer returns how many glyphs it finished, and the plain writer goes on from
    // there. Without AVX2 that is 0 and the plain writer does the whole line.
    const u32 written = cpuRunsAvx2() ? writeFontQuadsAvx2(input, count, quads) : 0;
    writeFontQuads(input, written, count, quads);
    numVertices += 6 * count;
}

void TextureFont::render() {
    // A font whose texture or declaration could not be created still measures and queues text; it
    // just draws none.
    if (texture && declaration && numVertices > 0) drawQueue();
    // Text that cannot be drawn is dropped too: kept, it would pile up frame after frame.
    numVertices = 0;
}

bool TextureFont::getQueuedBounds(f32& left, f32& bottom, f32& right, f32& top) const {
    if (numVertices == 0) return false;
    // Starting from the first vertex instead of zero keeps the screen's corner out of the bounds.
    i16 lowX = vertices[0].x, highX = lowX, lowY = vertices[0].y, highY = lowY;
    for (u32 i = 1; i < numVertices; ++i) {
        lowX = std::min(lowX, vertices[i].x);
        highX = std::max(highX, vertices[i].x);
        lowY = std::min(lowY, vertices[i].y);
        highY = std::max(highY, vertices[i].y);
    }
    // Fixed point back to screen fractions, as the font's vertex program does.
    constexpr f32 Scale = 4.0f / 32767.0f;
    left = lowX * Scale;
    right = highX * Scale;
    bottom = lowY * Scale;
    top = highY * Scale;
    return true;
}

void TextureFont::drawQueue() {
    // Two buffers in turn, so that the one the previous frame drew from is not overwritten.
    currentBuffer ^= 1;
    std::unique_ptr<IVertexBuffer>& buffer = vertexBuffers[currentBuffer];
    const u32 bytes = numVertices * static_cast<u32>(sizeof(FontVertex));
    // A buffer is replaced only when the queue has outgrown it, and then sized for exactly this
    // queue. If creation fails, the capacity of 0 makes the next turn of this buffer try again.
    if (!buffer || vertexBufferCapacity[currentBuffer] < numVertices) {
        buffer.reset();
        VertexBufferDesc bufferDesc;
        bufferDesc.size = bytes;
        bufferDesc.usage = UsageDynamic | UsageWriteOnly;
        buffer.reset(device->createVertexBuffer(bufferDesc));
        vertexBufferCapacity[currentBuffer] = buffer ? numVertices : 0;
        if (!buffer) return;
    }
    void* const target = buffer->lock(0, bytes, LockDiscard);
    if (target == nullptr) return;
    std::memcpy(target, vertices.data(), bytes);
    buffer->unlock();

    device->setVertexProgram(vertexProgram.get());
    device->setFragmentProgram(fragmentProgram.get());
    device->disableDepthTest();
    device->setBlendFunc(BlendSrcAlpha, BlendInvSrcAlpha);
    device->setVertexBuffer(buffer.get());
    device->setIndexBuffer(nullptr);
    device->setTexture(0, texture.get());
    device->setVertexDeclaration(declaration.get());
    device->drawIndexedPrimitive(numVertices, 0, PrimitiveTriangleList, 0, 0);
    // The texture and the declaration are taken off again, while the programs, blending and the
    // disabled depth test stay set for whatever draws next.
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
        // Reading stops at the first character that is no digit: "12px" gives 12, and text without
        // a leading number gives 0.
        const char* const text = file.getValue(path);
        return text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    }
    f64 number(const char* path) const {
        const char* const text = file.getValue(path);
        return text != nullptr ? std::strtod(text, nullptr) : 0.0;
    }
    bool flag(const char* path) const {
        const char* const text = file.getValue(path);
        // Only "true" in any letter case counts; "1" reads as false.
        return text != nullptr && strcasecmp(text, "true") == 0;
    }
    const char* text(const char* path) const {
        const char* const value = file.getValue(path);
        return value != nullptr ? value : "";
    }
    std::string element(const char* format, i64 index) const {
        // The format must hold exactly one %lld; a path longer than 127 characters is cut.
        char path[128];
        std::snprintf(path, sizeof(path), format, static_cast<long long>(index));
        return path;
    }
    i64 attribute(const std::string& element, const char* name) const {
        // Builds keys such as "font.maps.map(0)#from".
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
    // Written as a negated range test so that NaN, for which both comparisons fail, is refused as
    // well. A fraction of 0.6 in a 64 texel cell gives 38.4 and is stored as 38.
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
            // Scans from the right and stops at the furthest column found so far, as only ink
            // beyond it can change the result. Column 0 is never looked at.
            for (u32 x = cellWidth; x-- > lastInk + 1;) {
                if (row[x] > 128) {
                    lastInk = x;
                    break;
                }
            }
        }
        // The glyph gets nine tenths of its last ink column, so 40 gives 36. A cell without ink,
        // such as the space, gets seven tenths of the cell: 44 of 64.
        desc.glyphWidths[cell] = lastInk > 0 ? lastInk * 9 / 10 : cellWidth * 7 / 10;
    }
}

bool readCharacterMap(const FontDescriptionReader& reader, u32 cells, TextureFontDesc& desc) {
    // Characters that no range names stay at NoCell and are reported when they are first drawn or
    // measured.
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
        // A range from 33 to 65 with length 26 puts the characters 65 to 90 on cells 33 to 58.
        // Where ranges overlap, the later one wins.
        for (i64 k = 0; k < length; ++k)
            desc.characterMap[static_cast<std::size_t>(to + k)] = static_cast<u16>(from + k);
    }
    return true;
}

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
            // Here the range counts characters, not cells, so the character map must have been
            // read already.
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

bool isL8Image(const ImageDesc& image) {
    // The measuring code and the PF_A8 texture both take one byte per texel, so any other layout
    // is refused.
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
    desc.columns = image.width / static_cast<u32>(charWidth);
    desc.rows = image.height / static_cast<u32>(charHeight);
    // The cell size follows from the whole number of columns, not from the description: 256 texels
    // at a charWidth of 60 make 4 columns of 64.
    const u32 cellWidth = image.width / desc.columns;
    const u32 cellHeight = image.height / desc.rows;
    const u64 cells = u64{desc.columns} * desc.rows;
    if (cells > 0xFFFFFFFFu) return false;
    // Bold forms fill the second half of the cells; an offset of 0 means there are none.
    desc.boldOffset = reader.flag("font.hasBold") ? static_cast<u32>(cells / 2) : 0;
    if (!toTexelWidth(reader.number("font.monoSpaceGlyphWidth"), cellWidth, desc.monospaceWidth))
        return false;
    // Widths are measured first, then the map is read, then the overrides, which look up cells in
    // the map and replace measured widths.
    measureGlyphWidths(image, cellWidth, cellHeight, desc);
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
        // The image name is taken relative to the folder of the description, while the shader
        // comes from the application's base path.
        const std::string imagePath = folder + FontDescriptionReader(file).text("font.texture");
        ImageDesc image = loadImage(imagePath.c_str(), 0, 0);
        TextureFontDesc desc;
        if (isL8Image(image) && describeFont(file, image, desc)) {
            std::string basePath;
            getApplicationBasePath(basePath);
            desc.shaderFileName = basePath + "shared/shader/font.cg";
            font = std::make_unique<TextureFont>(desc, device);
        }
        // Reached with and without a font, so the pixels are freed either way; freeing null does
        // nothing.
        std::free(image.data);
    }
    // Every failure ends here with the same message and a null result.
    if (!font) {
        Log::getInstance()
            .writeText("Error: Texture font loading failed. File ")
            .writeText(fileName.c_str())
            .writeText("\n");
    }
    return font;
}
