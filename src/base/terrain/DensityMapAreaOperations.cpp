// The area operations of DensityMap: sums, counts and edits over parallelograms and
// rectangles, one pass over the covered pixels without allocation.

#include "base/core/Log.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/ParallelogramRasterizer.h"

#include <algorithm>
#include <limits>

namespace {

// The contribution of a value to a returned sum: max(0, v + returnShift).
u32 shifted(u32 value, i32 returnShift) {
    const i64 result = static_cast<i64>(value) + returnShift;
    return result > 0 ? static_cast<u32>(result) : 0;
}

// How many positions of [first, last] read pixel c of a line of size pixels, positions
// outside the line reading its nearest end.
u64 clampedWeight(i64 c, i64 size, i64 first, i64 last) {
    const i64 from = std::max(first, c == 0 ? std::numeric_limits<i64>::min() : c);
    const i64 to = std::min(last, c == size - 1 ? std::numeric_limits<i64>::max() : c);
    return to >= from ? static_cast<u64>(to - from + 1) : 0;
}

i64 clampToLine(i64 position, i64 size) {
    return std::clamp<i64>(position, 0, size - 1);
}

void logRangeError() {
    Log::getInstance().writeText("Error: Density channel range lies outside the map\n");
}

// A channel test with everything it reads held by value, so that the pixel loops keep it in
// registers while they write through the map's bytes.
class PixelTester {
public:
    PixelTester(const u8* data, u32 typeBits, const DensityChannelTest& test)
        : test(test), data(data), typeBits(typeBits) {}

    bool typePasses(u32 bit) const {
        if (test.compareMode == DensityCompareNone) return true;
        const u32 type = typeBits != 0 ? BitVector::readRange(data, bit, typeBits) : 0;
        return (type == test.compareValue) == (test.compareMode == DensityCompareEqual);
    }
    u32 value(u32 bit) const {
        return BitVector::readRange(data, bit + test.firstChannel, test.numChannels);
    }
    bool passes(u32 bit) const { return typePasses(bit) && test.valuePasses(value(bit)); }

    const DensityChannelTest test;

private:
    const u8* data;
    u32 typeBits;
};

// The mask of the operations without one: every pixel passes.
struct NoMask {
    void startRows(u32) {}
    void startRow(u32) {}
    void endRow() {}
    bool passes(u32, u32) const { return true; }
};

} // namespace

// Whether a pixel of the edited map passes the mask: the mask pixel under it for a mask of
// the same size, else any of the n x n mask pixels at the running mask coordinates.
class DensityMap::MaskSampler {
public:
    MaskSampler(u32 targetSize, const DensityMap& map, const DensityChannelTest& test)
        : tester(map.bits->getData(), map.numTypeIndexChannels, test), size(map.size),
          stride(map.numChannels), sameSize(map.size == targetSize),
          ratio(targetSize != 0 ? static_cast<f32>(map.size) / static_cast<f32>(targetSize) : 0.0f),
          span(ratio > 1.0f ? static_cast<u32>(ratio + 0.0001f) : 1) {}

    void startRows(u32 firstRow) { rowCoordinate = static_cast<f32>(firstRow) * ratio; }
    void startRow(u32 firstColumn) { columnCoordinate = static_cast<f32>(firstColumn) * ratio; }
    void endRow() { rowCoordinate += ratio; }

    bool passes(u32 column, u32 row) {
        if (sameSize) return passesAt(column, row);
        bool found = false;
        for (u32 j = 0; j < span && !found; ++j)
            for (u32 i = 0; i < span && !found; ++i)
                found = passesAt(index(columnCoordinate + static_cast<f32>(i)),
                                 index(rowCoordinate + static_cast<f32>(j)));
        columnCoordinate += ratio;
        return found;
    }

private:
    // Running sums may creep past the last pixel; they read it instead.
    u32 index(f32 coordinate) const { return std::min(static_cast<u32>(coordinate), size - 1); }

    bool passesAt(u32 column, u32 row) const {
        return tester.passes((row * size + column) * stride);
    }

    const PixelTester tester;
    u32 size;
    u32 stride;
    bool sameSize;
    f32 ratio;
    u32 span;
    f32 rowCoordinate = 0.0f;
    f32 columnCoordinate = 0.0f;
};

bool DensityMap::isRangeInside(u32 firstChannel, u32 count) const {
    return count <= BitVector::MaxRangeBits &&
           static_cast<u64>(firstChannel) + count <= numChannels;
}

