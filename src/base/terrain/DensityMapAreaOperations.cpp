// The area operations of DensityMap: sums, counts and edits over parallelograms and
// rectangles, one pass over the covered pixels without allocation.
//
// Each operation is a kernel called once per covered pixel (by pixel index). The walk runs
// it over a row span with a local copy of its state, so that its sums and tests stay in
// registers while it writes through the map's bytes; 16-channel maps, whose pixels fill
// whole bytes, get loops the compiler vectorises. On 8-channel maps the vector kernels of
// DensityByteKernels take the row spans a vector at a time; without them, everything a
// kernel does to a pixel depends on its byte alone: a table of the kernel's effect on each
// of the 256 bytes is made once per call and applied to the row spans, whole runs of equal
// bytes at a time (fields of one crop and state are long runs).

#include "base/core/Log.h"
#include "base/terrain/DensityByteKernels.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/ParallelogramRasterizer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <type_traits>

namespace {

// The contribution of a value (at most 16 bits) to a returned sum: max(0, v + returnShift),
// in 32-bit arithmetic so that the pixel loops vectorise. A value plus a shift that is not
// negative cannot be below 0 and wraps like the sum; a negative shift cannot overflow.
class ReturnShift {
public:
    explicit ReturnShift(i32 shift) : shift(static_cast<u32>(shift)), negative(shift < 0) {}
    u32 operator()(u32 value) const {
        const u32 result = value + shift;
        return !negative || static_cast<i32>(result) > 0 ? result : 0;
    }

private:
    u32 shift;
    bool negative;
};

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

// The channels [first, first + count) of a pixel, with their mask at hand.
struct ChannelRange {
    ChannelRange(u32 first, u32 count)
        : first(first), count(count), mask(BitVector::rangeMask(count)) {}
    u32 first;
    u32 count;
    u32 mask;
};

// Pixels of 8 or 16 channels fill whole bytes: one plain load per pixel, and an edit stores
// the whole pixel (unchanged when it fails its tests) so that the loops need no branch.
template <u32 Bytes>
struct WholeBytePixels {
    static_assert(Bytes == 1 || Bytes == 2);

    static u32 load(const u8* at) {
        if constexpr (Bytes == 1)
            return at[0];
        else
            return static_cast<u32>(at[0] | at[1] << 8);
    }
    static void store(u8* at, u32 pixel) {
        at[0] = static_cast<u8>(pixel);
        if constexpr (Bytes == 2) at[1] = static_cast<u8>(pixel >> 8);
    }

    u32 read(const u8* data, std::size_t pixel, const ChannelRange& range) const {
        return load(data + pixel * Bytes) >> range.first & range.mask;
    }
    // When write is set: typeValue into the type range (which starts at channel 0), then
    // value into range.
    void update(u8* data, std::size_t pixel, bool write, const ChannelRange& type, u32 typeValue,
                const ChannelRange& range, u32 value) const {
        u8* const at = data + pixel * Bytes;
        const u32 old = load(at);
        const u32 typed = (old & ~type.mask) | (typeValue & type.mask);
        const u32 valueMask = range.mask << range.first;
        store(at, write ? (typed & ~valueMask) | (value << range.first & valueMask) : old);
    }
};

// Pixels of any other number of channels: ranges through 32-bit windows of the bytes.
struct AnyPixels {
    u32 channels;

