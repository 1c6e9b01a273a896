/*
 * Checks the row spans that ParallelogramRasterizer yields for a parallelogram on a pixel grid,
 * and the tie rule of findMaxFloatIndex. The helper spans runs one whole walk, begin first and
 * then getRowSpan row by row, and collects inclusive spans that the shape tests compare with lists
 * worked out by hand. Expected boxes come from rectangle, and pixelCount adds up the covered
 * pixels. The random test knows no expected shape and asserts only that rows and columns stay
 * below the grid's size.
 */
#include "base/terrain/ParallelogramRasterizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

struct Span {
    u32 row, first, last;
    bool operator==(const Span&) const = default;
};

// gtest finds this through argument-dependent lookup, so it has to stay in Span's namespace;
// without it a failed comparison would print raw bytes.
std::ostream& operator<<(std::ostream& out, const Span& s) {
    return out << "row " << s.row << ": " << s.first << ".." << s.last;
}

// The non-empty spans of the walk, as the area operations see them.
std::vector<Span> spans(u32 width, u32 height, const DensityParallelogram& area, f32 start = 0.5f,
                        f32 end = 0.5f) {
    ParallelogramRasterizer raster;
    raster.begin(width, height, area, start, end);
    std::vector<Span> result;
    // firstRow advances together with i, so it is the grid row of the span just read when that
    // span is stored.
    for (u32 i = 0; i < raster.rowCount; ++i, ++raster.firstRow) {
        u32 first, last;
        raster.getRowSpan(i, start, end, first, last);
        // An empty row reports first > last. It has to be dropped here because pixelCount
        // subtracts unsigned values and would wrap around.
        if (first <= last) result.push_back({raster.firstRow, first, last});
    }
    return result;
}

u32 pixelCount(const std::vector<Span>& rows) {
    u32 count = 0;
    for (const Span& s : rows)
        count += s.last - s.first + 1;
    return count;
}

std::vector<Span> rectangle(u32 firstRow, u32 lastRow, u32 first, u32 last) {
    std::vector<Span> rows;
    for (u32 r = firstRow; r <= lastRow; ++r)
        rows.push_back({r, first, last});
    return rows;
}

TEST(ParallelogramRasterizerTest, AxisAlignedAreasCoverTheirCornerPixels) {
    const struct {
        const char* name;
        DensityParallelogram area;
        std::vector<Span> expected;
    } cases[] = {
        {"integer square", {0, 0, 10, 0, 0, 10}, rectangle(0, 10, 0, 10)},
        {"fractional corner", {2.2f, 3.7f, 4, 0, 0, 2}, rectangle(4, 6, 2, 6)},
        {"clamped at the origin", {-5, -5, 10, 0, 0, 10}, rectangle(0, 5, 0, 5)},
        {"edges given the other way round", {10, 10, -10, 0, 0, -10}, rectangle(0, 10, 0, 10)},
        {"clamped at the far side", {60, 60, 10, 0, 0, 10}, rectangle(60, 63, 60, 63)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spans(64, 64, c.area), c.expected);
    }
    EXPECT_EQ(pixelCount(spans(64, 64, {0, 0, 10, 0, 0, 10})), 121u);
    EXPECT_EQ(pixelCount(spans(64, 64, {2.2f, 3.7f, 4, 0, 0, 2})), 15u);
    EXPECT_EQ(pixelCount(spans(64, 64, {-5, -5, 10, 0, 0, 10})), 36u);
}

TEST(ParallelogramRasterizerTest, DiamondRowsGrowAndShrink) {
    const std::vector<Span> rows = spans(64, 64, {10, 0, 5, 5, -5, 5});
    ASSERT_EQ(rows.size(), 11u);
    for (u32 r = 0; r <= 10; ++r) {
        // The corners are (10, 0), (15, 5), (10, 10) and (5, 5), so the half width peaks at row 5.
        // Row 3 covers 7..13, and the widths 1, 3, .. 11, .. 3, 1 add up to 61.
        const u32 half = r <= 5 ? r : 10 - r;
        EXPECT_EQ(rows[r], (Span{r, 10 - half, 10 + half}));
    }
    EXPECT_EQ(pixelCount(rows), 61u);
}

