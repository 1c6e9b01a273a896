/*
 * Compares two writers of glyph quads: the plain one, which takes any range of glyphs, and the
 * AVX2 one, which handles whole groups of four and leaves the rest to the plain one.
 */
#include "base/render/FontQuads.h"

#include "base/util/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Every glyph count up to a few batches, with edges of every kind (ordinary, fractional,
// beyond the four screens, infinite, NaN), random cells, colours and heights: the AVX2 quads
// must be the bytes of the one-glyph-at-a-time writer.
TEST(FontQuads, Avx2QuadsMatchTheGlyphByGlyphWriter) {
    // Skipped rather than failed, since running AVX2 instructions on a processor without them
    // would stop the program.
    if (!cpuRunsAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    // A fixed seed gives the same sequence each run, so a failing count can be repeated.
    std::mt19937 random(1234);
    std::vector<std::array<u32, 4>> corners(64);
    for (auto& cell : corners)
        for (u32& word : cell)
            word = random();
    const f32 oddEdges[] = {0.0f,
                            -0.0f,
                            1e9f,
                            -1e9f,
                            2559.9f,
                            -0.49f,
                            std::numeric_limits<f32>::infinity(),
                            -std::numeric_limits<f32>::infinity(),
                            std::numeric_limits<f32>::quiet_NaN()};
    std::uniform_real_distribution<f32> onScreen(-100.0f, 2700.0f);
    // From 0 to 40 covers an empty text, every remainder after groups of four, and up to ten full
    // groups.
    for (u32 count = 0; count <= 40; ++count) {
        SCOPED_TRACE(count);
        std::vector<u32> cells(count);
        std::vector<f32> lefts(count);
        for (u32 g = 0; g < count; ++g) {
            // The remainder keeps each cell index inside the 64 entries of the corner table.
            cells[g] = random() % corners.size();
            lefts[g] =
                random() % 4 == 0 ? oddEdges[random() % std::size(oddEdges)] : onScreen(random);
        }
        const u8 color[4] = {static_cast<u8>(random()), static_cast<u8>(random()),
                             static_cast<u8>(random()), static_cast<u8>(random())};
        const FontQuadInput input{cells.data(),
                                  lefts.data(),
                                  count % 3 == 0 ? 16.0f : onScreen(random),
                                  static_cast<i16>(random()),
                                  static_cast<i16>(random()),
                                  color,
                                  corners.data()};
        // Six vertices per glyph, with spare room after the last quad that the comparison leaves
        // out.
        const std::size_t vertices = 6 * std::size_t{count} + FontQuadSpareVertices;
        std::vector<FontVertex> expected(vertices), actual(vertices);
        writeFontQuads(input, 0, count, expected.data());
        // Returns how many glyphs it wrote. For 11 glyphs that is 8, and the plain writer then
        // fills in glyphs 8 to 10.
        const u32 written = writeFontQuadsAvx2(input, count, actual.data());
        EXPECT_EQ(written, count / 4 * 4);
        writeFontQuads(input, written, count, actual.data());
        // Comparing bytes also tells 0 from -0 and lets equal NaN patterns match, which a float
        // comparison would not.
        EXPECT_EQ(std::memcmp(expected.data(), actual.data(), 6 * count * sizeof(FontVertex)), 0);
    }
}

} // namespace
