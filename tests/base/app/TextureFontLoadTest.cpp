/*
 * Checks how a font description in XML plus a PNG of glyph cells becomes a TextureFont, with both
 * files held in memory under "memory/". SetUp draws a small glyph image and stores it; each test
 * then writes a description, loads it through loadTextureFont and judges the font by its text
 * widths, queued vertices, log output and recorded draw. The rejection cases start from one good
 * description and alter a single element, so a refusal can be put down to that element. The last
 * two tests turn to the sample's own font: one loads it on a device without output, the other
 * examines the pixels of its image.
 */
#include "base/render/TextureFont.h"

#include "base/3d/null/NullRenderDevice.h"
#include "base/image/ImageFile.h"
#include "base/image/PngImage.h"
#include "base/image/RawImage.h"
#include "support/MemoryFileLoader.h"
#include "support/RecordingLogSink.h"
#include "support/RecordingRenderDevice.h"
#include "support/RecordingTexture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The "memory/" prefix selects the in-memory loader; the whole path, prefix included, is the key
// in its file table.
constexpr const char* Folder = "memory/fontload/";
constexpr f32 Size = 16.0f / 480.0f; // a 16-pixel cell is drawn at 16 virtual pixels

std::string description(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<font>" + body + "</font>\n";
}

// The metrics of the good font below; each hostile case replaces one of them.
struct Metrics {
    // The file name is relative to the description's folder, so storePng puts the image under the
    // same Folder.
    std::string texture = "<texture>glyphs.png</texture>";
    std::string cells = "<charWidth>16</charWidth><charHeight>16</charHeight>";
    std::string bold = "<hasBold>TRUE</hasBold>";
    std::string mono = "<monoSpaceGlyphWidth>0.5</monoSpaceGlyphWidth>";
    // Here "from" is the first cell, "to" the first character code and "len" the run length: cells
    // 1, 2 and 3 serve 'A', 'B' and 'C', and cell 0 serves '?'.
    std::string maps = "<maps count=\"2\"><map from=\"1\" to=\"65\" len=\"3\"/>"
                       "<map from=\"0\" to=\"63\" len=\"1\"/></maps>";
    // In an override "from" is a character code, not a cell: 66 is 'B'. The width is a fraction of
    // the cell, so 0.25 of 16 gives 4.
    std::string widths = "<forceGlyphWidths count=\"1\">"
                         "<forceGlyphWidth from=\"66\" len=\"1\" width=\"0.25\"/>"
                         "</forceGlyphWidths>";
    std::string text() const { return description(texture + cells + bold + mono + maps + widths); }
};

// Stores a PNG of width x height one-byte texels (or three-byte ones) in the memory files.
void storePng(const std::string& name, u32 width, u32 height, u32 channels,
              std::vector<u8> pixels) {
    RawImage image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.bytesPerChannel = 1;
    image.layout = channels == 1 ? ImageLayoutGrey : ImageLayoutRgb;
    image.dataSize = static_cast<u32>(pixels.size());
    // The image borrows the vector's memory. The vector is a by-value parameter, so it lives until
    // the save has returned.
    image.data = pixels.data();
    ASSERT_TRUE(saveImageFile((std::string(Folder) + name).c_str(), image));
}

class TextureFontLoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryFileLoader::global(); // registers the loader that serves "memory/"
        // 64 x 32: four columns and two rows of 16 x 16 cells.
        glyphs.assign(64 * 32, 0);
        // Turns a cell number and a place inside the cell into a texel index. Cell 5 at (15, 15)
        // is row 1, column 1: (16 + 15) * 64 + 16 + 15 = 2015.
        const auto ink = [&](u32 cell, u32 x, u32 y, u8 value) {
            glyphs[(cell / 4 * 16 + y) * 64 + cell % 4 * 16 + x] = value;
        };
        ink(1, 10, 3, 200); // last ink column 10: width 9
        ink(1, 4, 9, 255);
        ink(2, 14, 0, 255);  // overridden to 0.25 of the cell
        ink(3, 0, 5, 255);   // ink only in column 0: 0.7 of the cell
        ink(3, 12, 5, 128);  // not above 128: no ink
        ink(5, 15, 15, 129); // width 13
        storePng("glyphs.png", 64, 32, 1, glyphs);
        storePng("colour.png", 64, 32, 3, std::vector<u8>(64 * 32 * 3, 255));
    }

    // Replaces the previous description under the same name, so one test can load many in turn,
    // while the images stored by SetUp stay in place.
    std::unique_ptr<TextureFont> load(const std::string& text) {
        MemoryFileLoader::global().files[std::string(Folder) + "font.xml"] = text;
        return loadTextureFont(std::string(Folder) + "font.xml", &device);
    }

    std::vector<u8> glyphs;
    // A fixture member outlives the fonts, which are locals of the test bodies and release their
    // device objects when destroyed.
    RecordingRenderDevice device;
};