    u32 bitOf(std::size_t pixel) const { return static_cast<u32>(pixel * channels); }
    u32 read(const u8* data, std::size_t pixel, const ChannelRange& range) const {
        return BitVector::readRange(data, bitOf(pixel) + range.first, range.count);
    }
    void update(u8* data, std::size_t pixel, bool write, const ChannelRange& type, u32 typeValue,
                const ChannelRange& range, u32 value) const {
        if (!write) return;
        if (type.count != 0) BitVector::writeRange(data, bitOf(pixel), type.count, typeValue);
        BitVector::writeRange(data, bitOf(pixel) + range.first, range.count, value);
    }
};

// Calls function with the pixel layout of a map of the given channels.
template <typename Function>
void withPixels(u32 channels, Function&& function) {
    if (channels == 8)
        function(WholeBytePixels<1>());
    else if (channels == 16)
        function(WholeBytePixels<2>());
    else
        function(AnyPixels{channels});
}

// A channel test with everything it reads held by value. The tests combine without
// branches.
template <typename Pixels>
class PixelTester {
public:
    PixelTester(const u8* data, Pixels pixels, u32 typeBits, const DensityChannelTest& test)
        : data(data), pixels(pixels), type(0, typeBits), range(test.firstChannel, test.numChannels),
          compareValue(test.compareValue), minValue(test.minValue), maxValue(test.maxValue),
          mask(test.mask), exclusion(test.exclusion),
          ignoreType(test.compareMode == DensityCompareNone),
          wantEqual(test.compareMode == DensityCompareEqual) {}

    bool typePasses(std::size_t pixel) const {
        return ignoreType | ((pixels.read(data, pixel, type) == compareValue) == wantEqual);
    }
    u32 value(std::size_t pixel) const { return pixels.read(data, pixel, range); }
    bool valuePasses(u32 value) const {
        const i32 v = static_cast<i32>(value);
        return (v >= minValue) & (v <= maxValue) & ((mask == 0) | ((value & mask) != 0)) &
               ((value & exclusion) == 0);
    }
    bool passes(std::size_t pixel) const { return typePasses(pixel) & valuePasses(value(pixel)); }
    // The same tests of other pixel data.
    PixelTester over(const u8* other) const {
        PixelTester tester = *this;
        tester.data = other;
        return tester;
    }

private:
    const u8* data;
    Pixels pixels;
    ChannelRange type;
    ChannelRange range;
    u32 compareValue;
    i32 minValue;
    i32 maxValue;
    u32 mask;
    u32 exclusion;
    bool ignoreType;
    bool wantEqual;
};

// The mask of the operations without one: every pixel passes.
struct NoMask {
    void startRows(u32) {}
    void endRow() {}
};

// Whether a pixel of the edited map passes the mask: the mask pixel under it for a mask of
// the same size, else any of the n x n mask pixels at the running mask coordinates.
template <typename Pixels>
class MaskSampler {
public:
    MaskSampler(u32 targetSize, const DensityMap& map, Pixels pixels,
                const DensityChannelTest& test)
        : tester(map.getBits()->getData(), pixels, map.getNumTypeIndexChannels(), test),
          size(map.getSize()), sameSize(size == targetSize),
          ratio(targetSize != 0 ? static_cast<f32>(size) / static_cast<f32>(targetSize) : 0.0f),
          span(ratio > 1.0f ? static_cast<u32>(ratio + 0.0001f) : 1) {}

    void startRows(u32 firstRow) { rowCoordinate = static_cast<f32>(firstRow) * ratio; }
    void startRow(u32 firstColumn, u32 row) {
        columnCoordinate = static_cast<f32>(firstColumn) * ratio;
        sameSizePixel = static_cast<std::size_t>(row) * size + firstColumn;
    }
    void endRow() { rowCoordinate += ratio; }

    // Called once per pixel of the row, left to right.
    bool passes() {
        if (sameSize) return tester.passes(sameSizePixel++);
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
        return tester.passes(static_cast<std::size_t>(row) * size + column);
    }

