/*
 * Checks reading, setting, adding and summing over areas of a small density map against results
 * worked out by hand, plus one random comparison for rectangle sums. The fixture builds a fresh
 * map for each test; its helpers write and read single pixels, and test() builds the channel test
 * that the area calls take, which some tests then alter. Calls return a sum and report the rest
 * through a counters object, which is often reused from call to call, so the expected counts also
 * depend on each call starting them anew.
 */
#include "base/terrain/DensityMap.h"

#include "base/terrain/DensityTestSupport.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

namespace {

// An 8 x 8 map of 8 channels: a 3-bit type index and a 4-bit value in channels 3 to 6.
// The 2 x 2 block at (2, 2) holds (type, value): (3, 2) (5, 2) / (3, 0) (3, 4).
class DensityMapAreaOperationsTest : public testing::Test {
protected:
    // The type fills channels 0 to 2 and the value channels 3 to 6, so (3, 2) is stored as 3 + 2 *
    // 8 = 19. Channel 7 belongs to neither.
    static constexpr u32 TypeChannels = 3;
    static constexpr u32 ValueChannel = 3;
    static constexpr u32 ValueChannels = 4;

    DensityMapAreaOperationsTest() : map(makeDensityMap(8, 8, TypeChannels)) {
        put(2, 2, 3, 2);
        put(3, 2, 5, 2);
        put(2, 3, 3, 0);
        put(3, 3, 3, 4);
    }

    // Writes the two ranges separately and leaves channel 7 as it was.
    void put(u32 x, u32 z, u32 type, u32 value) {
        setChannelsAt(*map, x, z, 0, TypeChannels, type);
        setChannelsAt(*map, x, z, ValueChannel, ValueChannels, value);
    }
    u32 typeAt(u32 x, u32 z) const { return channelsAt(*map, x, z, 0, TypeChannels); }
    u32 valueAt(u32 x, u32 z) const { return channelsAt(*map, x, z, ValueChannel, ValueChannels); }

    // The defaults let every value of the 4-bit range through: 0 to INT_MAX, no mask and no
    // exclusion. Compare mode 0 asks for an equal type, 1 for a different one, and 2 accepts any.
    // The channel range sits between the compare and the limits in the struct, so the order
    // differs from the parameters.
    static DensityChannelTest test(u32 compareMode, u32 compareValue = 0, i32 minValue = 0,
                                   i32 maxValue = INT_MAX, u32 mask = 0, u32 exclusion = 0) {
        return {compareMode, compareValue, ValueChannel, ValueChannels,
                minValue,    maxValue,     mask,         exclusion};
    }

    // The 2 x 2 block and a single pixel of it.
    static constexpr DensityParallelogram Block{2, 2, 1, 0, 0, 1};
    // Sides of length 0 still cover the pixel they start on, just as sides of length 1 cover two
    // pixels.
    static constexpr DensityParallelogram Pixel32{3, 2, 0, 0, 0, 0};