TEST_F(TextureFontLoadTest, ReadsMetricsMapsAndWidthsFromTheDescription) {
    // Must exist before the load, as it records what is logged from then on.
    RecordingLogSink log;
    const std::unique_ptr<TextureFont> font = load(Metrics().text());
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(log.joined(), "");

    const struct {
        const char* text;
        bool bold;
        u32 glyphWidth;
    } cases[] = {
        {"A", false, 9},  // cell 1
        {"B", false, 4},  // cell 2, overridden: 0.25 x 16
        {"B", true, 4},   // cell 6, the bold form gets the override too
        {"C", false, 11}, // cell 3: 0.7 x 16
        {"?", false, 11}, // cell 0, empty
        {"A", true, 13},  // cell 5
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.bold ? " bold" : ""));
        font->bold = c.bold;
        // An advance is the glyph width less 0.01 pixels, as a fraction of the 640-pixel virtual
        // screen: width 9 gives 8.99 / 640.
        EXPECT_NEAR(font->getTextWidth(c.text, Size), (c.glyphWidth - 0.01f) / 640.0f, 1e-7f);
    }
    font->bold = false;
    // Monospace: 0.5 of the cell.
    font->renderText("AA", 0.0f, 0.0f, Size, true);
    // Six vertices make a glyph, so vertex 6 opens the second 'A'. Its x is the first one's
    // advance, 0.5 x 16 - 0.01 = 7.99, and the tolerance allows for one fixed-point step of 2560 /
    // 32767, about 0.078.
    EXPECT_NEAR(font->getQueuedVertices()[6].x * 2560.0f / 32767.0f, 7.99f, 0.08f);

    EXPECT_TRUE(font->hasGlyph('A'));
    EXPECT_FALSE(font->hasGlyph('?')); // mapped to cell 0
    EXPECT_FALSE(font->hasGlyph('D'));

    // The texture is reached through the recorded draw, so the queued text has to be rendered
    // first.
    font->render();
    ASSERT_EQ(device.draws.size(), 1u);
    const auto* texture = dynamic_cast<const RecordingTexture*>(device.draws[0].state.textures[0]);
    ASSERT_NE(texture, nullptr);
    // Compares the 2048 bytes of the full-size image, which come first in the recorded texels.
    EXPECT_EQ(std::vector<u8>(texture->texels.begin(), texture->texels.begin() + 64 * 32), glyphs);
}

