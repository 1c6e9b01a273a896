#pragma once

#include "base/render/TextureFont.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingVertexBuffer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A texture font whose cell numbers are the ASCII codes (16 x 8 cells of 8 x 8 texels), and
// the way back: the text drawn by a recorded font draw, read from its vertex buffer.
struct AsciiTestFont {

    static constexpr u32 Columns = 16;
    static constexpr u32 Rows = 8;
    static constexpr u32 Cell = 8;

    static std::unique_ptr<TextureFont> make(RecordingRenderDevice& device) {
        MemoryFileLoader::global().files["memory/asciifont/font.cg"] = "// glyphs\n";
        static const std::vector<u8> texels(Columns * Cell * Rows * Cell, 0xFF);
        TextureFontDesc desc;
        desc.textureWidth = Columns * Cell;
        desc.textureHeight = Rows * Cell;
        desc.columns = Columns;
        desc.rows = Rows;
        desc.monospaceWidth = Cell;
        desc.glyphWidths.assign(Columns * Rows, Cell / 2); // monospace text is twice as wide
        desc.texels = texels.data();
        desc.characterMap.assign(TextureFont::CharacterCount, TextureFont::NoCell);
        for (u16 c = 0; c < Columns * Rows; ++c)
            desc.characterMap[c] = c;
        desc.shaderFileName = "memory/asciifont/font.cg";
        return std::make_unique<TextureFont>(desc, &device);
    }

    // The glyph quads of one font draw: six vertices each, as the device received them.
    static std::vector<FontVertex> drawnVertices(const RecordedDraw& draw) {
        const auto* buffer = dynamic_cast<const RecordingVertexBuffer*>(draw.state.streams.at(0));
        std::vector<FontVertex> vertices(draw.count);
        std::copy_n(buffer->storage.bytes.data(), draw.count * sizeof(FontVertex),
                    reinterpret_cast<u8*>(vertices.data()));
        return vertices;
    }

    // The text of glyph quads whose first line's baseline is y (screen units) at size: lines
    // are numbered by their distance below y (1.1 x size each, empty lines kept), glyphs within
    // a line ordered by x; lines are joined by "\n".
    static std::string readText(const std::vector<FontVertex>& vertices, f32 y, f32 size) {
        std::map<long, std::vector<std::pair<i16, char>>> lines;
        const f64 spacing = size * 480.0 * 1.1;
        for (std::size_t i = 0; i + 5 < vertices.size(); i += 6) {
            const FontVertex& topLeft = vertices[i];
            const u32 column = (topLeft.u * Columns + 16383) / 32767;
            const u32 row = (topLeft.v * Rows + 16383) / 32767;
            const f64 bottom = vertices[i + 1].y * 1920.0 / 32767.0;
            const long line = std::lround((y * 480.0 - bottom) / spacing);
            lines[line].emplace_back(topLeft.x, static_cast<char>(row * Columns + column));
        }
        std::string text;
        long next = 0;
        for (auto& [line, glyphs] : lines) {
            for (; next < line; ++next)
                text += '\n';
            std::stable_sort(glyphs.begin(), glyphs.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& glyph : glyphs)
                text += glyph.second;
        }
        return text;
    }
};
