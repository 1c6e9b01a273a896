/*
 * Turns tests and edits of bit ranges, given as 32-bit settings, into parameters of single bytes,
 * and hands these to the kernels that fit the processor. The edits are built from the read
 * operation and that from the byte test, so a rule set in makeDensityByteTest holds for all three.
 * The shared kernel limit only shapes the answer of getDensityKernels; the run functions take
 * their kernels as an argument and cap them themselves. Without vector kernels
 * runDensityByteKernel leaves data and sums alone, while the update and growth steps fall back to
 * a pixel loop.
 */
#include "base/terrain/DensityByteKernels.h"

#include "base/terrain/DensityByteVectorKernel.h"
#include "base/util/BitVector.h"

#include <algorithm>
#include <atomic>
#include <span>

namespace {

u8 lowByte(u32 value) {
    return static_cast<u8>(value & 0xFF);
}

// -value clamped to [0, 255]: what a byte value loses to a negative step.
u8 negatedByte(i32 value) {
    // Negated in 64 bits, as the lowest i32 has no positive counterpart. -3 gives 3, 5 gives 0 and
    // -1000 gives 255, which already takes any byte value to 0.
    return static_cast<u8>(std::clamp<i64>(-static_cast<i64>(value), 0, 0xFF));
}

// The bits a write replaces: the type index (unless newTypeIndex is -1) and the value.
struct WrittenBits {
    // The members are initialized in the order of their declaration, and typeValue reads type and
    // value, so it must stay declared last. With newTypeIndex -1 type is 0, which empties
    // typeValue too.
    WrittenBits(const DensityChannelTest& test, u32 typeBits, i32 newTypeIndex)
        : type(newTypeIndex != -1 ? BitVector::rangeMask(typeBits) : 0),
          value(BitVector::rangeMask(test.numChannels) << test.firstChannel),
          typeValue(static_cast<u32>(newTypeIndex) & type & ~value) {}
    u8 keep() const { return lowByte(~(type | value)); }

    u32 type;
    u32 value;
    u32 typeValue; // the new type index, where the value does not overwrite it
};

DensityByteOperation makeEdit(DensityByteEdit edit, const DensityChannelTest& test, u32 typeBits,
                              i32 returnShift) {
    // The edit shares the test and return shift of a read; keep and put still have their defaults,
    // which change nothing, until the caller fills them.
    DensityByteOperation operation = makeDensityByteRead(test, typeBits, returnShift);
    operation.edit = edit;
    return operation;
}

} // namespace

DensityByteTest makeDensityByteTest(const DensityChannelTest& test, u32 typeBits) {
    DensityByteTest bytes;
    // Without a compare the three type bytes stay 0, and 0 == 0 lets every pixel pass.
    if (test.compareMode != DensityCompareNone) {
        const u32 typeMask = BitVector::rangeMask(typeBits) & 0xFF;
        // A compare value with bits outside the type index equals no pixel's index. Comparing 0
        // with 1 then fails for every pixel, and the inversion turns that into a pass for every
        // pixel in the other compare modes.
        const bool reachable = (test.compareValue & ~typeMask) == 0;
        bytes.typeMask = reachable ? lowByte(typeMask) : 0;
        bytes.typeValue = reachable ? lowByte(test.compareValue) : 1;
        bytes.typeInvert = test.compareMode == DensityCompareEqual ? 0 : 0xFF;
    }
    bytes.firstChannel = lowByte(test.firstChannel);
    bytes.valueMask = lowByte(BitVector::rangeMask(test.numChannels));
    const i32 low = std::max(test.minValue, 0);
    const i32 high = std::min<i32>(test.maxValue, bytes.valueMask);
    // The range is checked before it is cut to bytes: a minimum of 300 would become 44 and a
    // maximum of -1 would become 255, letting pixels pass an empty range.
    bytes.low = low <= high ? lowByte(static_cast<u32>(low)) : 1;
    bytes.high = low <= high ? lowByte(static_cast<u32>(high)) : 0;
    bytes.anyMask = lowByte(test.mask);
    // Decided by the whole mask, not its low byte: a mask of 0x100 asks for a bit no byte value
    // has, so anyMask 0 with the inversion passes nothing.
    bytes.anyInvert = test.mask != 0 ? 0xFF : 0;
    bytes.exclusion = lowByte(test.exclusion);
    return bytes;
}