TEST_F(TextureFontLoadTest, RefusesMissingFilesAndHostileDescriptions) {
    // Applies one change to a fresh copy of the good metrics, so no case inherits another's
    // damage.
    const auto with = [](auto change) {
        Metrics metrics;
        change(metrics);
        return metrics.text();
    };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not XML", "<font><charWidth>"},
        {"missing image", with([](Metrics& m) { m.texture = "<texture>none.png</texture>"; })},
        {"no image named", with([](Metrics& m) { m.texture = ""; })},
        {"not one byte per texel",
         with([](Metrics& m) { m.texture = "<texture>colour.png</texture>"; })},
        {"zero cell width",
         with([](Metrics& m) { m.cells = "<charWidth>0</charWidth><charHeight>16</charHeight>"; })},
        {"negative cell height", with([](Metrics& m) {
             m.cells = "<charWidth>16</charWidth><charHeight>-4</charHeight>";
         })},
        {"cell sizes missing", with([](Metrics& m) { m.cells = ""; })},
        {"cell wider than the image", with([](Metrics& m) {
             // One more than the 64 texels of the image's width, so not even one column fits.
             m.cells = "<charWidth>65</charWidth><charHeight>16</charHeight>";
         })},
        {"range past the character map", with([](Metrics& m) {
             // A run of two from 65535 would end at code 65536, which no longer fits in 16 bits.
             m.maps = "<maps count=\"1\"><map from=\"1\" to=\"65535\" len=\"2\"/></maps>";
         })},
        {"range before the character map", with([](Metrics& m) {
             m.maps = "<maps count=\"1\"><map from=\"1\" to=\"-1\" len=\"2\"/></maps>";
         })},
        {"range past the last cell", with([](Metrics& m) {
             // Cells 6, 7 and 8 are asked for, but the 4 x 2 grid ends at cell 7.
             m.maps = "<maps count=\"1\"><map from=\"6\" to=\"65\" len=\"3\"/></maps>";
         })},
        {"negative range length", with([](Metrics& m) {
             m.maps = "<maps count=\"1\"><map from=\"1\" to=\"65\" len=\"-3\"/></maps>";
         })},
        {"absurd range count",
         with([](Metrics& m) { m.maps = "<maps count=\"2000000000\"></maps>"; })},
        {"override past the character map", with([](Metrics& m) {
             // The run would cover codes 65530 to 65539, so its start is valid and its end is not.
             m.widths = "<forceGlyphWidths count=\"1\"><forceGlyphWidth from=\"65530\" "
                        "len=\"10\" width=\"1\"/></forceGlyphWidths>";
         })},
        {"negative override width", with([](Metrics& m) {
             m.widths = "<forceGlyphWidths count=\"1\"><forceGlyphWidth from=\"65\" "
                        "len=\"1\" width=\"-1\"/></forceGlyphWidths>";
         })},
        {"override width not a number", with([](Metrics& m) {
             // NaN compares false with everything, so a check for "less than zero" alone would let
             // it pass.
             m.widths = "<forceGlyphWidths count=\"1\"><forceGlyphWidth from=\"65\" "
                        "len=\"1\" width=\"nan\"/></forceGlyphWidths>";
         })},
        {"negative monospace width",
         with([](Metrics& m) { m.mono = "<monoSpaceGlyphWidth>-1</monoSpaceGlyphWidth>"; })},
        {"monospace width beyond 32 bits",
         with([](Metrics& m) { m.mono = "<monoSpaceGlyphWidth>1e12</monoSpaceGlyphWidth>"; })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sink for each case keeps the messages of earlier cases out of the comparison.
        RecordingLogSink log;
        EXPECT_EQ(load(c.text), nullptr);
        // The XML layer may report its own findings first.
        EXPECT_TRUE(log.joined().ends_with(
            "Error: Texture font loading failed. File memory/fontload/font.xml\n"))
            << log.joined();
    }
    RecordingLogSink log;
    EXPECT_EQ(loadTextureFont("memory/fontload/absent.xml", &device), nullptr);
    EXPECT_TRUE(log.joined().ends_with(
        "Error: Texture font loading failed. File memory/fontload/absent.xml\n"));
}

TEST_F(TextureFontLoadTest, OptionalKeysMayBeMissing) {
    Metrics metrics;
    // Leaves just the texture and the cell sizes in the description.
    metrics.bold = metrics.mono = metrics.maps = metrics.widths = "";
    const std::unique_ptr<TextureFont> font = load(metrics.text());
    ASSERT_NE(font, nullptr);
    EXPECT_FALSE(font->hasGlyph('A'));
    font->bold = true; // without bold cells bold draws the normal ones
    // With no maps the character falls back to cell 0. That cell has no ink, so its width is 0.7 x
    // 16 = 11.2, truncated to 11.
    EXPECT_NEAR(font->getTextWidth("\x01", Size), (11 - 0.01f) / 640.0f, 1e-7f);
}

