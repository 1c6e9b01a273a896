/*
 * Pins down how TextureFont lays out text, turns it into fixed-point vertices and hands them to
 * the render device. The fixture builds a font from a hand-made description with known glyph
 * widths; tests queue strings with renderText, read the queued vertices back, and call render,
 * which draws the queue and empties it. Recording devices keep the draws, shader compiles and
 * buffers for inspection. Where an exact number matters, the results are compared with a plain
 * reference formula, with a freshly made font, or with a second path through the same font. The
 * queue persists between calls to renderText, so vertex indexes count from the last render.
 */
#include "base/render/TextureFont.h"

#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"
#include "support/RecordingVertexBuffer.h"
#include "support/RecordingVertexDeclaration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A 64 x 32 texture of 16 x 16 cells: 4 columns, 2 rows, bold forms 4 cells on.
constexpr u32 Columns = 4;
constexpr u32 Rows = 2;
// Cells are square, so this serves as the cell height too.
constexpr u32 CellWidth = 16;
// With this size a glyph quad is 16 virtual pixels, so a glyph of width w advances w - 0.01.
constexpr f32 Size = 16.0f / 480.0f;

// Matches the font's rule that the 0.01 comes off after scaling; at this size one texel is one
// virtual pixel.
f32 advance(u32 glyphWidth) {
    return static_cast<f32>(glyphWidth) - 0.01f;
}

// Virtual pixels back from the fixed-point vertex positions.
f32 pixelX(const FontVertex& v) {
    // The inverse of the font's scaling, in which 32767 stands for 2560 pixels, four times the
    // 640-pixel screen. Text can thus lie well outside the screen before its position is clamped.
    return static_cast<f32>(v.x) * 2560.0f / 32767.0f;
}
f32 pixelY(const FontVertex& v) {
    // The same scale for the height: 1920 is 4 x 480.
    return static_cast<f32>(v.y) * 1920.0f / 32767.0f;
}

// One fixed-point step is below 0.08 virtual pixels.
constexpr f32 PixelTolerance = 0.08f;

class TextureFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be in place before the font is constructed below, since the constructor compiles
        // the shader from it.
        MemoryFileLoader::global().files["memory/fonttest/font.cg"] = "// glyph shader\n";
        texels.resize(Columns * CellWidth * Rows * CellWidth);
        for (std::size_t i = 0; i < texels.size(); ++i)
            texels[i] = static_cast<u8>(i * 7);
        desc.textureWidth = Columns * CellWidth;
        desc.textureHeight = Rows * CellWidth;
        desc.columns = Columns;
        desc.rows = Rows;
        desc.boldOffset = 4;
        desc.monospaceWidth = 16;
        // Indexed by cell, not by character: the space in cell 3 is 5 wide and 'x' in cell 5 is 8,
        // while 'a' and 'b' are both 10.
        desc.glyphWidths = {11, 10, 10, 5, 12, 8, 10, 10};
        // Points into the fixture's vector, which must keep its size while the description is in
        // use. Some tests build further fonts from this same description.
        desc.texels = texels.data();
        // Marks each character as having no cell; the entries below then fill in the few that do.
        desc.characterMap.assign(TextureFont::CharacterCount, TextureFont::NoCell);
        desc.characterMap['a'] = 1;
        desc.characterMap['b'] = 2;
        desc.characterMap[' '] = 3;
        desc.characterMap['x'] = 5;
        // Mapped, yet to the cell that stands in for missing characters, so hasGlyph still has to
        // say no.
        desc.characterMap['z'] = 0;
        desc.characterMap[0xE9] = 6;   // e acute, two UTF-8 bytes
        desc.characterMap[0x20AC] = 7; // euro sign, three UTF-8 bytes
        desc.shaderFileName = "memory/fonttest/font.cg";
        font = std::make_unique<TextureFont>(desc, &device);
    }

    // Returns a copy, because render empties the queue and further text may move the font's array.
    std::vector<FontVertex> queued() const {
        return {font->getQueuedVertices(),
                font->getQueuedVertices() + font->getNumQueuedVertices()};
    }

    // Cell of the quad starting at vertex i, from its top-left texture coordinate.
    u32 cellAt(u32 i) const {
        // Valid when i is a multiple of 6, the first vertex of a quad. Adding 16383, half of
        // 32767, rounds to the nearest cell edge: for u = 8192, (32768 + 16383) / 32767 = 1, and v
        // = 16384 likewise gives row 1, so the cell is 1 x 4 + 1 = 5.
        const FontVertex& v = font->getQueuedVertices()[i];
        const u32 column = (v.u * Columns + 16383) / 32767;
        const u32 row = (v.v * Rows + 16383) / 32767;
        return row * Columns + column;
    }

    // The order of these members matters: they are destroyed in reverse, so the font goes first,
    // while its device and texels still exist.
    RecordingRenderDevice device;
    std::vector<u8> texels;
    TextureFontDesc desc;
    std::unique_ptr<TextureFont> font;
};

