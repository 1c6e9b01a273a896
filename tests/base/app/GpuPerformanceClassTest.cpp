/*
 * Checks how an adapter name becomes a performance class from 0 to 3. The table is searched in
 * order and the first row whose fragment occurs in the name decides; with no such row the caller's
 * fallback is returned. Runs of blanks in the name are reduced first, by the same squeezing that
 * is tested on its own. Class names given as text are parsed separately, and unknown text yields
 * 1.
 */
#include "base/app/GpuPerformanceClass.h"

#include <gtest/gtest.h>

namespace {

// Row order is behaviour here, because the first match wins, so both ends of the table are pinned
// along with its size.
TEST(GpuPerformanceClassTest, TheTableKeepsItsOrderAndSize) {
    const auto table = getGpuPerformanceTable();
    ASSERT_EQ(table.size(), 228u);
    EXPECT_STREQ(table.front().fragment, "Intel");
    EXPECT_STREQ(table.back().fragment, "GeForce GTX 695");
    EXPECT_EQ(table.back().performanceClass, 3u);
    for (const GpuPerformanceEntry& entry : table)
        EXPECT_LE(entry.performanceClass, 3u) << entry.fragment;
}

TEST(GpuPerformanceClassTest, TheFirstMatchingRowDecides) {
    const struct {
        const char* adapter;
        u32 expected;
    } cases[] = {
        // An earlier, shorter fragment shadows a later, longer one.
        {"ATI Radeon HD 4850 X2", 2},
        {"AMD Radeon HD 6970M", 3},
        {"ATI Mobility Radeon HD 6970", 3},
        {"Intel(R) HD Graphics 4000", 0},
        {"NVIDIA GeForce GTX 560 Ti", 3},
        {"nvidia geforce gtx 680", 3}, // without regard to case
        {"GeForce GT 640", 1},         // no row: the fallback
        {"Mesa llvmpipe", 1},
        {"", 1},
        // Two blanks become one; three leave two, which no fragment has.
        {"ATI  Radeon  HD  5850", 2},
        {"ATI Radeon   HD 5850", 1},
        {"ATI Radeon    HD 5850", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detectGpuPerformanceClass(c.adapter, 1), c.expected) << c.adapter;
    // A fallback other than 1 shows that the result comes from the argument; a null name takes it
    // too.
    EXPECT_EQ(detectGpuPerformanceClass("Unknown", 3), 3u);
    EXPECT_EQ(detectGpuPerformanceClass(nullptr, 2), 2u);
}

// Pairs are replaced from left to right and the result is not scanned again: five blanks are two
// pairs and a single one, which leaves three.
TEST(GpuPerformanceClassTest, PairsOfBlanksAreSqueezedOnce) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"", ""},           {"a b", "a b"},       {"a  b", "a b"},  {"a   b", "a  b"},
        {"a    b", "a  b"}, {"a     b", "a   b"}, {"  a  ", " a "}, {"   ", "  "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(squeezeDoubleBlanks(c.text), c.expected) << '"' << c.text << '"';
}

// Apart from case the whole text has to match: a leading blank or a doubled inner one is not
// forgiven and gives 1.
TEST(GpuPerformanceClassTest, ClassNamesParseWithoutRegardToCase) {
    const struct {
        const char* text;
        u32 expected;
    } cases[] = {
        {"low", 0},       {"LOW", 0},       {"Medium", 1},     {"high", 2},
        {"Very High", 3}, {"VERY HIGH", 3}, {"very  high", 1}, {"veryhigh", 1},
        {"ultra", 1},     {"auto", 1},      {"", 1},           {" low", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseGpuPerformanceClass(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(parseGpuPerformanceClass(nullptr), 1u);
}

} // namespace
