// One frame of on-screen text: a statistics page and a console screen queued and measured
// by the texture font and drawn through the null device, against a plain copy of the same
// glyph records into a vertex array. Items are glyphs, so the rates read as glyphs per
// second; the font should reach at least half the plain copy's rate.
#include "base/3d/null/NullRenderDevice.h"
#include "base/render/TextureFont.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr u32 Columns = 16;
constexpr u32 Rows = 16;
constexpr u32 Cell = 16;

struct FrameText {
    std::string text;
    f32 x;
    f32 y;
    f32 size;
    bool monospace;
};

// Texts of the size and kind a frame shows: a statistics page, 23 console lines and a few
// short labels. Pages of other frames have other figures.
std::vector<FrameText> frameTexts(int frame = 0) {
    std::string page = "Render stats\n\n";
    for (int i = 0; i < 24; ++i)
        page += "Rendered triangles " + std::to_string(100000 + i * 7919 + frame % 1000) + "\n";
    std::string console;
    for (int i = 0; i < 23; ++i)
        console += "Warning: Character " + std::to_string(i) + " not found in texture font\n";
    console += "# showFps true_";
    return {
        {page, 0.03f, 0.94f, 0.018f, true},
        {console, 0.025f, 0.955f, 0.02f, false},
        {"  60 FPS", 0.85f, 0.935f, 0.035f, false},
        {"Press F1 for help", 0.5f, 0.05f, 0.024f, false},
    };
}

u32 glyphCount(const std::vector<FrameText>& texts) {
    u32 glyphs = 0;
    for (const FrameText& t : texts)
        for (const char c : t.text)
            glyphs += c != '\n';
    return glyphs;
}

std::unique_ptr<TextureFont> makeFont(IRenderDevice& device) {
    static const std::vector<u8> texels(Columns * Cell * Rows * Cell, 0x80);
    TextureFontDesc desc;
    desc.textureWidth = Columns * Cell;
    desc.textureHeight = Rows * Cell;
    desc.columns = Columns;
    desc.rows = Rows;
    desc.monospaceWidth = 12;
    desc.glyphWidths.resize(Columns * Rows);
    for (u32 cell = 0; cell < Columns * Rows; ++cell)
        desc.glyphWidths[cell] = 6 + cell % 9;
    desc.texels = texels.data();
    desc.characterMap.assign(TextureFont::CharacterCount, TextureFont::NoCell);
    for (u16 c = 32; c < 127; ++c)
        desc.characterMap[c] = static_cast<u16>(c - 32 + 1);
    return std::make_unique<TextureFont>(desc, &device);
}

void BM_TextureFontFrame(benchmark::State& state) {
    NullRenderDevice device;
    const std::unique_ptr<TextureFont> font = makeFont(device);
    const std::vector<FrameText> texts = frameTexts();
    for (auto _ : state) {
        for (const FrameText& t : texts) {
            benchmark::DoNotOptimize(font->getTextWidth(t.text.c_str(), t.size));
            font->renderText(t.text.c_str(), t.x, t.y, t.size, t.monospace);
        }
        font->render();
    }
    state.SetItemsProcessed(state.iterations() * glyphCount(texts));
}
BENCHMARK(BM_TextureFontFrame)->Unit(benchmark::kMicrosecond);

// The same with the statistics page's figures changing from frame to frame, as they do in
// the game: the font remembers the widths of a few texts, and the page's is new each frame.
void BM_ChangingTextureFontFrame(benchmark::State& state) {
    NullRenderDevice device;
    const std::unique_ptr<TextureFont> font = makeFont(device);
    constexpr int Frames = 64; // more than the texts whose widths the font remembers
    std::vector<std::vector<FrameText>> frames;
    for (int frame = 0; frame < Frames; ++frame)
        frames.push_back(frameTexts(frame));
    int frame = 0;
    for (auto _ : state) {
        for (const FrameText& t : frames[frame]) {
            benchmark::DoNotOptimize(font->getTextWidth(t.text.c_str(), t.size));
            font->renderText(t.text.c_str(), t.x, t.y, t.size, t.monospace);
        }
        font->render();
        frame = (frame + 1) % Frames;
    }
    state.SetItemsProcessed(state.iterations() * glyphCount(frames[0]));
}
BENCHMARK(BM_ChangingTextureFontFrame)->Unit(benchmark::kMicrosecond);

// The same frame's glyph records, made once by the font, copied glyph by glyph into a
// vertex array with the line's position added: the least any text queue must do.
void BM_PlainGlyphCopy(benchmark::State& state) {
    NullRenderDevice device;
    const std::unique_ptr<TextureFont> font = makeFont(device);
    const std::vector<FrameText> texts = frameTexts();
    for (const FrameText& t : texts)
        font->renderText(t.text.c_str(), t.x, t.y, t.size, t.monospace);
    const std::vector<FontVertex> records(font->getQueuedVertices(),
                                          font->getQueuedVertices() + font->getNumQueuedVertices());
    font->render();
    std::vector<FontVertex> queue(records.size());
    std::vector<FontVertex> buffer(records.size());
    const i16 offset = 3;
    for (auto _ : state) {
        for (std::size_t glyph = 0; glyph < records.size(); glyph += 6) {
            for (std::size_t v = glyph; v < glyph + 6; ++v) {
                queue[v] = records[v];
                queue[v].x = static_cast<i16>(queue[v].x + offset);
            }
        }
        std::memcpy(buffer.data(), queue.data(), queue.size() * sizeof(FontVertex));
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<i64>(records.size() / 6));
}
BENCHMARK(BM_PlainGlyphCopy)->Unit(benchmark::kMicrosecond);

} // namespace