DensityByteOperation makeDensityByteRead(const DensityChannelTest& test, u32 typeBits,
                                         i32 returnShift) {
    DensityByteOperation operation;
    operation.test = makeDensityByteTest(test, typeBits);
    // At most one of drop and raise is not 0: a shift of -3 gives drop 3 and raise 0.
    operation.drop = negatedByte(returnShift);
    operation.raise = returnShift > 0 ? static_cast<u32>(returnShift) : 0;
    return operation;
}

DensityByteOperation makeDensityByteSet(const DensityChannelTest& test, u32 typeBits,
                                        i32 returnShift, u32 value, i32 newTypeIndex) {
    DensityByteOperation operation = makeEdit(DensityByteEdit::Set, test, typeBits, returnShift);
    const WrittenBits written(test, typeBits, newTypeIndex);
    operation.keep = written.keep();
    // The shift binds tighter than the &, so surplus value bits are cut off. With 4 type bits, a
    // 4-bit range at channel 4, value 0x1A and type 3, 0x1A0 & 0xF0 leaves 0xA0, and put is 0xA3.
    operation.put = lowByte(written.typeValue | (value << test.firstChannel & written.value));
    return operation;
}

DensityByteOperation makeDensityByteAdd(const DensityChannelTest& test, u32 typeBits,
                                        i32 returnShift, i32 delta, i32 newTypeIndex) {
    DensityByteOperation operation = makeEdit(DensityByteEdit::Add, test, typeBits, returnShift);
    const WrittenBits written(test, typeBits, newTypeIndex);
    operation.keep = written.keep();
    // The value bits are 0 in both keep and put, since the kernel ORs each pixel's own sum into
    // them.
    operation.put = lowByte(written.typeValue);
    // Values have at most 8 bits: larger steps clamp alike.
    operation.up = lowByte(static_cast<u32>(std::clamp(delta, 0, 0xFF)));
    operation.down = negatedByte(delta);
    return operation;
}

namespace {

// No processor limit: the fastest kernels.
std::atomic<u8> kernelLimit{0xFF};

} // namespace

DensityKernels getFastestDensityKernels() {
#if DENSITY_VECTOR_KERNELS
    // The processor does not change while the program runs.
    static const DensityKernels fastest = [] {
        __builtin_cpu_init();
        // SSE2 belongs to every x86-64 processor, so only AVX2 needs asking for.
        return __builtin_cpu_supports("avx2") ? DensityKernels::Avx2 : DensityKernels::Sse2;
    }();
    return fastest;
#else
    return DensityKernels::Scalar;
#endif
}

DensityKernels getDensityKernels() {
    // std::min relies on the enumerators running from slowest to fastest; the initial 0xFF lies
    // above them all and so limits nothing. Relaxed order is enough, as no other data is published
    // through the limit.
    return std::min(static_cast<DensityKernels>(kernelLimit.load(std::memory_order_relaxed)),
                    getFastestDensityKernels());
}

void useDensityKernels(DensityKernels kernels) {
    kernelLimit.store(static_cast<u8>(kernels), std::memory_order_relaxed);
}

void runDensityByteKernel(DensityKernels kernels, const DensityByteOperation& operation, u8* data,
                          std::size_t start, std::size_t count, DensityByteSums& sums) {
#if DENSITY_VECTOR_KERNELS
    // Capped here as well, because the caller may name any kernels and AVX2 code would fault on a
    // processor without it.
    switch (std::min(kernels, getFastestDensityKernels())) {
    case DensityKernels::Avx2:
        runDensityByteKernelAvx2(operation, data, start, count, sums);
        break;
    case DensityKernels::Sse2:
        runDensityByteKernelSse2(operation, data, start, count, sums);
        break;
    case DensityKernels::Scalar:
        break;
    }
#else
    (void)kernels, (void)operation, (void)data, (void)start, (void)count, (void)sums;
#endif
}