    PixelTester<Pixels> tester;
    u32 size;
    bool sameSize;
    f32 ratio;
    u32 span;
    f32 rowCoordinate = 0.0f;
    f32 columnCoordinate = 0.0f;
    std::size_t sameSizePixel = 0;
};

// Calls kernel(pixel) for every covered pixel of a size x size map that passes the mask.
template <typename Mask, typename Kernel>
void walk(u32 size, const DensityParallelogram& area, Mask& mask, DensityAreaCounters& counters,
          Kernel& kernel) {
    constexpr f32 Offset = DensityMap::RasterOffset;
    ParallelogramRasterizer raster;
    raster.begin(size, size, area, Offset, Offset);
    counters.changedX = static_cast<u32>(raster.minX + Offset);
    counters.changedZ = static_cast<u32>(raster.minZ + Offset);
    counters.changedWidth = raster.columnCount;
    counters.changedHeight = raster.rowCount;
    u32 total = 0;
    mask.startRows(raster.firstRow);
    for (u32 i = 0; i < raster.rowCount; ++i, ++raster.firstRow) {
        u32 first, last;
        raster.getRowSpan(i, Offset, Offset, first, last);
        if (first <= last) {
            const u32 row = raster.firstRow, count = last - first + 1;
            const std::size_t start = static_cast<std::size_t>(row) * size + first;
            total += count;
            Kernel local = kernel;
            if constexpr (requires { local.runSpan(start, count); }) {
                local.runSpan(start, count);
            } else if constexpr (std::is_same_v<Mask, NoMask>) {
                for (u32 k = 0; k < count; ++k)
                    local(start + k);
            } else {
                Mask rowMask = mask;
                rowMask.startRow(first, row);
                for (u32 k = 0; k < count; ++k)
                    if (rowMask.passes()) local(start + k);
            }
            kernel = local;
        }
        mask.endRow();
    }
    counters.total = total;
}

// What a kernel does to one pixel of an 8-channel map holding a given byte.
struct ByteEffect {
    u32 sum;
    u32 count;
    u32 change;
    u8 next;
};
using ByteTable = std::array<ByteEffect, 256>;
using BytePasses = std::array<u8, 256>;

// The table is made by running the kernel itself on a one-pixel map, so that applying it
// gives exactly the kernel's results.
template <typename Kernel>
ByteTable tabulate(const Kernel& kernel) {
    ByteTable table;
    for (u32 b = 0; b < table.size(); ++b) {
        u8 pixel[4] = {static_cast<u8>(b)}; // room for a 32-bit window
        Kernel single = kernel.over(pixel);
        single(0);
        table[b] = {single.sum, single.count, single.change, pixel[0]};
    }
    return table;
}

// Which mask bytes pass a test.
BytePasses tabulatePasses(const DensityMap& mask, const DensityChannelTest& test) {
    const PixelTester tester(nullptr, WholeBytePixels<1>(), mask.getNumTypeIndexChannels(), test);
    BytePasses passes;
    for (u32 b = 0; b < passes.size(); ++b) {
        const u8 pixel[4] = {static_cast<u8>(b)};
        passes[b] = tester.over(pixel).passes(0);
    }
    return passes;
}

u64 loadWord(const u8* at) {
    u64 word;
    std::memcpy(&word, at, sizeof(word));
    return word;
}

void storeWord(u8* at, u64 word) {
    std::memcpy(at, &word, sizeof(word));
}

// Runs the vector kernels of an operation over the row spans of an 8-channel map. The
// sums stay where they are while the walk copies the kernel.
struct ByteVectorKernel {
    DensityKernels kernels;
    const DensityByteOperation* operation;
    u8* data;
    DensityByteSums* sums;

    void runSpan(std::size_t start, u32 pixels) {
        runDensityByteKernel(kernels, *operation, data, start, pixels, *sums);
    }
};

// Applies a byte table to the row spans of an 8-channel map, optionally where the pixel of
// a mask of the same size passes, one run of equal bytes (and mask bytes) at a time. A run
// is followed a word at a time and written as it is found.
template <bool Writes>
struct ByteTableKernel {
    u8* data;
    const ByteTable* table;
    const u8* mask = nullptr;
    const BytePasses* maskPasses = nullptr;
    DensityByteSums sums = {};

