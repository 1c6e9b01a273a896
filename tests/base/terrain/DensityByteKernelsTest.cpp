// The area operations on 8-channel maps (the vector kernels of each instruction set the
// processor runs, and the byte tables used without them) against a plain pixel-by-pixel
// rule over random maps, parallelograms, channel ranges, compares and masks.
#include "base/terrain/DensityByteKernels.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/ParallelogramRasterizer.h"

#include "base/terrain/DensityTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

namespace {

// What an operation hands back, besides the pixels.
struct Outcome {
    u32 sum = 0;
    u32 total = 0;
    u32 counted = 0; // matched or written
    // Stays 0 for Get and Set in both the rule and the map result, so one comparison serves all
    // three operations.
    i32 changeSum = 0;

    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "sum " << o.sum << " total " << o.total << " counted " << o.counted << " change "
               << o.changeSum;
}

enum class Operation { Get, Set, Add };

struct Case {
    Operation operation;
    DensityParallelogram area;
    DensityChannelTest test;
    i32 returnShift;
    bool masked;
    bool maskIsMap; // the edited map is its own mask
    DensityChannelTest maskTest;
    u32 value;
    i32 delta;
    // -1 leaves the type bits as they are; any other number is cut down to them.
    i32 newTypeIndex;
};

// The pixel rules, one byte pixel at a time.
class Rule {
public:
    Rule(u32 typeBits, const DensityChannelTest& test) : typeBits(typeBits), test(test) {}

