// Maps of 8 and 16 channels take loops of their own. An 8-channel map is checked against a
// twin of 9 channels (same values, the extra channel 0), which takes the loops for any
// layout; a 16-channel map (BRLE holds at most 16 bits a pixel) against an 8-channel twin
// holding its low byte, with tests inside that byte and its high byte left alone. Every
// operation must give both the same results and leave both the same values.
#include "base/terrain/DensityMap.h"

#include "base/terrain/DensityTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

namespace {

// An odd side that is no multiple of 8, so rows of pixels do not line up with round block sizes;
// the fields layouts use four times this, 92.
constexpr u32 Size = 23;

// One logical map held in two layouts: both are written with the same values and given the same
// calls, so a difference between them is a failure.
struct Twins {
    std::unique_ptr<DensityMap> fast;
    std::unique_ptr<DensityMap> general;
};

// An 8-channel map gets 9 channels and anything else gets 8, so the 16-channel maps are compared
// with a map half as wide.
u32 twinChannels(u32 channels) {
    return channels == 8 ? 9 : 8;
}

// A byte computed from the position, so expectSameValues can work it out again instead of storing
// it. Neighbours differ, which makes a write to the wrong pixel visible: (2, 3) gives 14 + 39 = 53
// and (3, 3) gives 60.
u32 highByte(u32 x, u32 z) {
    return (x * 7 + z * 13) & 0xFF;
}

// Random values of a few types and small values, so that the tests both pass and fail; in
// fields, most pixels repeat their left neighbour, as crops do.
Twins makeTwins(u32 channels, u32 typeChannels, u32 size, std::mt19937& random,
                const std::string& name, bool fields = false) {
    // Both maps start as zeros, and the loop below writes only channels 0 to 7 of the general one,
    // so a ninth channel stays 0.
    Twins twins{
        makeDensityMap(size, channels, typeChannels, "memory/" + name + "fast.brle"),
        makeDensityMap(size, twinChannels(channels), typeChannels, "memory/" + name + "any.brle")};
    for (u32 z = 0; z < size; ++z)
        for (u32 x = 0, value = 0; x < size; ++x) {
            // Without fields, each pixel draws a value. With them, a run breaks at x = 0, 41, 82
            // and by a chance of 1 in 48 elsewhere. Three draws in four keep just the bits of
            // 0x13, giving 0 to 3 or 16 to 19; the rest may be any byte.
            if (!fields || x % 41 == 0 || random() % 48 == 0)
                value = random() % 4 == 0 ? random() & 0xFF : random() & 0x13;
            setChannelsAt(*twins.fast, x, z, 0, 8, value);
            setChannelsAt(*twins.general, x, z, 0, 8, value);
            if (channels == 16) setChannelsAt(*twins.fast, x, z, 8, 8, highByte(x, z));
        }
    return twins;
}

// An ASSERT leaves only this function, so callers must wrap the call in ASSERT_NO_FATAL_FAILURE to
// stop their own loop.
void expectSameValues(const Twins& twins) {
    const u32 channels = twins.fast->getNumChannels(), size = twins.fast->getSize();
    for (u32 z = 0; z < size; ++z)
        for (u32 x = 0; x < size; ++x) {
            ASSERT_EQ(channelsAt(*twins.fast, x, z, 0, 8), channelsAt(*twins.general, x, z, 0, 8))
                << x << ", " << z;
            // Reduces both layouts to one check against 0: the ninth channel of the general map
            // must still be 0, and the high byte of a 16-channel map XORed with its pattern is 0
            // exactly when no bit of it changed.
            const u32 extra = channels == 8 ? channelsAt(*twins.general, x, z, 8, 1)
                                            : channelsAt(*twins.fast, x, z, 8, 8) ^ highByte(x, z);
            ASSERT_EQ(extra, 0u) << x << ", " << z;
        }
}

// Uses EXPECT throughout, so one failing trial reports every counter that differs.
void expectSameCounters(const DensityAreaCounters& a, const DensityAreaCounters& b) {
    EXPECT_EQ(a.total, b.total);
    EXPECT_EQ(a.matched, b.matched);
    EXPECT_EQ(a.written, b.written);
    EXPECT_EQ(a.changeSum, b.changeSum);
    EXPECT_EQ(a.changedX, b.changedX);
    EXPECT_EQ(a.changedZ, b.changedZ);
    EXPECT_EQ(a.changedWidth, b.changedWidth);
    EXPECT_EQ(a.changedHeight, b.changedHeight);
}

// Draws from the caller's generator by reference, the same one makeTwins uses. Each draw moves the
// sequence on, so adding or reordering draws changes all later trials. The generator must outlive
// this object.
class Randomizer {
public:
    explicit Randomizer(std::mt19937& random) : random(random) {}

