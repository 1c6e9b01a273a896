// The area operations of DensityMap: sums, counts and edits over parallelograms and
// rectangles, one pass over the covered pixels without allocation.

#include "base/core/Log.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/ParallelogramRasterizer.h"

#include <algorithm>
#include <limits>
#include <optional>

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

} // namespace

// Whether a pixel of the edited map passes the mask: the mask pixel under it for a mask of
// the same size, else any of the n x n mask pixels at the running mask coordinates.
class DensityMap::MaskSampler {
public:
    MaskSampler(u32 targetSize, const DensityMap& map, const DensityChannelTest& test)
        : map(map), test(test), sameSize(map.size == targetSize),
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
    u32 index(f32 coordinate) const { return std::min(static_cast<u32>(coordinate), map.size - 1); }

    bool passesAt(u32 column, u32 row) const {
        const u32 bit = (row * map.size + column) * map.numChannels;
        return map.typeIndexPasses(bit, test.compareMode, test.compareValue) &&
               test.valuePasses(map.bits->readRange(bit + test.firstChannel, test.numChannels));
    }

    const DensityMap& map;
    const DensityChannelTest& test;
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

bool DensityMap::typeIndexPasses(u32 bitIndex, u32 compareMode, u32 compareValue) const {
    if (compareMode == DensityCompareNone) return true;
    return (getTypeIndex(bitIndex) == compareValue) == (compareMode == DensityCompareEqual);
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

template <typename PixelFunction>
void DensityMap::walk(const DensityParallelogram& area, MaskSampler* mask,
                      DensityAreaCounters& counters, PixelFunction&& pixel) const {
    ParallelogramRasterizer raster;
    raster.begin(size, size, area, RasterOffset, RasterOffset);
    counters.changedX = static_cast<u32>(raster.minX + RasterOffset);
    counters.changedZ = static_cast<u32>(raster.minZ + RasterOffset);
    counters.changedWidth = raster.columnCount;
    counters.changedHeight = raster.rowCount;
    if (mask != nullptr) mask->startRows(raster.firstRow);
    for (u32 i = 0; i < raster.rowCount; ++i, ++raster.firstRow) {
        u32 first, last;
        raster.getRowSpan(i, RasterOffset, RasterOffset, first, last);
        if (first <= last) {
            const u32 row = raster.firstRow;
            counters.total += last - first + 1;
            u32 bit = (row * size + first) * numChannels;
            if (mask != nullptr) mask->startRow(first);
            for (u32 column = first; column <= last; ++column, bit += numChannels)
                if (mask == nullptr || mask->passes(column, row)) pixel(bit);
        }
        if (mask != nullptr) mask->endRow();
    }
}

u32 DensityMap::readParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                  i32 returnShift, const DensityMap* maskMap,
                                  const DensityChannelTest* maskTest,
                                  DensityAreaCounters& counters) const {
    counters = DensityAreaCounters();
    if (!canWalk(test, maskMap, maskTest)) return 0;
    std::optional<MaskSampler> mask;
    if (maskMap != nullptr) mask.emplace(size, *maskMap, *maskTest);
    u32 sum = 0;
    walk(area, mask ? &*mask : nullptr, counters, [&](u32 bit) {
        if (!typeIndexPasses(bit, test.compareMode, test.compareValue)) return;
        const u32 value = bits->readRange(bit + test.firstChannel, test.numChannels);
        if (!test.valuePasses(value)) return;
        ++counters.matched;
        sum += shifted(value, returnShift);
    });
    return sum;
}

// A pixel whose type index fails counts as holding 0: it is written when 0 passes the
// value tests, and adds nothing to the sum.
template <typename NewValue>
u32 DensityMap::editParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                  i32 returnShift, const DensityMap* maskMap,
                                  const DensityChannelTest* maskTest, i32 newTypeIndex,
                                  DensityAreaCounters& counters, NewValue&& newValue) {
    counters = DensityAreaCounters();
    if (!canWalk(test, maskMap, maskTest)) return 0;
    std::optional<MaskSampler> mask;
    if (maskMap != nullptr) mask.emplace(size, *maskMap, *maskTest);
    u32 sum = 0;
    walk(area, mask ? &*mask : nullptr, counters, [&](u32 bit) {
        const bool typeMatches = typeIndexPasses(bit, test.compareMode, test.compareValue);
        const u32 rangeBit = bit + test.firstChannel;
        const u32 value = typeMatches ? bits->readRange(rangeBit, test.numChannels) : 0;
        if (!test.valuePasses(value)) return;
        if (newTypeIndex != -1) setTypeIndex(bit, static_cast<u32>(newTypeIndex));
        bits->writeRange(rangeBit, test.numChannels, newValue(value));
        ++counters.written;
        if (typeMatches) sum += shifted(value, returnShift);
    });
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
    u32 sum = 0;
    for (i64 z = clampToLine(z0, n); z <= clampToLine(lastZ, n); ++z) {
        const u64 rowWeight = clampedWeight(z, n, z0, lastZ);
        for (i64 x = clampToLine(x0, n); x <= clampToLine(lastX, n); ++x) {
            const u32 bit = static_cast<u32>((z * n + x) * numChannels);
            if (!typeIndexPasses(bit, compareMode, compareValue)) continue;
            const u64 value = shifted(bits->readRange(bit + firstChannel, count), returnShift);
            sum += static_cast<u32>(value * rowWeight * clampedWeight(x, n, x0, lastX));
        }
    }
    return sum;
}