    bool typePasses(u8 pixel) const {
        if (test.compareMode == DensityCompareNone) return true;
        const u32 type = pixel & ((1u << typeBits) - 1);
        // Any mode other than none and equal acts as "not equal", which is where the 7 drawn by
        // CaseMaker ends up. With 0 type bits the type is 0 for every pixel.
        return (type == test.compareValue) == (test.compareMode == DensityCompareEqual);
    }
    // The shift binds before the mask. Pixel 0xAC with first channel 3 and 4 channels gives 0xAC
    // >> 3 = 21, and 21 & 15 = 5. A first channel of 8 is allowed and gives 0.
    u32 value(u8 pixel) const { return pixel >> test.firstChannel & largest(); }
    bool valuePasses(u32 v) const {
        // The range compares as signed numbers, while mask and exclusion work on the raw bits. A
        // mask of 0 switches that test off instead of failing every value.
        const i64 signedValue = static_cast<i32>(v);
        return signedValue >= test.minValue && signedValue <= test.maxValue &&
               (test.mask == 0 || (v & test.mask) != 0) && (v & test.exclusion) == 0;
    }
    bool passes(u8 pixel) const { return typePasses(pixel) && valuePasses(value(pixel)); }
    // An empty range gives 0, so every value read through it is 0 and a write through it changes
    // no bits.
    u32 largest() const { return (1u << test.numChannels) - 1; }
    // Bits of v beyond the range are dropped, not clamped. For pixel 0xAC and channels 3 to 6,
    // bits is 0x78, and writing 0xFF gives 0x84 | 0x78 = 0xFC.
    u8 withValue(u8 pixel, u32 v) const {
        const u32 bits = largest() << test.firstChannel;
        return static_cast<u8>((pixel & ~bits) | (v << test.firstChannel & bits));
    }
    // Cuts the type in the same way: type 300 in 4 type bits is stored as 12.
    u8 withType(u8 pixel, u32 type) const {
        const u32 bits = (1u << typeBits) - 1;
        return static_cast<u8>((pixel & ~bits) | (type & bits));
    }
    u32 typeBits;
    DensityChannelTest test;
};

// The shifted value is floored at 0 for each pixel, before summing: 5 with shift -3 adds 2, but 2
// with shift -3 adds 0 and takes nothing from the other pixels. The 64-bit sum keeps shifts of
// INT_MIN and INT_MAX from overflowing.
u32 contribution(u32 v, i32 returnShift) {
    const i64 shifted = static_cast<i64>(v) + returnShift;
    return shifted > 0 ? static_cast<u32>(shifted) : 0;
}

// The operation applied to map (pixels of a size x size map) as the rules say.
Outcome applyRule(const Case& c, std::vector<u8>& map, const std::vector<u8>& maskMap, u32 size,
                  u32 typeBits, u32 maskTypeBits) {
    const Rule rule(typeBits, c.test);
    // A map that masks itself has its own number of type bits, not that of the separate mask map.
    const Rule maskRule(c.maskIsMap ? typeBits : maskTypeBits, c.maskTest);
    Outcome outcome;
    ParallelogramRasterizer raster;
    raster.begin(size, size, c.area, 0.5f, 0.5f);
    for (u32 i = 0; i < raster.rowCount; ++i, ++raster.firstRow) {
        u32 first, last;
        raster.getRowSpan(i, 0.5f, 0.5f, first, last);
        for (u32 column = first; column <= last && first <= last; ++column) {
            const std::size_t at = static_cast<std::size_t>(raster.firstRow) * size + column;
            // Counted before the mask and value tests, so total is the covered area whatever
            // passes.
            ++outcome.total;
            // When the map masks itself this reads the pixel about to be edited. Each pixel is
            // visited once and tested before its own write, so earlier writes do not affect the
            // test.
            const std::vector<u8>& mask = c.maskIsMap ? map : maskMap;
            if (c.masked && !maskRule.passes(mask[at])) continue;
            const bool typeMatches = rule.typePasses(map[at]);
            if (c.operation == Operation::Get) {
                if (!typeMatches || !rule.valuePasses(rule.value(map[at]))) continue;
                ++outcome.counted;
                outcome.sum += contribution(rule.value(map[at]), c.returnShift);
                continue;
            }
            // For writes, a pixel of another type is not skipped but taken as holding 0; it is
            // written if 0 passes the value tests. Get, above, leaves such pixels out.
            const u32 v = typeMatches ? rule.value(map[at]) : 0;
            if (!rule.valuePasses(v)) continue;
            // The type goes in before the value because the two ranges may overlap: with 4 type
            // bits and a first channel of 2, channels 2 and 3 belong to both, and the value must
            // win.
            if (c.newTypeIndex != -1) map[at] = rule.withType(map[at], c.newTypeIndex);
            u32 next = c.value;
            if (c.operation == Operation::Add) {
                next = static_cast<u32>(
                    std::clamp<i64>(static_cast<i64>(v) + c.delta, 0, rule.largest()));
                // Measured from v, so a pixel of another type counts its change from 0 and not
                // from the bits it held.
                outcome.changeSum += static_cast<i32>(next) - static_cast<i32>(v);
            }
            map[at] = rule.withValue(map[at], next);
            ++outcome.counted;
            // The type check matters even though v is 0 otherwise: with shift 7, a matching pixel
            // holding 0 adds 7 and one of another type adds nothing.
            if (typeMatches) outcome.sum += contribution(v, c.returnShift);
        }
    }
    return outcome;
}

Outcome applyMap(const Case& c, DensityMap& map, const DensityMap& maskMap) {
    // Passes the edited map itself as the mask, so the kernels meet the case where both are the
    // same memory.
    const DensityMap& mask = c.maskIsMap ? map : maskMap;
    DensityAreaCounters counters;
    Outcome outcome;
    switch (c.operation) {
    case Operation::Get:
        outcome.sum = c.masked ? map.getMaskedParallelogram(c.area, c.test, c.returnShift, mask,
                                                            c.maskTest, counters)
                               : map.getParallelogram(c.area, c.test, c.returnShift, counters);
        // Reads report matched pixels and writes report written ones; both land in counted to be
        // compared with the rule.
        outcome.counted = counters.matched;
        break;
    case Operation::Set:
        outcome.sum =
            c.masked ? map.setMaskedParallelogram(c.area, c.test, c.returnShift, mask, c.maskTest,
                                                  c.value, c.newTypeIndex, counters)
                     : map.setParallelogram(c.area, c.test, c.returnShift, c.value, c.newTypeIndex,
                                            counters);
        outcome.counted = counters.written;
        break;
    case Operation::Add:
        outcome.sum =
            c.masked ? map.addMaskedParallelogram(c.area, c.test, c.returnShift, mask, c.maskTest,
                                                  c.delta, c.newTypeIndex, counters)
                     : map.addParallelogram(c.area, c.test, c.returnShift, c.delta, c.newTypeIndex,
                                            counters);
        outcome.counted = counters.written;
        outcome.changeSum = counters.changeSum;
        break;
    }
    outcome.total = counters.total;
    return outcome;
}

// Random pieces of a case, weighted towards the values where byte arithmetic goes wrong.
class CaseMaker {
public:
    explicit CaseMaker(u32 seed) : random(seed) {}