u8 applyDensityByteUpdate(const DensityByteUpdate& update, u8 pixel) {
    const u32 condition = (pixel >> update.conditionShift) & update.conditionMask;
    if (condition < update.conditionMin) return pixel;
    const u32 v = (pixel >> update.firstChannel) & update.valueMask;
    // The outer max keeps a value already above high: with up 3 and high 10, 9 becomes 10 but 12
    // stays 12.
    const u32 w = std::max<u32>(v, std::min<u32>(v + update.up, update.high));
    // The subtraction is unsigned, so it is guarded against wrapping below 0. With down 4 and low
    // 2, 5 becomes 2, while 1, already below low, stays 1.
    const u32 r = std::min<u32>(w, std::max<u32>(w > update.down ? w - update.down : 0, update.low));
    const u32 bits = static_cast<u32>(update.valueMask) << update.firstChannel;
    return lowByte((pixel & ~bits) | (r << update.firstChannel));
}

u8 applyDensityByteGrowth(const DensityByteGrowth& growth, u8 pixel) {
    // The cast makes the difference wrap as a byte; as an int, state 0 would give a negative
    // number and grow. With field 0xF0, one 0x10 and limit 0x30, 0x10 to 0x30 grow, while 0x40
    // gives 0x30 and 0x00 gives 0xF0, which do not.
    const bool grows = (pixel & growth.typeMask) == growth.typeValue &&
                       static_cast<u8>((pixel & growth.field) - growth.one) < growth.limit;
    return grows ? static_cast<u8>(pixel + growth.one) : pixel;
}

namespace {

// Runs a step over the spans of one row: vector (given the vector kernels to use) where the
// processor has them, else pixelStep a pixel at a time.
template <typename Parameters, typename Vector>
void runOnSpans(DensityKernels kernels, const Parameters& parameters, u8* row,
                DensityByteSpan* spans, std::size_t count, u8 (*pixelStep)(const Parameters&, u8),
                const Vector& vector) {
    const DensityKernels used = std::min(kernels, getFastestDensityKernels());
    if (used != DensityKernels::Scalar) return vector(used);
    for (DensityByteSpan& span : std::span(spans, count))
        for (u32 i = span.begin; i < span.end; ++i) {
            const u8 next = pixelStep(parameters, row[i]);
            // The flag is only ever set, so a span keeps a mark from an earlier run until the
            // caller clears it.
            span.changed |= next != row[i];
            row[i] = next;
        }
}

} // namespace

void runDensityByteUpdate(DensityKernels kernels, const DensityByteUpdate& update, u8* row,
                          DensityByteSpan* spans, std::size_t count) {
    // In a build without vector kernels the fastest are the scalar ones, so runOnSpans never calls
    // the lambda.
    runOnSpans(kernels, update, row, spans, count, applyDensityByteUpdate,
               [&](DensityKernels vector) {
#if DENSITY_VECTOR_KERNELS
                   (vector == DensityKernels::Avx2 ? runDensityByteUpdateAvx2
                                                   : runDensityByteUpdateSse2)(update, row, spans,
                                                                               count);
#else
                   (void)vector;
#endif
               });
}

// Spans of a row must not overlap: a pixel in two of them is stepped twice, so a plant in state 1
// could reach state 3 in one call.
void runDensityByteGrowth(DensityKernels kernels, const DensityByteGrowth& growth, u8* row,
                          DensityByteSpan* spans, std::size_t count) {
    runOnSpans(kernels, growth, row, spans, count, applyDensityByteGrowth,
               [&](DensityKernels vector) {
#if DENSITY_VECTOR_KERNELS
                   (vector == DensityKernels::Avx2 ? runDensityByteGrowthAvx2
                                                   : runDensityByteGrowthSse2)(growth, row, spans,
                                                                               count);
#else
                   (void)vector;
#endif
               });
}