u32 DensityMap::getParallelogramArea(const DensityParallelogram& area) const {
    DensityAreaCounters counters;
    if (bits != nullptr) walk(area, nullptr, counters, [](u32) {});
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
    DensityAreaCounters& counters;
    u32 operator()(u32 value) const {
        const i64 result = std::clamp<i64>(static_cast<i64>(value) + delta, 0, largest);
        // Wraps like the 32-bit sum it is.
        counters.changeSum = static_cast<i32>(static_cast<u32>(counters.changeSum) +
                                              static_cast<u32>(result - value));
        return static_cast<u32>(result);
    }
};

} // namespace

u32 DensityMap::setParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, u32 value, i32 newTypeIndex,
                                 DensityAreaCounters& counters) {
    return editParallelogram(area, test, returnShift, nullptr, nullptr, newTypeIndex, counters,
                             SetValue{value});
}

u32 DensityMap::setMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest, u32 value,
                                       i32 newTypeIndex, DensityAreaCounters& counters) {
    return editParallelogram(area, test, returnShift, &maskMap, &maskTest, newTypeIndex, counters,
                             SetValue{value});
}

u32 DensityMap::addParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, i32 delta, i32 newTypeIndex,
                                 DensityAreaCounters& counters) {
    return editParallelogram(area, test, returnShift, nullptr, nullptr, newTypeIndex, counters,
                             AddValue{delta, BitVector::rangeMask(test.numChannels), counters});
}

u32 DensityMap::addMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest, i32 delta,
                                       i32 newTypeIndex, DensityAreaCounters& counters) {
    return editParallelogram(area, test, returnShift, &maskMap, &maskTest, newTypeIndex, counters,
                             AddValue{delta, BitVector::rangeMask(test.numChannels), counters});
}

void DensityMap::setTypeIndexMaskedParallelogram(const DensityParallelogram& area,
                                                 const DensityMap& maskMap,
                                                 const DensityChannelTest& maskTest,
                                                 i32 newTypeIndex, DensityAreaCounters& counters) {
    counters = DensityAreaCounters();
    if (!canWalk(DensityChannelTest(), &maskMap, &maskTest)) return;
    MaskSampler mask(size, maskMap, maskTest);
    walk(area, &mask, counters, [&](u32 bit) {
        if (newTypeIndex != -1) setTypeIndex(bit, static_cast<u32>(newTypeIndex));
        ++counters.written;
    });
}