TEST(TextureFontSampleTest, TheSampleFontLoadsOnTheNullDevice) {
    const std::string folder = std::string(SAMPLE_DIR) + "/shared/font/";
    MemoryFileLoader& files = MemoryFileLoader::global();
    const std::string description = TempDir::read(folder + "defaultFont.xml");
    ASSERT_FALSE(description.empty());
    files.files["memory/sample/defaultFont.xml"] = description;
    // The 9 is the length of "<texture>". Taking the image name from the description keeps the
    // test working when the sample's image is renamed.
    const std::string::size_type start = description.find("<texture>") + 9;
    const std::string image = description.substr(start, description.find("</texture>") - start);
    // The image must be in the table before the load, beside the description that names it.
    files.files["memory/sample/" + image] = TempDir::read(folder + image);

    // Declared before the font and therefore destroyed after it.
    NullRenderDevice device;
    RecordingLogSink log;
    const std::unique_ptr<TextureFont> font =
        loadTextureFont("memory/sample/defaultFont.xml", &device);
    ASSERT_NE(font, nullptr);
    // The escapes are UTF-8 for four two-byte letters and the three-byte euro sign, so multi-byte
    // decoding is exercised along with ASCII.
    const char* const text = "Harrowfield 0123456789 \xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F \xE2\x82\xAC";
    font->renderText(text, 0.5f, 0.5f, 0.03f, false);
    EXPECT_EQ(log.joined(), ""); // every character has a glyph
    // Codes 32 to 126 are the printable ASCII characters, space included.
    for (u32 code = 32; code < 127; ++code)
        EXPECT_TRUE(font->hasGlyph(code)) << code;
    // A fixed-pitch face: every character advances alike, bold too, and the space as well.
    const f32 pitch = font->getTextWidth("i", 0.05f);
    EXPECT_EQ(font->getTextWidth("M", 0.05f), pitch);
    // The string has 14 characters. Adding 14 advances in floating point can round differently
    // from one multiplication, hence a tolerance here and an exact comparison for single letters.
    EXPECT_NEAR(font->getTextWidth("Harrowfield 01", 0.05f), 14 * pitch, 1e-5f);
    font->bold = true;
    EXPECT_NEAR(font->getTextWidth("Harrowfield 01", 0.05f), 14 * pitch, 1e-5f);
    font->render();
}

// Small text samples the smaller mipmap levels, where a cell's border blends with its
// neighbours' (a level-2 texel covers 4 x 4 texels): ink near a border shows as faint marks
// beside the letters. The glyphs keep 4 texels from the left and right borders, and every
// other row of cells is empty, so no cell has ink above or below it.
TEST(TextureFontSampleTest, TheSampleGlyphsKeepClearOfTheirNeighbours) {
    const std::string png = TempDir::read(std::string(SAMPLE_DIR) + "/shared/font/defaultFont.png");
    RawImage image;
    ASSERT_TRUE(readPngImage(reinterpret_cast<const u8*>(png.data()), static_cast<u32>(png.size()),
                             image));
    ASSERT_EQ(image.channels, 1u);
    constexpr u32 Cell = 32;
    constexpr u32 Gutter = 4;
    u32 inked = 0;
    u32 nearBorder = 0;
    u32 inEmptyRow = 0;
    for (u32 y = 0; y < image.height; ++y) {
        for (u32 x = 0; x < image.width; ++x) {
            if (image.data[y * image.width + x] == 0) continue;
            ++inked;
            // Each condition adds 0 or 1. Within a 32-texel cell, columns 0 to 3 and 28 to 31 must
            // be blank.
            nearBorder += x % Cell < Gutter || x % Cell >= Cell - Gutter;
            // Odd rows of cells must be blank: y = 40 lies in row 40 / 32 = 1 and would count.
            inEmptyRow += y / Cell % 2;
        }
    }
    // A wholly blank image would meet the two checks below, so some ink is required first.
    EXPECT_GT(inked, 0u);
    EXPECT_EQ(nearBorder, 0u);
    EXPECT_EQ(inEmptyRow, 0u);
    // The decoded pixels belong to the caller and are released with free, not delete.
    std::free(image.data);
}

} // namespace