TEST_F(TextureFontTest, CreatesItsDeviceObjects) {
    // One source file yields both programs, the fragment program first, each with the device's
    // preamble in front of the shader text.
    ASSERT_EQ(device.compiles.size(), 2u);
    const std::string source = device.caps.shaderPreamble + "// glyph shader\n";
    EXPECT_EQ(device.compiles[0].entryPoint, "main_fp");
    EXPECT_TRUE(device.compiles[0].fragment);
    EXPECT_EQ(device.compiles[0].source, source);
    EXPECT_EQ(device.compiles[1].entryPoint, "main_vp");
    EXPECT_FALSE(device.compiles[1].fragment);
    EXPECT_EQ(device.compiles[1].source, source);

    // Drawing one glyph makes the device record its state, which is how the texture, declaration
    // and programs are reached.
    font->renderText("a", 0.0f, 0.0f, Size, false);
    font->render();
    ASSERT_EQ(device.draws.size(), 1u);
    const RecordedRenderState& state = device.draws[0].state;
    const auto* texture = dynamic_cast<const RecordingTexture*>(state.textures.at(0));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->desc.format, PF_A8);
    EXPECT_EQ(texture->desc.width, 64u);
    EXPECT_EQ(texture->desc.height, 32u);
    EXPECT_EQ(texture->desc.minFilter, TextureFilterLinear);
    EXPECT_EQ(texture->desc.mipFilter, TextureFilterLinear);
    EXPECT_EQ(texture->desc.magFilter, TextureFilterLinear);
    EXPECT_EQ(std::vector<u8>(texture->texels.begin(), texture->texels.begin() + 64 * 32), texels);
    const auto* declaration = dynamic_cast<const RecordingVertexDeclaration*>(state.declaration);
    ASSERT_NE(declaration, nullptr);
    // The declared stride must equal the C++ struct, or the device would read later vertices from
    // the wrong offsets.
    EXPECT_EQ(declaration->getVertexSizeInBytes(0), sizeof(FontVertex));
    EXPECT_EQ(declaration->desc.elements[VertexSlotPosition].type, VertexElementShort2);
    EXPECT_EQ(declaration->desc.elements[VertexSlotColor].type, VertexElementUByte4N);
    EXPECT_EQ(declaration->desc.elements[VertexSlotTexCoord0].type, VertexElementShort2);
    EXPECT_NE(state.vertexProgram, nullptr);
    EXPECT_NE(state.fragmentProgram, nullptr);
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(TextureFontTest, QuadsAreSquareWithFixedPointCorners) {
    font->setTextColor(1.0f, 0.5f, 0.0f, 1.0f);
    font->renderText("x", 0.5f, 0.25f, Size, false);
    const std::vector<FontVertex> v = queued();
    ASSERT_EQ(v.size(), 6u);
    // 320 x 32767 / 2560 + 0.5 and 120 x 32767 / 1920 + 0.5, truncated.
    EXPECT_EQ(v[1].x, 4096);
    EXPECT_EQ(v[1].y, 2048);
    // Cell 5 is column 1 of row 1: s 0.25 to 0.5, t 0.5 to 1 (capped at 32767).
    // Right edge 336 and top 136 virtual pixels.
    const i16 left = 4096, right = 4301, bottom = 2048, top = 2321;
    // Two triangles that share the diagonal from top left to bottom right, whose corners appear
    // twice. Position y grows upwards while texture v grows downwards, so the top edge has the
    // smaller v.
    const struct {
        i16 x, y;
        u16 u, v;
    } expected[6] = {{left, top, 8192, 16384},      {left, bottom, 8192, 32767},
                     {right, bottom, 16384, 32767}, {right, bottom, 16384, 32767},
                     {right, top, 16384, 16384},    {left, top, 8192, 16384}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].x, expected[i].x);
        EXPECT_EQ(v[i].y, expected[i].y);
        EXPECT_EQ(v[i].u, expected[i].u);
        EXPECT_EQ(v[i].v, expected[i].v);
        // 0.5 x 255 is 127.5, which is truncated to 127 and not rounded.
        EXPECT_EQ(std::vector<u8>(v[i].color, v[i].color + 4), (std::vector<u8>{255, 127, 0, 255}));
    }
}