// A sheared area: each row's span follows the slanted edges.
TEST(ParallelogramRasterizerTest, ShearedRowsFollowTheEdges) {
    const std::vector<Span> rows = spans(32, 32, {0, 0, 4, 0, 8, 8});
    ASSERT_EQ(rows.size(), 9u);
    for (u32 r = 0; r <= 8; ++r)
        EXPECT_EQ(rows[r], (Span{r, r, r + 4}));
}

// The bit vector maps' offsets (-0.5, 0.5) cover a pixel when its square overlaps the area.
TEST(ParallelogramRasterizerTest, BitMapOffsetsWidenTheStart) {
    // The start 1.6 - 0.5 = 1.1 falls in pixel 1, while the default offset gives 2.1 and pixel 2.
    // The end 3.6 + 0.5 = 4.1 is pixel 4 both times.
    EXPECT_EQ(spans(16, 16, {1.6f, 1.6f, 2, 0, 0, 2}, -0.5f, 0.5f), rectangle(1, 4, 1, 4));
    EXPECT_EQ(spans(16, 16, {1.6f, 1.6f, 2, 0, 0, 2}), rectangle(2, 4, 2, 4));
}

TEST(ParallelogramRasterizerTest, FlatAreasCoverOneLine) {
    EXPECT_EQ(spans(16, 16, {2, 3, 5, 0, 0, 0}), rectangle(3, 3, 2, 7));
    EXPECT_EQ(pixelCount(spans(16, 16, {2, 3, 0, 0, 0, 0})), 1u);
}

TEST(ParallelogramRasterizerTest, EmptyGridHasNoRows) {
    EXPECT_TRUE(spans(0, 0, {0, 0, 4, 0, 0, 4}).empty());
}

// Whatever the input (huge, negative, not a number, rounding offsets that reach past the
// last pixel), every span stays inside the grid.
TEST(ParallelogramRasterizerTest, SpansNeverLeaveTheGrid) {
    std::mt19937 random(7);
    const f32 specials[] = {std::numeric_limits<f32>::quiet_NaN(),
                            std::numeric_limits<f32>::infinity(),
                            -std::numeric_limits<f32>::infinity(),
                            1e30f,
                            -1e30f,
                            0.49999f,
                            0};
    std::uniform_real_distribution<f32> coordinate(-40.0f, 80.0f);
    for (int n = 0; n < 20000; ++n) {
        const u32 width = 1 + random() % 40, height = 1 + random() % 40;
        f32 v[6];
        // One value in eight is drawn from the specials, so a little over half of the areas hold
        // at least one.
        for (f32& x : v)
            x = random() % 8 == 0 ? specials[random() % std::size(specials)] : coordinate(random);
        const DensityParallelogram area{v[0], v[1], v[2], v[3], v[4], v[5]};
        for (const auto& [start, end] : {std::pair{0.5f, 0.5f}, std::pair{-0.5f, 0.5f}}) {
            // Checking last is enough for the columns, since spans keeps only entries with first
            // <= last.
            for (const Span& s : spans(width, height, area, start, end)) {
                ASSERT_LT(s.row, height);
                ASSERT_LT(s.last, width);
            }
        }
    }
}

TEST(ParallelogramRasterizerTest, FindMaxFloatIndexTakesTheFirstLargest) {
    const f32 values[] = {1, 5, 3, 5};
    // The 5 at index 1 wins over the equal one at index 3. A count of 0 also gives 0, so the
    // result alone does not tell an empty array from a maximum in front.
    EXPECT_EQ(findMaxFloatIndex(values, 4), 1u);
    EXPECT_EQ(findMaxFloatIndex(values, 1), 0u);
    EXPECT_EQ(findMaxFloatIndex(values, 0), 0u);
}

} // namespace