    // Fields: runs of one byte, some long, with odd bytes between them.
    void fillFields(std::vector<u8>& pixels) {
        // A third of the runs are a single byte, the others 1 to 150 bytes. A run is at least 1
        // long and cut at the end of the buffer, so the loop ends exactly there.
        for (std::size_t i = 0; i < pixels.size();) {
            const u8 byte = static_cast<u8>(pick(256));
            const std::size_t run =
                std::min<std::size_t>(pick(3) == 0 ? 1 : 1 + pick(150), pixels.size() - i);
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(i), run, byte);
            i += run;
        }
    }

    Case make(u32 size) {
        Case c;
        c.operation = static_cast<Operation>(pick(3));
        c.area = area(size);
        c.test = test();
        c.returnShift = oneOf<i32>({0, 0, 1, -1, -3, -200, -300, 7, 100000, INT_MIN, INT_MAX});
        c.masked = pick(2) == 0;
        // Set only for masked cases, so applyRule and applyMap may choose the mask before looking
        // at masked.
        c.maskIsMap = c.masked && pick(4) == 0;
        c.maskTest = test();
        c.value = oneOf<u32>({0, 1, 5, 0xFF, 0x1234567, static_cast<u32>(pick(256))});
        c.delta = oneOf<i32>({1, -1, 3, -5, 200, -200, 300, -300, INT_MIN, INT_MAX, 0});
        c.newTypeIndex = oneOf<i32>({-1, -1, 0, 3, 255, 300, static_cast<i32>(pick(16))});
        return c;
    }

private:
    u32 pick(u32 count) { return static_cast<u32>(random() % count); }
    template <typename T>
    T oneOf(std::initializer_list<T> values) {
        // Each entry is equally likely, so a value listed twice is drawn twice as often.
        return values.begin()[pick(static_cast<u32>(values.size()))];
    }
    // Steps of 0.05 from -size/2 to just under 1.5 * size: for size 64, from -32 to 95.95.
    f32 coordinate(u32 size) {
        return static_cast<f32>(random() % (size * 40)) / 20.0f - static_cast<f32>(size) / 2.0f;
    }

    // Whole maps, axis-aligned strips and turned parallelograms, some reaching outside.
    DensityParallelogram area(u32 size) {
        const f32 last = static_cast<f32>(size - 1);
        switch (pick(4)) {
        case 0:
            return {0, 0, last, 0, 0, last};
        case 1:
            return {coordinate(size) / 2, coordinate(size) / 2, coordinate(size), 0, 0,
                    coordinate(size) / 4};
        default:
            return {coordinate(size),     coordinate(size),     coordinate(size),
                    coordinate(size) / 3, coordinate(size) / 3, coordinate(size)};
        }
    }

    DensityChannelTest test() {
        DensityChannelTest t;
        t.compareMode = oneOf<u32>({0, 1, 2, 2, 7});
        t.compareValue = oneOf<u32>({0, 1, 2, 5, 255, 256, static_cast<u32>(pick(8))});
        // The count is drawn from what the first channel leaves, so the range never passes channel
        // 8. First channel 6 allows 0 to 2 channels, and 8 allows only the empty range.
        t.firstChannel = pick(9);
        t.numChannels = pick(9 - t.firstChannel);
        t.minValue = oneOf<i32>({0, 0, 1, 3, -5, 200, 255, 256, INT_MIN});
        t.maxValue = oneOf<i32>({INT_MAX, INT_MAX, 0, 2, 7, 100, 255, 256, -1});
        t.mask = oneOf<u32>({0, 0, 1, 6, 0x80, 0x100, 0xFFFFFFFF});
        t.exclusion = oneOf<u32>({0, 0, 0, 1, 4, 0x100, 0xFFFFFF00});
        return t;
    }