    void runSpan(std::size_t start, u32 pixels) {
        const std::size_t end = start + pixels;
        for (std::size_t i = start; i < end;)
            i = run(i, end);
    }

private:
    static constexpr u64 EveryByte = 0x0101010101010101ull;

    // The run from i; answers where it ends.
    std::size_t run(std::size_t i, std::size_t end) {
        const u8 byte = data[i];
        const std::size_t last = runEnd(i, end);
        if (maskPasses != nullptr && !(*maskPasses)[mask[i]]) return last;
        const ByteEffect& effect = (*table)[byte];
        sums.sum += effect.sum * static_cast<u32>(last - i);
        sums.count += effect.count * static_cast<u32>(last - i);
        sums.change += effect.change * static_cast<u32>(last - i);
        if (Writes && effect.next != byte) fill(i, last, effect.next);
        return last;
    }

    // Where the pixels (and mask pixels) equal to those at i end: 32 at a step while they
    // last, then the first of them that differs.
    std::size_t runEnd(std::size_t i, std::size_t end) const {
        static_assert(std::endian::native == std::endian::little);
        const u64 pattern = data[i] * EveryByte;
        const u64 maskPattern = mask != nullptr ? mask[i] * EveryByte : 0;
        std::size_t at = i + 1;
        for (; at + 32 <= end; at += 32) {
            u64 words[4];
            for (u32 k = 0; k < 4; ++k)
                words[k] = differences(at + 8 * k, pattern, maskPattern);
            if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
            for (u32 k = 0;; ++k)
                if (words[k] != 0) return at + 8 * k + std::countr_zero(words[k]) / 8;
        }
        for (; at + 8 <= end; at += 8) {
            const u64 word = differences(at, pattern, maskPattern);
            if (word != 0) return at + std::countr_zero(word) / 8;
        }
        while (at < end && data[at] == data[i] && (mask == nullptr || mask[at] == mask[i]))
            ++at;
        return at;
    }
    // The bytes of the 8 pixels at at that differ from the run's (data or mask).
    u64 differences(std::size_t at, u64 pattern, u64 maskPattern) const {
        return (loadWord(data + at) ^ pattern) |
               (mask != nullptr ? loadWord(mask + at) ^ maskPattern : 0);
    }
    void fill(std::size_t from, std::size_t to, u8 byte) {
        for (; from + 8 <= to; from += 8)
            storeWord(data + from, byte * EveryByte);
        for (; from < to; ++from)
            data[from] = byte;
    }
};

// Walks with the mask of maskMap and maskTest, or without a mask when maskMap is null.
template <typename Kernel>
void walkMasked(u32 size, const DensityParallelogram& area, const DensityMap* maskMap,
                const DensityChannelTest* maskTest, DensityAreaCounters& counters, Kernel& kernel) {
    if (maskMap == nullptr) {
        NoMask none;
        walk(size, area, none, counters, kernel);
        return;
    }
    withPixels(maskMap->getNumChannels(), [&](auto maskPixels) {
        MaskSampler mask(size, *maskMap, maskPixels, *maskTest);
        walk(size, area, mask, counters, kernel);
    });
}

// Walks a size x size map of 8 channels with the vector kernels, optionally where the
// pixel of maskMap (8 channels, the same size) passes maskTest.
DensityByteSums walkByVectors(DensityKernels kernels, DensityByteOperation operation, u8* data,
                              u32 size, const DensityParallelogram& area, const DensityMap* maskMap,
                              const DensityChannelTest* maskTest, DensityAreaCounters& counters) {
    if (maskMap != nullptr) {
        operation.mask = maskMap->getBits()->getData();
        operation.maskTest = makeDensityByteTest(*maskTest, maskMap->getNumTypeIndexChannels());
    }
    DensityByteSums sums;
    ByteVectorKernel vectors{kernels, &operation, data, &sums};
    NoMask none;
    walk(size, area, none, counters, vectors);
    return sums;
}

// The same through a byte table of kernel.
template <bool Writes, typename Kernel>
DensityByteSums walkByTable(const Kernel& kernel, u8* data, u32 size,
                            const DensityParallelogram& area, const DensityMap* maskMap,
                            const DensityChannelTest* maskTest, DensityAreaCounters& counters) {
    const ByteTable table = tabulate(kernel);
    ByteTableKernel<Writes> tableKernel{data, &table};
    BytePasses maskPasses;
    if (maskMap != nullptr) {
        maskPasses = tabulatePasses(*maskMap, *maskTest);
        tableKernel.mask = maskMap->getBits()->getData();
        tableKernel.maskPasses = &maskPasses;
    }
    NoMask none;
    walk(size, area, none, counters, tableKernel);
    return tableKernel.sums;
}

// Walks an 8-channel map (with no mask, or an 8-channel mask of its size) through the
// vector kernels, or without them a byte table of kernel, and leaves the sums in kernel;
// false, and nothing done, for other maps. describe() gives the kernel's operation for the
// vector kernels.
template <bool Writes, typename Pixels, typename Kernel, typename Describe>
bool walkBytes(u8* data, Pixels, u32 size, const DensityParallelogram& area,
               const DensityMap* maskMap, const DensityChannelTest* maskTest,
               DensityAreaCounters& counters, Kernel& kernel, const Describe& describe) {
    if constexpr (!std::is_same_v<Pixels, WholeBytePixels<1>>) return false;
    if (maskMap != nullptr && (maskMap->getNumChannels() != 8 || maskMap->getSize() != size))
        return false;
    const DensityKernels kernels = getDensityKernels();
    const DensityByteSums sums =
        kernels != DensityKernels::Scalar
            ? walkByVectors(kernels, describe(), data, size, area, maskMap, maskTest, counters)
            : walkByTable<Writes>(kernel, data, size, area, maskMap, maskTest, counters);
    kernel.sum = sums.sum;
    kernel.count = sums.count;
    kernel.change = sums.change;
    return true;
}

// Sums max(0, v + returnShift) over the pixels that pass and counts them.
// count is the pixels that passed; change stays 0.
template <typename Pixels>
struct ReadKernel {
    PixelTester<Pixels> tester;
    ReturnShift shifted;
    u32 sum = 0;
    u32 count = 0;
    u32 change = 0;