// The fixed-point rule as written: value x 32767 / (4 x screen) in single precision with a
// true division, plus 0.5, truncated toward zero, clamped to the i16 range, NaN low.
i16 referenceFixedPosition(f32 virtualPixels, u32 screen) {
    // The multiplication comes before the division. Each step rounds to single precision, so
    // another order could give a neighbouring value.
    const f32 fixed = virtualPixels * 32767.0f / static_cast<f32>(4 * screen);
    const f32 rounded = fixed + 0.5f;
    // Written as a negated "greater than" because NaN fails any comparison and so ends up here
    // too.
    if (!(rounded > -32768.0f)) return -32768;
    // Both limits are tested before the conversion, since converting a float outside the integer's
    // range is undefined.
    if (rounded >= 32767.0f) return 32767;
    // Truncation goes toward zero, not down: a scaled value of -1.2 becomes -0.7 and then 0.
    return static_cast<i16>(static_cast<i32>(rounded));
}

f32 floatFromBits(u32 bits) {
    f32 value;
    // Copying the bytes is the defined way to reinterpret them; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// Counts the floats in a run of consecutive bit patterns for which divideExactly differs from a
// real division.
template <u32 Divisor>
u64 countInexactQuotients(u32 firstBits, u32 count) {
    u64 wrong = 0;
    // The loop tests the distance from the start, so a run reaching the top of the u32 range would
    // still end when the counter wraps.
    for (u32 bits = firstBits; bits - firstBits < count; ++bits) {
        const f32 value = floatFromBits(bits);
        const f32 product = TextureFont::divideExactly<Divisor>(value);
        const f32 quotient = value / static_cast<f32>(Divisor);
        // Compares bits because == treats 0.0 and -0.0 as equal. The smallest negative subnormal
        // divided by 1920 rounds to -0.0, and the sign must match as well.
        wrong += std::memcmp(&product, &quotient, sizeof(f32)) != 0;
    }
    return wrong;
}

// Doubling a float changes neither its significand nor how the quotient rounds, so every
// significand of one binade, with the subnormals, covers every input whose quotient is a
// normal float; the results below that are far under what a vertex position can resolve.
TEST(TextureFontFixedPoint, DivisionsByTheScreenSpansRoundAsTrueDivisions) {
    constexpr u32 OneBits = 0x3F800000; // 1.0f, the binade [1, 2)
    // A float stores 23 significand bits, so a binade holds 8388608 values.
    constexpr u32 Significands = 1u << 23;
    EXPECT_EQ(countInexactQuotients<640>(OneBits, Significands), 0u);
    EXPECT_EQ(countInexactQuotients<1920>(OneBits, Significands), 0u);
    EXPECT_EQ(countInexactQuotients<2560>(OneBits, Significands), 0u);
    // Bit patterns 1 to 0x7FFFFF are the positive subnormals. The next line runs through the
    // negative ones, which have the sign bit set.
    EXPECT_EQ(countInexactQuotients<2560>(1, Significands - 1), 0u);
    EXPECT_EQ(countInexactQuotients<1920>(0x80000001, Significands - 1), 0u);
}

TEST(TextureFontFixedPoint, PositionsFollowTheRuleForEdgesAndASweepOfAllFloats) {
    // The values crowd around the limits of both axes. For 640, an input of 2560 gives 32767 + 0.5
    // and is clamped, while -2560 gives -32766.5 and is truncated to -32766, so the two sides are
    // not mirror images.
    const f32 edges[] = {0.0f,    -0.0f,    1e-45f,   -1e-45f,   0.5f,     -0.5f,    1.0f,
                         2559.9f, 2560.0f,  2560.1f,  -2560.0f,  -2560.1f, 1919.99f, 1920.0f,
                         3.4e38f, -3.4e38f, INFINITY, -INFINITY, NAN};
    for (const f32 v : edges) {
        SCOPED_TRACE(v);
        EXPECT_EQ(TextureFont::toFixedPosition<640>(v), referenceFixedPosition(v, 640));
        EXPECT_EQ(TextureFont::toFixedPosition<480>(v), referenceFixedPosition(v, 480));
    }
    u64 wrong = 0;
    // The counter is 64 bits wide because a u32 could not exceed the limit and the loop would not
    // end. The odd step varies the low bits too; about a million floats are tried, infinities and
    // NaNs among them where the step lands on them.
    for (u64 bits = 0; bits <= 0xFFFFFFFFu; bits += 4093) {
        const f32 v = floatFromBits(static_cast<u32>(bits));
        wrong += TextureFont::toFixedPosition<640>(v) != referenceFixedPosition(v, 640);
        wrong += TextureFont::toFixedPosition<480>(v) != referenceFixedPosition(v, 480);
    }
    EXPECT_EQ(wrong, 0u);
}

// The queue converts both edges of a glyph at once; each must match the rule alone.
TEST_F(TextureFontTest, QueuedEdgesFollowTheFixedPointRuleForAnyPosition) {
    u32 wrong = 0;
    // A coarser step than in the sweep above, giving some 65,500 positions, since each one goes
    // through renderText and render.
    for (u64 bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) {
        const f32 x = floatFromBits(static_cast<u32>(bits));
        font->renderText("a", x, 0.5f, Size, false);
        const FontVertex* const v = font->getQueuedVertices();
        const i16 left = referenceFixedPosition(x * 640.0f, 640);
        // The width is added in virtual pixels before the conversion. Adding a converted width to
        // the converted left edge could be off by one step.
        const i16 right = referenceFixedPosition(x * 640.0f + Size * 480.0f, 640);
        // Vertices 0, 1 and 5 lie on the left edge and 2, 3 and 4 on the right.
        wrong += v[0].x != left || v[1].x != left || v[5].x != left;
        wrong += v[2].x != right || v[3].x != right || v[4].x != right;
        // Empties the queue, so that the next quad starts at vertex 0 again.
        font->render();
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(TextureFontTest, TextColorKeepsTheLowBitsOfTheTruncatedProduct) {
    // The product with 255 is truncated and its low eight bits kept, without clamping: 2.0 gives
    // 510, or 0x1FE, hence 254, and -1.0 gives -255, whose low byte is 1.
    const struct {
        f32 value;
        u8 byte;
    } cases[] = {{0.0f, 0}, {0.5f, 127}, {1.0f, 255}, {2.0f, 254}, {-1.0f, 1}, {0.999f, 254}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        font->setTextColor(c.value, 0.0f, 0.0f, 1.0f);
        font->renderText("a", 0.0f, 0.0f, Size, false);
        // Nothing is rendered between the cases, so the newest quad is at the end of the queue.
        EXPECT_EQ(queued().back().color[0], c.byte);
    }
}

TEST_F(TextureFontTest, AlignmentPlacesEachLineRelativeToX) {
    // Line widths: "ab" 2 x 9.99, "a" 9.99 virtual pixels.
    const struct {
        u32 alignment;
        f32 firstLineStart;
        f32 secondLineStart;
    } cases[] = {
        {TextAlignLeft, 320.0f, 320.0f},
        {TextAlignCenter, 320.0f - advance(10), 320.0f - advance(10) / 2.0f},
        {TextAlignRight, 320.0f - 2.0f * advance(10), 320.0f - advance(10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alignment);
        font->alignment = c.alignment;
        font->renderText("ab\na", 0.5f, 0.5f, Size, false);
        const std::vector<FontVertex> v = queued();
        // Three glyphs of six vertices each; the newline adds no quad.
        ASSERT_EQ(v.size(), 18u);
        // Each line is aligned by its own width. Centred on 320, "ab" starts at 310.01 and "a" at
        // 315.005.
        EXPECT_NEAR(pixelX(v[0]), c.firstLineStart, PixelTolerance);
        EXPECT_NEAR(pixelX(v[6]), c.firstLineStart + advance(10), PixelTolerance);
        // Vertex 12 opens the third glyph, which is the only one on the second line.
        EXPECT_NEAR(pixelX(v[12]), c.secondLineStart, PixelTolerance);
        font->render();
    }
}

TEST_F(TextureFontTest, AdvanceFollowsGlyphWidthOrMonospaceWidth) {
    font->renderText("xa", 0.0f, 0.0f, Size, false);
    // Queued behind the first call without a render between, so the monospaced text starts at
    // vertex 12 and its second glyph at 18.
    font->renderText("xa", 0.0f, 0.0f, Size, true);
    const std::vector<FontVertex> v = queued();
    ASSERT_EQ(v.size(), 24u);
    EXPECT_NEAR(pixelX(v[6]), advance(8), PixelTolerance);
    EXPECT_NEAR(pixelX(v[18]), advance(16), PixelTolerance);
    // The quad stays square whatever the advance.
    EXPECT_NEAR(pixelX(v[8]) - pixelX(v[6]), 16.0f, PixelTolerance);

    // The sum is 7.99 + 9.99 = 17.98 virtual pixels, returned as a fraction of the screen's 640.
    EXPECT_NEAR(font->getTextWidth("xa", Size), (advance(8) + advance(10)) / 640.0f, 1e-6f);
    // A doubled size doubles the advance.
    EXPECT_NEAR(font->getTextWidth("x", 2.0f * Size), (2.0f * 8.0f - 0.01f) / 640.0f, 1e-6f);
}

TEST_F(TextureFontTest, NewlinesAndWrappingMakeLines) {
    const f32 y = 0.5f;
    const struct {
        // The expected glyph counts include spaces, which get a quad of their own. A newline at
        // the very end opens no further line, whereas one in the middle can leave an empty line
        // that still takes up height.
        const char* text;
        f32 wrapWidth;
        std::vector<u32> glyphsPerLine;
    } cases[] = {
        {"", 0.0f, {}},
        {"ab\nba", 0.0f, {2, 2}},
        {"ab\n", 0.0f, {2}},
        {"a\n\nb", 0.0f, {1, 0, 1}},
        {"ab ab ab ab ab ab ab", 0.0f, {20}},
        // 30 virtual pixels: the third character past the space reaches the limit, the
        // break falls after the space, which stays at the end of the line.
        {"ab ab ab", 30.0f / 640.0f, {3, 3, 2}},
        // No space: broken after the character that reaches the limit.
        {"aaaaa", 30.0f / 640.0f, {4, 1}},
        {"aaa aaaaa", 30.0f / 640.0f, {4, 4, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Zero turns wrapping off. With a limit of 30, "aaaaa" stands at 29.97 after three
        // letters, just short of it, and at 39.96 after the fourth, so the line breaks there and
        // leaves one letter.
        font->wrapWidth = c.wrapWidth;
        font->renderText(c.text, 0.0f, y, Size, false);
        // Starts at a value no case expects, which shows that getTextHeight sets the count even
        // for empty text.
        u32 lines = 99;
        const f32 height = font->getTextHeight(c.text, Size, lines);
        EXPECT_EQ(lines, c.glyphsPerLine.size());
        // The count is unsigned, so subtracting one from zero would wrap to a huge number. Empty
        // text still has the height of one line.
        const f32 extra = lines > 0 ? static_cast<f32>(lines - 1) : 0.0f;
        EXPECT_FLOAT_EQ(height, Size + 1.1f * Size * extra);

        const std::vector<FontVertex> v = queued();
        u32 vertex = 0;
        for (u32 line = 0; line < c.glyphsPerLine.size(); ++line) {
            // Each further line lies 1.1 text heights lower, 17.6 virtual pixels at this size. In
            // "a\n\nb" the empty line counts as well, which puts "b" at 240 - 35.2 = 204.8.
            const f32 baseline = (y - static_cast<f32>(line) * Size * 1.1f) * 480.0f;
            for (u32 glyph = 0; glyph < c.glyphsPerLine[line]; ++glyph, vertex += 6) {
                // Stops the test before it reads past the copied vertices if fewer glyphs were
                // queued than expected.
                ASSERT_LT(vertex, v.size());
                EXPECT_NEAR(pixelY(v[vertex + 1]), baseline, PixelTolerance) << line;
                EXPECT_NEAR(pixelX(v[vertex]), glyph == 0 ? 0.0f : pixelX(v[vertex - 6]) + 9.99f,
                            4.99f + PixelTolerance); // a space advances 4.99
            }
        }
        // Catches surplus glyphs, which the loops above would not visit.
        EXPECT_EQ(vertex, v.size());
        font->render();
    }
}

TEST_F(TextureFontTest, TextWidthIsTheWidestLine) {
    EXPECT_FLOAT_EQ(font->getTextWidth("", Size), 0.0f);
    EXPECT_NEAR(font->getTextWidth("a\nabb\nb", Size), 3.0f * advance(10) / 640.0f, 1e-6f);
    // A line ended by wrapping offers its full width, with the characters that move on.
    font->wrapWidth = 30.0f / 640.0f;
    // The first line is measured up to the 'a' that reaches the limit: 9.99 + 9.99 + 4.99 + 9.99 =
    // 34.96, although that 'a' is drawn on the next line.
    EXPECT_NEAR(font->getTextWidth("ab ab ab", Size), (3.0f * advance(10) + advance(5)) / 640.0f,
                1e-6f);
}

// Widths are remembered per text, size, wrap width and bold: a font asked again and again
// must answer as a new font asked once, whatever changed in between.
TEST_F(TextureFontTest, RememberedWidthsFollowTextSizeWrappingAndBold) {
    const char* const texts[] = {"", "ab", "ab ab ab", "a\nabb\nb", "xxxx", "ba", "a\xE2\x82\xAC"};
    // 0.0f and -0.0f compare equal but differ in their bits, so both are asked for.
    const f32 sizes[] = {Size, 2.0f * Size, 0.0f, -0.0f};
    const f32 wrapWidths[] = {0.0f, 30.0f / 640.0f, 12.0f / 640.0f};
    // A fixed seed makes each run ask the same sequence, so a failure can be repeated.
    std::mt19937 random(99);
    for (int query = 0; query < 150; ++query) {
        const char* const text = texts[random() % std::size(texts)];
        const f32 size = sizes[random() % std::size(sizes)];
        font->wrapWidth = wrapWidths[random() % std::size(wrapWidths)];
        font->bold = random() % 2 == 0;
        // Built anew for each query, so it has no widths left over from earlier settings and
        // serves as the reference.
        TextureFont fresh(desc, &device);
        fresh.wrapWidth = font->wrapWidth;
        fresh.bold = font->bold;
        SCOPED_TRACE(testing::Message()
                     << text << " " << size << " " << font->wrapWidth << " " << font->bold);
        const f32 expected = fresh.getTextWidth(text, size);
        EXPECT_EQ(font->getTextWidth(text, size), expected);
        // A text changed in place is measured afresh.
        std::string copy = text;
        // The empty text has no first character to change.
        if (!copy.empty()) {
            // Swaps a letter while the length stays the same. An 'a' is 10 wide and an 'x' 8, so a
            // width remembered for the old text would usually be wrong. The copies of successive
            // queries may also share one address with different contents.
            copy[0] = copy[0] == 'a' ? 'x' : 'a';
            EXPECT_EQ(font->getTextWidth(copy.c_str(), size),
                      fresh.getTextWidth(copy.c_str(), size));
        }
    }
}

// Without wrapping, lines and widths take a shorter path: it must give exactly what the
// wrapping rule gives for a width no line reaches.
TEST_F(TextureFontTest, NoWrappingMatchesAWrapWidthNoLineReaches) {
    // The cases cover empty lines at the start, middle and end, and spaces before a break. The
    // string with e acute is written in two pieces because 'a' is a hex digit and would otherwise
    // be read as part of the escape.
    const char* const texts[] = {"",
                                 "\n",
                                 "a",
                                 "ab\nba",
                                 "ab\n",
                                 "\n\nab",
                                 "a\n\nb",
                                 "ab ab\nab ",
                                 "\xC3\xA9"
                                 "a\n",
                                 "a b c d"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        std::vector<u8> drawn[2];
        f32 widths[2];
        u32 lines[2];
        // Zero takes the path without wrapping; 1e30 takes the wrapping path with a limit that is
        // out of reach.
        const f32 wrapWidths[2] = {0.0f, 1e30f};
        for (int k = 0; k < 2; ++k) {
            font->wrapWidth = wrapWidths[k];
            widths[k] = font->getTextWidth(text, Size);
            font->getTextHeight(text, Size, lines[k]);
            font->renderText(text, 0.1f, 0.7f, Size, false);
            font->renderText(text, 0.2f, 0.3f, Size, true);
            const auto* const bytes = reinterpret_cast<const u8*>(font->getQueuedVertices());
            // The bytes are copied before render empties the queue, and compared whole, so
            // position, texture coordinates and colour must all agree.
            drawn[k].assign(bytes, bytes + font->getNumQueuedVertices() * sizeof(FontVertex));
            font->render();
        }
        // Exact equality is intended: both paths have to add the same advances in the same order
        // to round alike.
        EXPECT_EQ(widths[0], widths[1]);
        EXPECT_EQ(lines[0], lines[1]);
        EXPECT_EQ(drawn[0], drawn[1]);
    }
}

TEST_F(TextureFontTest, MissingCharactersAreReportedOnceAndDrawnAsCellZero) {
    RecordingLogSink log;
    font->renderText("a?b", 0.0f, 0.0f, Size, false);
    font->renderText("?", 0.0f, 0.0f, Size, false);
    // A carriage return has no cell either, but it is drawn as cell 0 without a warning.
    font->renderText("a\rb", 0.0f, 0.0f, Size, false);
    EXPECT_EQ(log.joined(), "Warning: Character 63 not found in texture font (a?b).\n");
    // The three calls queue 3, 1 and 3 glyphs, so the question marks start at vertices 6 and 18
    // and the last text at 24.
    EXPECT_EQ(cellAt(6), 0u);
    EXPECT_EQ(cellAt(18), 0u);
    EXPECT_EQ(cellAt(30), 0u); // the carriage return
    EXPECT_EQ(cellAt(24), 1u);
}

TEST_F(TextureFontTest, GlyphPresenceNeedsACellOtherThanZero) {
    EXPECT_TRUE(font->hasGlyph('a'));
    EXPECT_TRUE(font->hasGlyph(0x20AC));
    // 'z' has a map entry that names cell 0 and 'q' has none at all; both count as absent.
    EXPECT_FALSE(font->hasGlyph('z'));
    EXPECT_FALSE(font->hasGlyph('q'));
}

TEST_F(TextureFontTest, BoldUsesTheBoldCellsClampedToTheLastCell) {
    font->bold = true;
    font->renderText("ax", 0.0f, 0.0f, Size, false);
    // The bold offset of 4 turns cell 1 into cell 5.
    EXPECT_EQ(cellAt(0), 5u);
    EXPECT_EQ(cellAt(6), 7u); // 5 + 4 is past the last cell
}

TEST_F(TextureFontTest, DecodesUtf8AndStopsAtTheEndOfACutSequence) {
    RecordingLogSink log;
    font->renderText("\xC3\xA9\xE2\x82\xAC", 0.0f, 0.0f, Size, false);
    // Five bytes make two characters, hence two quads.
    ASSERT_EQ(font->getNumQueuedVertices(), 12u);
    EXPECT_EQ(cellAt(0), 6u);
    EXPECT_EQ(cellAt(6), 7u);
    font->render();
    // A sequence cut off by the end reads nothing past it.
    font->renderText("a\xE2\x82", 0.0f, 0.0f, Size, false);
    // The cut sequence still yields one glyph after the 'a'.
    EXPECT_EQ(font->getNumQueuedVertices(), 12u);
    // The missing third byte contributes nothing: 0xE2 gives 0x2000 and 0x82 gives 0x80, together
    // 0x2080, which is 8320.
    EXPECT_NE(log.joined().find("Character 8320 not found"), std::string::npos);
}

TEST_F(TextureFontTest, RenderDrawsTheWholeQueueOnceAndEmptiesIt) {
    font->renderText("ab", 0.0f, 0.0f, Size, false);
    // Taken before render, as the queue is empty afterwards and the buffer's contents are compared
    // with it below.
    const std::vector<FontVertex> v = queued();
    font->render();
    ASSERT_EQ(device.draws.size(), 1u);
    const RecordedDraw& draw = device.draws[0];
    EXPECT_EQ(draw.type, PrimitiveTriangleList);
    // The count is in vertices, not triangles: two glyphs of six.
    EXPECT_EQ(draw.count, 12u);
    EXPECT_EQ(draw.start, 0u);
    EXPECT_FALSE(draw.state.depthTest);
    EXPECT_EQ(draw.state.blendSource, BlendSrcAlpha);
    EXPECT_EQ(draw.state.blendDestination, BlendInvSrcAlpha);
    EXPECT_EQ(draw.state.indexBuffer, nullptr);
    ASSERT_FALSE(draw.state.streams.empty());
    const auto* buffer = dynamic_cast<const RecordingVertexBuffer*>(draw.state.streams[0]);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->storage.usage, u32{UsageDynamic | UsageWriteOnly});
    // Discarding the old contents lets a driver hand out new memory instead of waiting for a draw
    // that still uses the buffer.
    EXPECT_EQ(buffer->storage.lastLockOption, LockDiscard);
    ASSERT_EQ(buffer->storage.bytes.size(), 12 * sizeof(FontVertex));
    EXPECT_EQ(std::memcmp(buffer->storage.bytes.data(), v.data(), buffer->storage.bytes.size()), 0);
    // Afterwards unit 0 and the declaration are cleared; depth test and blending stay.
    EXPECT_EQ(device.state.textures.at(0), nullptr);
    EXPECT_EQ(device.state.declaration, nullptr);
    EXPECT_EQ(device.state.blendSource, BlendSrcAlpha);
    EXPECT_EQ(font->getNumQueuedVertices(), 0u);

    font->render(); // an empty queue draws nothing
    EXPECT_EQ(device.draws.size(), 1u);
    EXPECT_TRUE(device.violations.empty());
}

TEST_F(TextureFontTest, TheTwoVertexBuffersAlternateAndGrowOnlyWhenNeeded) {
    // Draws one text and returns the bytes held by the device's live vertex buffers, so growth or
    // reuse shows as a change in the total.
    const auto frame = [&](const char* text) {
        font->renderText(text, 0.0f, 0.0f, Size, false);
        font->render();
        return device.vertexBufferMemory;
    };
    const u32 quad = 6 * sizeof(FontVertex);
    EXPECT_EQ(frame("ab"), 2 * quad);              // buffer 1 made for 2 glyphs
    EXPECT_EQ(frame("a"), 3 * quad);               // buffer 0 made for 1 glyph
    EXPECT_EQ(frame("ba"), 3 * quad);              // buffer 1 reused
    EXPECT_EQ(frame("a"), 3 * quad);               // buffer 0 reused
    // Four glyphs do not fit the two-glyph buffer whose turn it is. It is replaced and not added
    // to, so the total is 1 + 4 quads and not 1 + 2 + 4.
    EXPECT_EQ(frame("abab"), 1 * quad + 4 * quad); // buffer 1 made anew for 4
    // The pointers are compared without being followed, because the buffer of the first draw was
    // replaced in the fifth frame.
    EXPECT_NE(device.draws[0].state.streams[0], device.draws[1].state.streams[0]);
    EXPECT_EQ(device.draws[1].state.streams[0], device.draws[3].state.streams[0]);
    // Destroying the font must give back all its device objects, which the two counters below
    // confirm.
    font.reset();
    EXPECT_EQ(device.vertexBufferMemory, 0u);
    EXPECT_EQ(device.liveObjects, 0u);
}

// A device that cannot create the objects named by failing.
class FailingDevice : public RecordingRenderDevice {
public:
    // Returns null for the chosen kind of object and otherwise passes the request on, so the rest
    // of the font is set up as usual.
    ITextureObject* createTexture(const TextureObjectDesc& desc) override {
        return failing == "texture" ? nullptr : RecordingRenderDevice::createTexture(desc);
    }
    IVertexDeclaration* createVertexDeclaration(const VertexDeclarationDesc& desc) override {
        return failing == "declaration" ? nullptr
                                        : RecordingRenderDevice::createVertexDeclaration(desc);
    }
    IVertexBuffer* createVertexBuffer(const VertexBufferDesc& desc) override {
        return failing == "vertex buffer" ? nullptr
                                          : RecordingRenderDevice::createVertexBuffer(desc);
    }
    std::string failing;
};

TEST_F(TextureFontTest, WithoutItsDeviceObjectsTheFontDrawsNothingAndDropsTheQueue) {
    for (const char* failing : {"texture", "declaration", "vertex buffer"}) {
        SCOPED_TRACE(failing);
        FailingDevice failingDevice;
        // Set before the font is built, so that the constructor's requests are affected as well as
        // the vertex buffer made during render.
        failingDevice.failing = failing;
        TextureFont broken(desc, &failingDevice);
        broken.renderText("ab", 0.0f, 0.0f, Size, false);
        broken.render();
        EXPECT_TRUE(failingDevice.draws.empty());
        // The queue is emptied even though nothing was drawn; otherwise text queued frame after
        // frame would pile up.
        EXPECT_EQ(broken.getNumQueuedVertices(), 0u);
    }
}

TEST_F(TextureFontTest, TheVertexArrayGrowsKeepingQueuedText) {
    // A different letter from the rest, so its quad can be recognised at the front once the array
    // has been reallocated.
    font->renderText("b", 0.0f, 0.0f, Size, false);
    const std::string many(700, 'a'); // 4200 vertices, past the first 4096
    font->renderText(many.c_str(), 0.0f, 0.0f, Size, false);
    EXPECT_EQ(font->getNumQueuedVertices(), 6u + 4200u);
    EXPECT_EQ(cellAt(0), 2u);
    // The last of the 700 letters starts 699 x 6 = 4194 vertices after the first one, which itself
    // follows the six of the 'b'.
    EXPECT_EQ(cellAt(6 + 4194), 1u);
    font->render();
    // The enlarged queue still goes out in a single draw, 4200 + 6 vertices.
    EXPECT_EQ(device.draws.back().count, 4206u);
}

} // namespace