    std::unique_ptr<DensityMap> map;
};

TEST_F(DensityMapAreaOperationsTest, ReadingCountsPixelsThatPassEveryTest) {
    // The block's values are 2, 2, 0 and 4. Mask 6 drops only the 0, exclusion 2 drops both 2s,
    // and the range 1 to 3 keeps only them.
    const struct {
        const char* name;
        DensityChannelTest test;
        i32 shift;
        // A shift changes the sum but not the matches. With -1 the pixels add 1 + 1 + 0 + 3 = 5,
        // the 0 being held at 0 instead of adding -1; with -3 only the 4 still adds 1.
        u32 sum, matched;
    } cases[] = {
        {"type equal 3", test(0, 3), 0, 6, 3},
        {"type not 3", test(1, 3), 0, 2, 1},
        {"any type", test(2), 0, 8, 4},
        {"mask 6", test(2, 0, 0, INT_MAX, 6), 0, 8, 3},
        {"exclusion 2", test(2, 0, 0, INT_MAX, 0, 2), 0, 4, 2},
        {"range 1 to 3", test(2, 0, 1, 3), 0, 4, 2},
        {"return shift -1", test(2), -1, 5, 4},
        {"return shift -3", test(2), -3, 1, 4},
        {"return shift +10", test(2), 10, 48, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DensityAreaCounters counters;
        EXPECT_EQ(map->getParallelogram(Block, c.test, c.shift, counters), c.sum);
        EXPECT_EQ(counters.total, 4u);
        EXPECT_EQ(counters.matched, c.matched);
    }
    EXPECT_EQ(map->getParallelogramArea(Block), 4u);
    // The part beyond the map's edge isn't counted: an area of 11 x 11 positions gives 8 x 8 = 64.
    EXPECT_EQ(map->getParallelogramArea({0, 0, 10, 0, 0, 10}), 64u);
}

TEST_F(DensityMapAreaOperationsTest, ValueTestsFollowRangeMaskAndExclusion) {
    const DensityChannelTest masked = test(2, 0, 0, INT_MAX, 6);
    const DensityChannelTest excluded = test(2, 0, 0, INT_MAX, 0, 1);
    for (u32 v = 0; v < 16; ++v) {
        // One shared bit is enough to pass the mask: 2 passes mask 6 although bit 2 is clear. The
        // exclusion works the other way, and one shared bit fails the value.
        EXPECT_EQ(masked.valuePasses(v), (v & 6) != 0) << v;
        EXPECT_EQ(excluded.valuePasses(v), v % 2 == 0) << v;
    }
    // These have neither bit 1 nor bit 2 set.
    EXPECT_FALSE(masked.valuePasses(0) || masked.valuePasses(1) || masked.valuePasses(8) ||
                 masked.valuePasses(9));
    EXPECT_FALSE(test(2, 0, 3, 5).valuePasses(6));
    EXPECT_TRUE(test(2, 0, -4, -1).valuePasses(0xFFFFFFFF)); // signed comparison
}

// A pixel whose type index fails the compare holds 0 for the value tests: it is written
// when 0 passes them, and its old value never reaches the sum.
TEST_F(DensityMapAreaOperationsTest, SettingTreatsOtherTypesAsZero) {
    DensityAreaCounters counters;
    // The pixel holds (5, 2), fails the compare and counts as 0, which the range accepts. It
    // becomes (3, 1), and its old 2 stays out of the sum.
    EXPECT_EQ(map->setParallelogram(Pixel32, test(0, 3), 0, 1, 3, counters), 0u);
    EXPECT_EQ(typeAt(3, 2), 3u);
    EXPECT_EQ(valueAt(3, 2), 1u);
    EXPECT_EQ(counters.written, 1u);
    EXPECT_EQ(counters.total, 1u);

    put(3, 2, 5, 2);
    // With a minimum of 1 the assumed 0 fails, although the stored 2 would have passed, so the
    // pixel keeps both type and value.
    EXPECT_EQ(map->setParallelogram(Pixel32, test(0, 3, 1), 0, 1, 3, counters), 0u);
    EXPECT_EQ(typeAt(3, 2), 5u);
    EXPECT_EQ(valueAt(3, 2), 2u);
    EXPECT_EQ(counters.written, 0u);

    // The sum is 2 + 0 + 4 from the three pixels of type 3. The pixel of type 5 is written too but
    // adds nothing, hence 4 written.
    EXPECT_EQ(map->setParallelogram(Block, test(0, 3), 0, 9, -1, counters), 6u);
    EXPECT_EQ(counters.written, 4u);
    EXPECT_EQ(valueAt(3, 2), 9u);
    EXPECT_EQ(typeAt(3, 2), 5u); // -1 leaves the type alone
    EXPECT_EQ(valueAt(2, 3), 9u);
    // The changed rectangle is given as its first pixel and its size, here exactly the block.
    EXPECT_EQ(counters.changedX, 2u);
    EXPECT_EQ(counters.changedZ, 2u);
    EXPECT_EQ(counters.changedWidth, 2u);
    EXPECT_EQ(counters.changedHeight, 2u);
    // The neighbours left and right of the block must stay untouched.
    EXPECT_EQ(valueAt(1, 2), 0u);
    EXPECT_EQ(valueAt(4, 3), 0u);
}

// A value wider than the range keeps the pixel's other channels.
TEST_F(DensityMapAreaOperationsTest, WritesStayInsideTheirRange) {
    // Sets the one channel above the value range, which the oversized write below must keep.
    setChannelsAt(*map, 2, 2, 7, 1, 1);
    DensityAreaCounters counters;
    // 0xFF is cut to the 4 value bits and 0x7F to the 3 type bits, so the pixel ends as 7 + 15 * 8
    // + 128 = 255.
    map->setParallelogram(Block, test(2), 0, 0xFF, 0x7F, counters);
    EXPECT_EQ(valueAt(2, 2), 15u);
    EXPECT_EQ(typeAt(2, 2), 7u);
    EXPECT_EQ(channelsAt(*map, 2, 2, 7, 1), 1u);
    EXPECT_EQ(channelsAt(*map, 4, 2, 0, 8), 0u);
}

TEST_F(DensityMapAreaOperationsTest, AddingClampsToTheRange) {
    // The change is what really happened after clamping: 3 - 5 stops at 0 and counts -3, and 2 +
    // 10 in 2 bits stops at 3 and counts 1. INT_MIN would overflow if it were added in 32 bits.
    const struct {
        const char* name;
        u32 channels, before;
        i32 delta;
        u32 after;
        i32 changeSum;
    } cases[] = {
        {"down to 0", 4, 3, -5, 0, -3},          {"up to the 2-bit limit", 2, 2, 10, 3, 1},
        {"inside the range", 4, 3, 4, 7, 4},     {"unchanged still written", 4, 15, 1, 15, 0},
        {"extreme delta", 4, 3, INT_MIN, 0, -3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fills all 4 value channels even for the 2-bit case, so nothing from the previous case is
        // left above the narrow range.
        setChannelsAt(*map, 5, 5, ValueChannel, 4, c.before);
        DensityChannelTest narrow = test(2);
        narrow.numChannels = c.channels;
        DensityAreaCounters counters;
        // One pixel and no shift, so the returned sum is the value before the addition.
        EXPECT_EQ(map->addParallelogram({5, 5, 0, 0, 0, 0}, narrow, 0, c.delta, -1, counters),
                  c.before);
        EXPECT_EQ(channelsAt(*map, 5, 5, ValueChannel, c.channels), c.after);
        EXPECT_EQ(counters.changeSum, c.changeSum);
        // A pixel that passes counts as written even when clamping leaves it at 15.
        EXPECT_EQ(counters.written, 1u);
    }
}

// Rectangle sums read positions outside the map at its nearest edge pixel.
TEST_F(DensityMapAreaOperationsTest, RegionSumsClampPositionsToTheEdge) {
    // Column 0 holds 5 with type 0 on even rows and 1 on odd rows; column 1 holds 7 with type 1.
    for (u32 z = 0; z < 8; ++z) {
        put(0, z, z % 2, 5);
        put(1, z, 1, 7);
    }
    // Columns -2 and -1 read column 0, so each row gives 5 + 5 + 5 + 7 = 22.
    EXPECT_EQ(map->getRegionSum(-2, 0, 4, 2, ValueChannel, ValueChannels, 0, 2, 0), 44u);
    // Clamped positions take the edge pixel's type as well: row 0 has type 0 at the edge and keeps
    // only the 7, row 1 keeps everything.
    EXPECT_EQ(map->getRegionSum(-2, 0, 4, 2, ValueChannel, ValueChannels, 0, 0, 1), 7u + 15 + 7);
    // The shift is applied per position and floored at 0: the 5s add nothing and each 7 adds 1.
    EXPECT_EQ(map->getRegionSum(-2, 0, 4, 2, ValueChannel, ValueChannels, -6, 2, 0), 2u);
    // An empty or negative count gives 0.
    EXPECT_EQ(map->getRegionSum(0, 0, 0, 5, ValueChannel, ValueChannels, 0, 2, 0), 0u);
    EXPECT_EQ(map->getRegionSum(0, 0, 5, -1, ValueChannel, ValueChannels, 0, 2, 0), 0u);

    // Against a position-by-position sum, for rectangles around and beyond the map.
    std::mt19937 random(3);
    for (int n = 0; n < 300; ++n) {
        // Starts from -10 to 9 and up to 19 columns or rows give rectangles inside, across and
        // wholly beyond the edges, as well as empty ones.
        const i32 x0 = static_cast<i32>(random() % 20) - 10,
                  z0 = static_cast<i32>(random() % 20) - 10;
        const i32 columns = static_cast<i32>(random() % 20), rows = static_cast<i32>(random() % 20);
        u32 expected = 0;
        for (i32 z = z0; z < z0 + rows; ++z)
            for (i32 x = x0; x < x0 + columns; ++x)
                expected += valueAt(static_cast<u32>(std::clamp(x, 0, 7)),
                                    static_cast<u32>(std::clamp(z, 0, 7)));
        ASSERT_EQ(map->getRegionSum(x0, z0, columns, rows, ValueChannel, ValueChannels, 0, 2, 0),
                  expected);
    }
    // Huge counts are summed without visiting every position: all of these read pixel
    // (0, 7), value 5 + 1, and the sum wraps like any 32-bit sum.
    EXPECT_EQ(map->getRegionSum(INT_MIN, 7, INT_MAX, 1, ValueChannel, ValueChannels, 1, 2, 0),
              static_cast<u32>(static_cast<u64>(INT_MAX) * 6));
}

// Ranges beyond the pixel, or wider than 16 bits, are refused: nothing read or written.
TEST_F(DensityMapAreaOperationsTest, ChannelRangesOutsideThePixelAreRefused) {
    RecordingLogSink log;
    DensityChannelTest beyond = test(2);
    // Channels 6 to 9 run past the 8-bit pixel.
    beyond.firstChannel = 6;
    DensityChannelTest wide = test(2);
    wide.firstChannel = 0;
    wide.numChannels = 17;
    DensityChannelTest hugeFirst = test(2);
    // The end wraps to 0 in 32 bits, 0xFFFFFFF0 + 16, so a plain first + count check would let
    // this range through.
    hugeFirst.firstChannel = 0xFFFFFFF0;
    hugeFirst.numChannels = 16;
    for (const DensityChannelTest& t : {beyond, wide, hugeFirst}) {
        DensityAreaCounters counters;
        EXPECT_EQ(map->setParallelogram({0, 0, 8, 0, 0, 8}, t, 0, 1, -1, counters), 0u);
        EXPECT_EQ(map->addParallelogram({0, 0, 8, 0, 0, 8}, t, 0, 1, -1, counters), 0u);
        EXPECT_EQ(map->getParallelogram({0, 0, 8, 0, 0, 8}, t, 0, counters), 0u);
        // Here the value test is valid and only the mask test has the bad range; that alone must
        // stop the write.
        EXPECT_EQ(
            map->setMaskedParallelogram({0, 0, 8, 0, 0, 8}, test(2), 0, *map, t, 1, -1, counters),
            0u);
        EXPECT_EQ(counters.written, 0u);
        EXPECT_EQ(map->getRegionSum(0, 0, 8, 8, t.firstChannel, t.numChannels, 0, 2, 0), 0u);
    }
    EXPECT_EQ(valueAt(0, 0), 0u);
    EXPECT_EQ(valueAt(3, 3), 4u);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // log begins with an error.
    EXPECT_EQ(log.joined().rfind("Error: ", 0), 0u);
}

// Mask maps of the same, twice and half the size; the mask test includes the mask map's
// own type index.
TEST_F(DensityMapAreaOperationsTest, MasksOfOtherSizesScaleTheirPixels) {
    const auto same = makeDensityMap(8, 4, 1, "memory/mask8.brle");
    const auto twice = makeDensityMap(16, 4, 1, "memory/mask16.brle");
    const auto half = makeDensityMap(4, 4, 1, "memory/mask4.brle");
    // Mask pixels have 1 type bit and a 3-bit value above it, so 0b0011 is type 1 with value 1,
    // the only combination maskTest accepts.
    setChannelsAt(*same, 6, 1, 0, 4, 0b0011);
    setChannelsAt(*same, 6, 2, 0, 4, 0b0010); // value matches but type index 0 fails
    // Matches the centre of map pixel (2, 3): (2.5, 3.5) doubled is (5, 7). At half the size, mask
    // pixel (1, 2) covers map columns 2 and 3 and rows 4 and 5.
    setChannelsAt(*twice, 5, 7, 0, 4, 0b0011);
    setChannelsAt(*half, 1, 2, 0, 4, 0b0011);
    const DensityChannelTest maskTest{0, 1, 1, 3, 1, 1, 0, 0};

    const struct {
        const char* name;
        const DensityMap& mask;
        std::vector<std::pair<u32, u32>> passing;
    } cases[] = {
        {"same size", *same, {{6, 1}}},
        {"twice the size", *twice, {{2, 3}}},
        {"half the size", *half, {{2, 4}, {3, 4}, {2, 5}, {3, 5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case changed types and values, so every pixel goes back to type 1 and value
        // 2, including the fixture's block.
        for (u32 z = 0; z < 8; ++z)
            for (u32 x = 0; x < 8; ++x)
                put(x, z, 1, 2);
        DensityAreaCounters counters;
        EXPECT_EQ(
            map->getMaskedParallelogram({0, 0, 7, 0, 0, 7}, test(2), 0, c.mask, maskTest, counters),
            2 * c.passing.size());
        // Pixels stopped by the mask still count towards the total.
        EXPECT_EQ(counters.total, 64u);
        EXPECT_EQ(counters.matched, c.passing.size());

        // Returns the values from before the addition, 2 per passing pixel, which then hold 5.
        EXPECT_EQ(map->addMaskedParallelogram({0, 0, 7, 0, 0, 7}, test(2), 0, c.mask, maskTest, 3,
                                              -1, counters),
                  2 * c.passing.size());
        EXPECT_EQ(counters.changeSum, static_cast<i32>(3 * c.passing.size()));
        // Changes only the type: the values checked below must still be the 5 left by the
        // addition.
        map->setTypeIndexMaskedParallelogram({0, 0, 7, 0, 0, 7}, c.mask, maskTest, 6, counters);
        EXPECT_EQ(counters.written, c.passing.size());
        EXPECT_EQ(counters.total, 64u);
        u32 changed = 0;
        for (u32 z = 0; z < 8; ++z)
            for (u32 x = 0; x < 8; ++x) {
                const bool passes =
                    std::count(c.passing.begin(), c.passing.end(), std::pair{x, z}) != 0;
                EXPECT_EQ(valueAt(x, z), passes ? 5u : 2u) << x << "," << z;
                EXPECT_EQ(typeAt(x, z), passes ? 6u : 1u) << x << "," << z;
                changed += passes;
            }
        // Fails if a listed pixel lies outside the map or is listed twice, since the loop would
        // not find it as often as it is listed.
        EXPECT_EQ(changed, c.passing.size());
        map->setMaskedParallelogram({0, 0, 7, 0, 0, 7}, test(2), 0, c.mask, maskTest, 9, 2,
                                    counters);
        EXPECT_EQ(counters.written, c.passing.size());
    }
}

TEST_F(DensityMapAreaOperationsTest, UnloadedMapsReadNothing) {
    // Every call below has to cope with a map that has no pixels: even the area, otherwise 4 for
    // this block, is 0.
    map->unload();
    DensityAreaCounters counters;
    EXPECT_EQ(map->getParallelogram(Block, test(2), 0, counters), 0u);
    EXPECT_EQ(map->setParallelogram(Block, test(2), 0, 1, -1, counters), 0u);
    EXPECT_EQ(map->getParallelogramArea(Block), 0u);
    EXPECT_EQ(map->getRegionSum(0, 0, 4, 4, 0, 4, 0, 2, 0), 0u);
    EXPECT_EQ(counters.total, 0u);
}

} // namespace