    void operator()(std::size_t pixel) {
        const u32 value = tester.value(pixel);
        const bool passes = tester.typePasses(pixel) & tester.valuePasses(value);
        count += passes;
        sum += passes ? shifted(value) : 0;
    }
    // The kernel with no sums yet, over other pixel data.
    ReadKernel over(u8* other) const { return {tester.over(other), shifted}; }
};

// Writes newValue(v) (and the new type index, when its range is not empty) into the pixels
// whose value passes. A pixel whose type index fails counts as holding 0: it is written when
// 0 passes the value tests, and adds nothing to the sum. count is the pixels written.
template <typename Pixels, typename NewValue>
struct EditKernel {
    PixelTester<Pixels> tester;
    ReturnShift shifted;
    NewValue newValue;
    u8* data;
    Pixels pixels;
    ChannelRange type;
    u32 newType;
    ChannelRange range;
    u32 sum = 0;
    u32 count = 0;
    u32 change = 0; // wraps like the 32-bit sum it is

    void operator()(std::size_t pixel) {
        const bool typeMatches = tester.typePasses(pixel);
        const u32 value = typeMatches ? tester.value(pixel) : 0;
        // Edited areas are mostly fields of one kind: the branch predicts well.
        if (!tester.valuePasses(value)) return;
        const u32 next = newValue(value);
        pixels.update(data, pixel, true, type, newType, range, next);
        ++count;
        change += next - value;
        sum += typeMatches ? shifted(value) : 0;
    }
    EditKernel over(u8* other) const {
        return {tester.over(other), shifted, newValue, other, pixels, type, newType, range};
    }
};

// Writes a type index (none when its range is empty) into every pixel and counts them.
struct TypeIndexKernel {
    u8* data;
    AnyPixels pixels;
    ChannelRange type;
    u32 newType;
    u32 written = 0;