bool DensityMap::canWalk(const DensityChannelTest& test, const DensityMap* maskMap,
                         const DensityChannelTest* maskTest) const {
    if (bits == nullptr || (maskMap != nullptr && maskMap->bits == nullptr)) return false;
    if (isRangeInside(test.firstChannel, test.numChannels) &&
        (maskMap == nullptr ||
         maskMap->isRangeInside(maskTest->firstChannel, maskTest->numChannels)))
        return true;
    logRangeError();
    return false;
}

// One instance per kind of mask, so that each loop keeps its state in registers.
template <typename Mask, typename PixelFunction>
void DensityMap::walk(const DensityParallelogram& area, Mask& mask, DensityAreaCounters& counters,
                      PixelFunction&& pixel) const {
    ParallelogramRasterizer raster;
    raster.begin(size, size, area, RasterOffset, RasterOffset);
    counters.changedX = static_cast<u32>(raster.minX + RasterOffset);
    counters.changedZ = static_cast<u32>(raster.minZ + RasterOffset);
    counters.changedWidth = raster.columnCount;
    counters.changedHeight = raster.rowCount;
    const u32 rowBits = size * numChannels, stride = numChannels;
    u32 total = 0;
    mask.startRows(raster.firstRow);
    for (u32 i = 0; i < raster.rowCount; ++i, ++raster.firstRow) {
        u32 first, last;
        raster.getRowSpan(i, RasterOffset, RasterOffset, first, last);
        if (first <= last) {
            const u32 row = raster.firstRow;
            total += last - first + 1;
            u32 bit = row * rowBits + first * stride;
            mask.startRow(first);
            for (u32 column = first; column <= last; ++column, bit += stride)
                if (mask.passes(column, row)) pixel(bit);
        }
        mask.endRow();
    }
    counters.total = total;
}

template <typename PixelFunction>
void DensityMap::walkMasked(const DensityParallelogram& area, const DensityMap* maskMap,
                            const DensityChannelTest* maskTest, DensityAreaCounters& counters,
                            PixelFunction&& pixel) const {
    if (maskMap != nullptr) {
        MaskSampler mask(size, *maskMap, *maskTest);
        walk(area, mask, counters, pixel);
    } else {
        NoMask none;
        walk(area, none, counters, pixel);
    }
}

u32 DensityMap::readParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                  i32 returnShift, const DensityMap* maskMap,
                                  const DensityChannelTest* maskTest,
                                  DensityAreaCounters& counters) const {
    counters = DensityAreaCounters();
    if (!canWalk(test, maskMap, maskTest)) return 0;
    const PixelTester tester(bits->getData(), numTypeIndexChannels, test);
    u32 sum = 0, matched = 0;
    walkMasked(area, maskMap, maskTest, counters, [&](u32 bit) {
        if (!tester.typePasses(bit)) return;
        const u32 value = tester.value(bit);
        if (!tester.test.valuePasses(value)) return;
        ++matched;
        sum += shifted(value, returnShift);
    });
    counters.matched = matched;
    return sum;
}

// A pixel whose type index fails counts as holding 0: it is written when 0 passes the
// value tests, and adds nothing to the sum.
template <typename NewValue>
u32 DensityMap::editParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                  i32 returnShift, const DensityMap* maskMap,
                                  const DensityChannelTest* maskTest, i32 newTypeIndex,
                                  DensityAreaCounters& counters, NewValue& newValue) {
    counters = DensityAreaCounters();
    if (!canWalk(test, maskMap, maskTest)) return 0;
    u8* const data = bits->getData();
    const PixelTester tester(data, numTypeIndexChannels, test);
    const u32 typeBits = newTypeIndex != -1 ? numTypeIndexChannels : 0;
    const u32 firstChannel = test.firstChannel, count = test.numChannels;
    u32 sum = 0, written = 0;
    walkMasked(area, maskMap, maskTest, counters, [&](u32 bit) {
        const bool typeMatches = tester.typePasses(bit);
        const u32 value = typeMatches ? tester.value(bit) : 0;
        if (!tester.test.valuePasses(value)) return;
        if (typeBits != 0)
            BitVector::writeRange(data, bit, typeBits, static_cast<u32>(newTypeIndex));
        BitVector::writeRange(data, bit + firstChannel, count, newValue(value));
        ++written;
        if (typeMatches) sum += shifted(value, returnShift);
    });
    counters.written = written;
    return sum;
}