    std::mt19937 random;
};

class DensityByteKernelsTest : public testing::TestWithParam<u32> {
protected:
    // The kernel choice outlives a test, so it is put back here, which also happens when an ASSERT
    // ends the test early.
    ~DensityByteKernelsTest() override { useDensityKernels(getFastestDensityKernels()); }

    // Every instruction set this processor runs, and the byte tables alone.
    static std::vector<DensityKernels> runnableKernels() {
        std::vector<DensityKernels> kernels;
        // Relies on the enumerators being ordered from the least to the most capable.
        for (DensityKernels k :
             {DensityKernels::Scalar, DensityKernels::Sse2, DensityKernels::Avx2})
            if (k <= getFastestDensityKernels()) kernels.push_back(k);
        return kernels;
    }
};

TEST_P(DensityByteKernelsTest, OperationsFollowThePixelRules) {
    const u32 seed = GetParam();
    CaseMaker maker(seed);
    // Sizes whose rows end in every part of a vector.
    const u32 size = std::vector<u32>{61, 64, 97, 130}[seed % 4];
    // Seeds 1 to 12 take both counts through every number from 0 to 8, mostly in unequal pairs;
    // seed 9 gives 0 and 3.
    const u32 typeBits = seed % 9, maskTypeBits = (seed * 5 + 3) % 9;
    const auto map = makeDensityMap(size, 8, typeBits, "memory/kernels.brle");
    const auto mask = makeDensityMap(size, 8, maskTypeBits, "memory/kernels-mask.brle");
    ASSERT_TRUE(map && mask);
    const std::size_t pixels = static_cast<std::size_t>(size) * size;
    std::vector<u8> maskPixels(pixels);
    maker.fillFields(maskPixels);
    std::memcpy(mask->getBits()->getData(), maskPixels.data(), pixels);

    for (int n = 0; n < 40; ++n) {
        std::vector<u8> start(pixels);
        maker.fillFields(start);
        const Case c = maker.make(size);
        std::vector<u8> expectedPixels = start;
        // Worked out once per case, and then every kernel set has to reproduce it from the same
        // start pixels.
        const Outcome expected =
            applyRule(c, expectedPixels, maskPixels, size, typeBits, maskTypeBits);
        for (DensityKernels kernels : runnableKernels()) {
            SCOPED_TRACE(testing::Message()
                         << "case " << n << " kernels " << static_cast<int>(kernels));
            useDensityKernels(kernels);
            // Without this check a refused choice would go unnoticed and the previous kernels
            // would be tested twice.
            ASSERT_EQ(getDensityKernels(), kernels);
            // The previous kernel set may have written to the map, so each one starts from a fresh
            // copy.
            std::memcpy(map->getBits()->getData(), start.data(), pixels);
            ASSERT_EQ(applyMap(c, *map, *mask), expected);
            // Compares the whole map, so a write outside the area fails as well.
            ASSERT_EQ(std::memcmp(map->getBits()->getData(), expectedPixels.data(), pixels), 0);
        }
    }
}

// The end is exclusive: seeds 1 to 12, with 40 cases each.
INSTANTIATE_TEST_SUITE_P(Seeds, DensityByteKernelsTest, testing::Range(1u, 13u));

// Asking for more than the processor runs gives what it runs.
TEST(DensityKernelChoice, NeverExceedsTheProcessor) {
    useDensityKernels(DensityKernels::Avx2);
    EXPECT_EQ(getDensityKernels(), getFastestDensityKernels());
    useDensityKernels(DensityKernels::Scalar);
    EXPECT_EQ(getDensityKernels(), DensityKernels::Scalar);
    // There is no fixture here to restore the choice for the tests that follow.
    useDensityKernels(getFastestDensityKernels());
#if defined(__x86_64__)
    // SSE2 belongs to the x86-64 baseline, so the scalar tables can't be the fastest choice there.
    EXPECT_GE(getFastestDensityKernels(), DensityKernels::Sse2);
#endif
}

} // namespace