    void operator()(std::size_t pixel) {
        if (type.count != 0) BitVector::writeRange(data, pixels.bitOf(pixel), type.count, newType);
        ++written;
    }
};

// Visits nothing: for counting covered pixels.
struct CountKernel {
    void operator()(std::size_t) {}
};

// Writes value as it is (only its range's bits are stored).
struct SetValue {
    static constexpr bool ReportsChange = false;
    u32 value;
    u32 operator()(u32) const { return value; }
    DensityByteOperation onBytes(const DensityChannelTest& test, u32 typeBits, i32 returnShift,
                                 i32 newTypeIndex) const {
        return makeDensityByteSet(test, typeBits, returnShift, value, newTypeIndex);
    }
};

// Writes v + delta clamped to the range's values; the sum of the changes is reported.
class AddValue {
public:
    static constexpr bool ReportsChange = true;
    // A value has at most 16 bits, so a larger step clamps alike and the sums stay in 32 bits.
    AddValue(i32 delta, u32 largest)
        : delta(std::clamp(delta, -0x10000, 0x10000)), largest(static_cast<i32>(largest)) {}
    u32 operator()(u32 value) const {
        return static_cast<u32>(std::clamp(static_cast<i32>(value) + delta, 0, largest));
    }
    DensityByteOperation onBytes(const DensityChannelTest& test, u32 typeBits, i32 returnShift,
                                 i32 newTypeIndex) const {
        return makeDensityByteAdd(test, typeBits, returnShift, delta, newTypeIndex);
    }

private:
    i32 delta;
    i32 largest;
};

} // namespace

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

u32 DensityMap::readParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                  i32 returnShift, const DensityMap* maskMap,
                                  const DensityChannelTest* maskTest,
                                  DensityAreaCounters& counters) const {
    counters = DensityAreaCounters();
    if (!canWalk(test, maskMap, maskTest)) return 0;
    u32 sum = 0;
    withPixels(numChannels, [&](auto pixels) {
        ReadKernel<decltype(pixels)> kernel{
            PixelTester(bits->getData(), pixels, numTypeIndexChannels, test),
            ReturnShift(returnShift)};
        const auto describe = [&] {
            return makeDensityByteRead(test, numTypeIndexChannels, returnShift);
        };
        if (!walkBytes<false>(bits->getData(), pixels, size, area, maskMap, maskTest, counters,
                              kernel, describe))
            walkMasked(size, area, maskMap, maskTest, counters, kernel);
        counters.matched = kernel.count;
        sum = kernel.sum;
    });
    return sum;
}

template <typename NewValue>
u32 DensityMap::editParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                  i32 returnShift, const DensityMap* maskMap,
                                  const DensityChannelTest* maskTest, i32 newTypeIndex,
                                  DensityAreaCounters& counters, const NewValue& newValue) {
    counters = DensityAreaCounters();
    if (!canWalk(test, maskMap, maskTest)) return 0;
    u8* const data = bits->getData();
    const ChannelRange type(0, newTypeIndex != -1 ? numTypeIndexChannels : 0);
    const ChannelRange range(test.firstChannel, test.numChannels);
    u32 sum = 0;
    withPixels(numChannels, [&](auto pixels) {
        EditKernel<decltype(pixels), NewValue> kernel{
            PixelTester(data, pixels, numTypeIndexChannels, test),
            ReturnShift(returnShift),
            newValue,
            data,
            pixels,
            type,
            static_cast<u32>(newTypeIndex),
            range};
        const auto describe = [&] {
            return newValue.onBytes(test, numTypeIndexChannels, returnShift, newTypeIndex);
        };
        if (!walkBytes<true>(data, pixels, size, area, maskMap, maskTest, counters, kernel,
                             describe))
            walkMasked(size, area, maskMap, maskTest, counters, kernel);
        counters.written = kernel.count;
        if constexpr (NewValue::ReportsChange) counters.changeSum = static_cast<i32>(kernel.change);
        sum = kernel.sum;
    });
    return sum;
}