u32 DensityMap::getRegionSum(i32 x0, i32 z0, i32 columns, i32 rows, u32 firstChannel, u32 count,
                             i32 returnShift, u32 compareMode, u32 compareValue) const {
    if (bits == nullptr || columns <= 0 || rows <= 0) return 0;
    if (!isRangeInside(firstChannel, count)) {
        logRangeError();
        return 0;
    }
    // Each pixel of the clamped rectangle once, weighted by the positions that read it.
    const i64 n = size;
    const i64 lastX = static_cast<i64>(x0) + columns - 1;
    const i64 lastZ = static_cast<i64>(z0) + rows - 1;
    DensityChannelTest test;
    test.compareMode = compareMode;
    test.compareValue = compareValue;
    test.firstChannel = firstChannel;
    test.numChannels = count;
    const PixelTester tester(bits->getData(), numTypeIndexChannels, test);
    u32 sum = 0;
    for (i64 z = clampToLine(z0, n); z <= clampToLine(lastZ, n); ++z) {
        const u64 rowWeight = clampedWeight(z, n, z0, lastZ);
        for (i64 x = clampToLine(x0, n); x <= clampToLine(lastX, n); ++x) {
            const u32 bit = static_cast<u32>((z * n + x) * numChannels);
            if (!tester.typePasses(bit)) continue;
            const u64 value = shifted(tester.value(bit), returnShift);
            sum += static_cast<u32>(value * rowWeight * clampedWeight(x, n, x0, lastX));
        }
    }
    return sum;
}

u32 DensityMap::getParallelogramArea(const DensityParallelogram& area) const {
    DensityAreaCounters counters;
    NoMask none;
    if (bits != nullptr) walk(area, none, counters, [](u32) {});
    return counters.total;
}

u32 DensityMap::getParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, DensityAreaCounters& counters) const {
    return readParallelogram(area, test, returnShift, nullptr, nullptr, counters);
}

u32 DensityMap::getMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest,
                                       DensityAreaCounters& counters) const {
    return readParallelogram(area, test, returnShift, &maskMap, &maskTest, counters);
}

namespace {

// Writes value as it is (only its range's bits are stored).
struct SetValue {
    u32 value;
    u32 operator()(u32) const { return value; }
};

// Writes v + delta clamped to the range's values and sums the changes.
struct AddValue {
    i32 delta;
    u32 largest;
    u32 changeSum = 0; // wraps like the 32-bit sum it is
    u32 operator()(u32 value) {
        const i64 result = std::clamp<i64>(static_cast<i64>(value) + delta, 0, largest);
        changeSum += static_cast<u32>(result - value);
        return static_cast<u32>(result);
    }
};

} // namespace

u32 DensityMap::setParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, u32 value, i32 newTypeIndex,
                                 DensityAreaCounters& counters) {
    SetValue setter{value};
    return editParallelogram(area, test, returnShift, nullptr, nullptr, newTypeIndex, counters,
                             setter);
}

u32 DensityMap::setMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest, u32 value,
                                       i32 newTypeIndex, DensityAreaCounters& counters) {
    SetValue setter{value};
    return editParallelogram(area, test, returnShift, &maskMap, &maskTest, newTypeIndex, counters,
                             setter);
}

u32 DensityMap::addParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, i32 delta, i32 newTypeIndex,
                                 DensityAreaCounters& counters) {
    AddValue adder{delta, BitVector::rangeMask(test.numChannels)};
    const u32 sum =
        editParallelogram(area, test, returnShift, nullptr, nullptr, newTypeIndex, counters, adder);
    counters.changeSum = static_cast<i32>(adder.changeSum);
    return sum;
}

u32 DensityMap::addMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest, i32 delta,
                                       i32 newTypeIndex, DensityAreaCounters& counters) {
    AddValue adder{delta, BitVector::rangeMask(test.numChannels)};
    const u32 sum = editParallelogram(area, test, returnShift, &maskMap, &maskTest, newTypeIndex,
                                      counters, adder);
    counters.changeSum = static_cast<i32>(adder.changeSum);
    return sum;
}

void DensityMap::setTypeIndexMaskedParallelogram(const DensityParallelogram& area,
                                                 const DensityMap& maskMap,
                                                 const DensityChannelTest& maskTest,
                                                 i32 newTypeIndex, DensityAreaCounters& counters) {
    counters = DensityAreaCounters();
    if (!canWalk(DensityChannelTest(), &maskMap, &maskTest)) return;
    MaskSampler mask(size, maskMap, maskTest);
    u32 written = 0;
    walk(area, mask, counters, [&](u32 bit) {
        if (newTypeIndex != -1) setTypeIndex(bit, static_cast<u32>(newTypeIndex));
        ++written;
    });
    counters.written = written;
}