    // The bound must not be 0, since it is the divisor.
    u32 below(u32 n) { return random() % n; }
    f32 between(f32 low, f32 high) {
        return std::uniform_real_distribution<f32>(low, high)(random);
    }
    // Parallelograms around a map of the given size, some reaching past its edges.
    DensityParallelogram area(u32 size) {
        // Only the last four values grow with the map: for size 92 the scale is 4, so a span of
        // -12 to 30 becomes -48 to 120. The first two already run up to the size.
        const f32 scale = static_cast<f32>(size) / Size;
        return {between(-4, size),        between(-4, size),        between(-12, 30) * scale,
                between(-12, 12) * scale, between(-12, 12) * scale, between(-12, 30) * scale};
    }
    // A test of channels inside [0, channels).
    DensityChannelTest test(u32 channels) {
        DensityChannelTest t;
        t.compareMode = below(3);
        t.compareValue = below(4);
        // The count is drawn first because it limits the start: with 8 channels and a count of 5,
        // firstChannel is 0 to 3. A count of 0 is possible, and then the start may equal the
        // number of channels.
        t.numChannels = below(channels + 1);
        t.firstChannel = below(channels - t.numChannels + 1);
        // Each limit is real in about one draw of three and wide open otherwise. The two are drawn
        // apart, so the minimum can exceed the maximum and leave an empty range.
        t.minValue = below(3) == 0 ? static_cast<i32>(below(8)) : 0;
        t.maxValue = below(3) == 0 ? static_cast<i32>(below(40)) : INT_MAX;
        t.mask = below(3) == 0 ? below(64) : 0;
        t.exclusion = below(3) == 0 ? 1u << below(8) : 0;
        return t;
    }
    // The extremes put sums of a pixel value and a shift at the ends of the i32 range. The bound
    // given to below must match the length of the array.
    i32 shift() {
        const i32 shifts[] = {0, 3, -2, -40, INT_MIN, INT_MAX, INT_MAX - 3};
        return shifts[below(7)];
    }
    // Small steps, steps larger than the 16 bits of the widest pixel, and both ends of i32.
    i32 delta() {
        const i32 deltas[] = {1, -1, 5, -7, 70000, -70000, INT_MAX, INT_MIN};
        return deltas[below(8)];
    }
    // Half the draws are -1; the others reach 7, which is more than 2 type-index channels can
    // hold.
    i32 typeIndex() { return below(2) == 0 ? -1 : static_cast<i32>(below(8)); }

private:
    std::mt19937& random;
};

// The layouts with loops of their own, with and without type-index channels, over random
// pixels and over fields (on larger maps, so that rows hold long runs).
const struct Layout {
    u32 channels;
    u32 typeChannels;
    bool fields;
} Layouts[] = {{8, 2, false}, {8, 0, false}, {16, 3, false}, {16, 0, false},
               {8, 2, true},  {8, 0, true},  {16, 3, true}};

TEST(DensityMapLayoutTest, WholeBytePixelsMatchAnyLayout) {
    // The fixed seed repeats the same trials on every run, so a failing trial number can be found
    // again.
    std::mt19937 random(13);
    Randomizer pick(random);
    for (const Layout& layout : Layouts) {
        SCOPED_TRACE(testing::Message()
                     << layout.channels << " channels, fields " << layout.fields);
        const u32 size = layout.fields ? 4 * Size : Size;
        Twins twins =
            makeTwins(layout.channels, layout.typeChannels, size, random, "t", layout.fields);
        DensityMap& fast = *twins.fast;
        DensityMap& general = *twins.general;
        // The twins are not refilled between trials: each one works on what the earlier ones
        // wrote.
        for (int trial = 0; trial < 300; ++trial) {
            SCOPED_TRACE(trial);
            const DensityParallelogram area = pick.area(size);
            // Limited to the 8 channels that both twins share; above them the two hold different
            // data.
            const DensityChannelTest test = pick.test(8);
            const i32 shift = pick.shift();
            DensityAreaCounters a, b;
            switch (pick.below(3)) {
            case 0:
                EXPECT_EQ(fast.getParallelogram(area, test, shift, a),
                          general.getParallelogram(area, test, shift, b));
                break;
            case 1: {
                // Drawn before the calls so that both maps get the same number, and left at 32
                // bits, wider than the channels it is written to.
                const u32 value = random();
                const i32 type = pick.typeIndex();
                EXPECT_EQ(fast.setParallelogram(area, test, shift, value, type, a),
                          general.setParallelogram(area, test, shift, value, type, b));
                break;
            }
            default: {
                const i32 delta = pick.delta(), type = pick.typeIndex();
                EXPECT_EQ(fast.addParallelogram(area, test, shift, delta, type, a),
                          general.addParallelogram(area, test, shift, delta, type, b));
            }
            }
            expectSameCounters(a, b);
            // Stops at the first trial that leaves the values different; otherwise every later
            // trial would start from unequal maps and fail as well.
            ASSERT_NO_FATAL_FAILURE(expectSameValues(twins));
        }
    }
}

// Masks of either layout, of the same size and of twice the size.
TEST(DensityMapLayoutTest, WholeBytePixelMasksMatchAnyLayout) {
    std::mt19937 random(31);
    Randomizer pick(random);
    for (const Layout& layout : Layouts) {
        const u32 size = layout.fields ? 4 * Size : Size;
        for (const u32 maskSize : {size, 2 * size}) {
            SCOPED_TRACE(testing::Message() << layout.channels << " channels, mask of " << maskSize
                                            << ", fields " << layout.fields);
            // Made anew for each mask size, so the second size does not start from values left by
            // the first.
            Twins twins =
                makeTwins(layout.channels, layout.typeChannels, size, random, "m", layout.fields);
            // The fast map is always paired with the fast mask and the general map with the
            // general one, so map and mask share a layout in each call.
            const Twins masks = makeTwins(layout.channels, layout.typeChannels, maskSize, random,
                                          "mask", layout.fields);
            DensityMap& fast = *twins.fast;
            DensityMap& general = *twins.general;
            for (int trial = 0; trial < 100; ++trial) {
                SCOPED_TRACE(trial);
                const DensityParallelogram area = pick.area(size);
                const DensityChannelTest test = pick.test(8);
                // Drawn apart from the test on the map, so the two may look at different channels
                // and ranges.
                const DensityChannelTest maskTest = pick.test(8);
                const i32 shift = pick.shift(), type = pick.typeIndex();
                DensityAreaCounters a, b;
                switch (pick.below(3)) {
                case 0:
                    EXPECT_EQ(
                        fast.getMaskedParallelogram(area, test, shift, *masks.fast, maskTest, a),
                        general.getMaskedParallelogram(area, test, shift, *masks.general, maskTest,
                                                       b));
                    break;
                case 1:
                    EXPECT_EQ(fast.setMaskedParallelogram(area, test, shift, *masks.fast, maskTest,
                                                          9, type, a),
                              general.setMaskedParallelogram(area, test, shift, *masks.general,
                                                             maskTest, 9, type, b));
                    break;
                default: {
                    const i32 delta = pick.delta();
                    EXPECT_EQ(fast.addMaskedParallelogram(area, test, shift, *masks.fast, maskTest,
                                                          delta, type, a),
                              general.addMaskedParallelogram(area, test, shift, *masks.general,
                                                             maskTest, delta, type, b));
                }
                }
                expectSameCounters(a, b);
                ASSERT_NO_FATAL_FAILURE(expectSameValues(twins));
            }
        }
    }
}

} // namespace