u32 DensityMap::getRegionSum(i32 x0, i32 z0, i64 columns, i64 rows, u32 firstChannel, u32 count,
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
    const PixelTester tester(bits->getData(), AnyPixels{numChannels}, numTypeIndexChannels, test);
    const ReturnShift shifted(returnShift);
    u32 sum = 0;
    for (i64 z = clampToLine(z0, n); z <= clampToLine(lastZ, n); ++z) {
        const u64 rowWeight = clampedWeight(z, n, z0, lastZ);
        for (i64 x = clampToLine(x0, n); x <= clampToLine(lastX, n); ++x) {
            const auto pixel = static_cast<std::size_t>(z * n + x);
            if (!tester.typePasses(pixel)) continue;
            const u64 value = shifted(tester.value(pixel));
            sum += static_cast<u32>(value * rowWeight * clampedWeight(x, n, x0, lastX));
        }
    }
    return sum;
}

u32 DensityMap::getParallelogramArea(const DensityParallelogram& area) const {
    DensityAreaCounters counters;
    NoMask none;
    CountKernel kernel;
    if (bits != nullptr) walk(size, area, none, counters, kernel);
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

u32 DensityMap::setParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, u32 value, i32 newTypeIndex,
                                 DensityAreaCounters& counters) {
    const SetValue setter{value};
    return editParallelogram(area, test, returnShift, nullptr, nullptr, newTypeIndex, counters,
                             setter);
}

u32 DensityMap::setMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest, u32 value,
                                       i32 newTypeIndex, DensityAreaCounters& counters) {
    const SetValue setter{value};
    return editParallelogram(area, test, returnShift, &maskMap, &maskTest, newTypeIndex, counters,
                             setter);
}

u32 DensityMap::addParallelogram(const DensityParallelogram& area, const DensityChannelTest& test,
                                 i32 returnShift, i32 delta, i32 newTypeIndex,
                                 DensityAreaCounters& counters) {
    const AddValue adder(delta, BitVector::rangeMask(test.numChannels));
    return editParallelogram(area, test, returnShift, nullptr, nullptr, newTypeIndex, counters,
                             adder);
}

u32 DensityMap::addMaskedParallelogram(const DensityParallelogram& area,
                                       const DensityChannelTest& test, i32 returnShift,
                                       const DensityMap& maskMap,
                                       const DensityChannelTest& maskTest, i32 delta,
                                       i32 newTypeIndex, DensityAreaCounters& counters) {
    const AddValue adder(delta, BitVector::rangeMask(test.numChannels));
    return editParallelogram(area, test, returnShift, &maskMap, &maskTest, newTypeIndex, counters,
                             adder);
}

void DensityMap::setTypeIndexMaskedParallelogram(const DensityParallelogram& area,
                                                 const DensityMap& maskMap,
                                                 const DensityChannelTest& maskTest,
                                                 i32 newTypeIndex, DensityAreaCounters& counters) {
    counters = DensityAreaCounters();
    if (!canWalk(DensityChannelTest(), &maskMap, &maskTest)) return;
    TypeIndexKernel kernel{bits->getData(), AnyPixels{numChannels},
                           ChannelRange(0, newTypeIndex != -1 ? numTypeIndexChannels : 0),
                           static_cast<u32>(newTypeIndex)};
    walkMasked(size, area, &maskMap, &maskTest, counters, kernel);
    counters.written = kernel.written;
}
