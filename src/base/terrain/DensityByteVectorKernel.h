#pragma once

// The vector kernel of the density area operations on byte pixels, one template over a
// small set of vector operations (a Vectors type: V, Width and the functions the kernel
// calls). Each instruction set instantiates it in a source file of its own, compiled for
// that set alone, so that no code of a wider set reaches a processor without it.

#include "base/terrain/DensityByteKernels.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#define DENSITY_VECTOR_KERNELS 1

void runDensityByteKernelSse2(const DensityByteOperation& operation, u8* data, std::size_t start,
                              std::size_t count, DensityByteSums& sums);
// Only where the processor runs AVX2.
void runDensityByteKernelAvx2(const DensityByteOperation& operation, u8* data, std::size_t start,
                              std::size_t count, DensityByteSums& sums);
void runDensityByteUpdateSse2(const DensityByteUpdate& update, u8* row, DensityByteSpan* spans,
                              std::size_t count);
void runDensityByteUpdateAvx2(const DensityByteUpdate& update, u8* row, DensityByteSpan* spans,
                              std::size_t count);
void runDensityByteGrowthSse2(const DensityByteGrowth& growth, u8* row, DensityByteSpan* spans,
                              std::size_t count);
void runDensityByteGrowthAvx2(const DensityByteGrowth& growth, u8* row, DensityByteSpan* spans,
                              std::size_t count);
#endif

// Everything below has internal linkage: each instance lives in its own source file.
namespace {

// A DensityByteTest with its bytes spread over vectors.
template <typename Vectors>
struct VectorTest {
    using V = typename Vectors::V;

    static VectorTest from(const DensityByteTest& test) {
        return {Vectors::splat(test.typeMask),   Vectors::splat(test.typeValue),
                Vectors::splat(test.typeInvert), Vectors::splat(test.valueMask),
                Vectors::splat(test.low),        Vectors::splat(test.high),
                Vectors::splat(test.anyMask),    Vectors::splat(test.anyInvert),
                Vectors::splat(test.exclusion),  test.firstChannel};
    }

    // All ones in the bytes whose type index passes.
    V typePasses(V pixels) const {
        return Vectors::bitXor(Vectors::equal(Vectors::bitAnd(pixels, typeMask), typeValue),
                               typeInvert);
    }
    // The shift moves bits between the bytes of a 16-bit lane; the mask drops them, as a
    // range ends within its byte.
    V value(V pixels) const {
        return Vectors::bitAnd(Vectors::shiftRight(pixels, firstChannel), valueMask);
    }
    V valuePasses(V values) const {
        const V zero = Vectors::zero();
        const V notBelow = Vectors::equal(Vectors::max(values, low), values);
        const V notAbove = Vectors::equal(Vectors::min(values, high), values);
        const V shares =
            Vectors::bitXor(Vectors::equal(Vectors::bitAnd(values, anyMask), zero), anyInvert);
        const V clear = Vectors::equal(Vectors::bitAnd(values, exclusion), zero);
        return Vectors::bitAnd(Vectors::bitAnd(notBelow, notAbove), Vectors::bitAnd(shares, clear));
    }
    V passes(V pixels) const {
        return Vectors::bitAnd(typePasses(pixels), valuePasses(value(pixels)));
    }

    V typeMask;
    V typeValue;
    V typeInvert;
    V valueMask;
    V low;
    V high;
    V anyMask;
    V anyInvert;
    V exclusion;
    u32 firstChannel;
};

// Sums of bytes, in 64-bit lanes, while a kernel runs. (Made by a function: GCC compiles
// implicit constructors without the target pragma of the file.)
template <typename Vectors>
struct VectorSums {
    using V = typename Vectors::V;

    static VectorSums zero() {
        const V zero = Vectors::zero();
        return {zero, zero, zero, zero, zero};
    }
    static void add(V& lanes, V bytes) { lanes = Vectors::add64(lanes, Vectors::byteSums(bytes)); }

    V values;  // max(0, v - drop) of the summed pixels
    V summed;  // pixels summed
    V passed;  // pixels written (edits)
    V added;   // new values of the written pixels (adding)
    V removed; // their old values
};

// A vector loaded from FirstLanes + 32 - n has its first n lanes set (n at most 32).
constexpr u8 FirstLanes[64] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

template <typename Vectors, DensityByteEdit Edit, bool Masked>
struct VectorKernel {
    using V = typename Vectors::V;
    static constexpr bool Reads = Edit == DensityByteEdit::None;
    static constexpr std::size_t Width = Vectors::Width;
    static_assert(Width <= sizeof(FirstLanes) / 2);

    static VectorKernel from(const DensityByteOperation& operation) {
        return {VectorTest<Vectors>::from(operation.test),
                VectorTest<Vectors>::from(operation.maskTest),
                Vectors::splat(1),
                Vectors::splat(operation.drop),
                Vectors::splat(operation.keep),
                Vectors::splat(operation.put),
                Vectors::splat(operation.up),
                Vectors::splat(operation.down),
                VectorSums<Vectors>::zero()};
    }

    void run(const DensityByteOperation& operation, u8* data, std::size_t start,
             std::size_t count) {
        const V allLanes = Vectors::splat(0xFF);
        const std::size_t end = start + count;
        std::size_t i = start;
        for (; i + Width <= end; i += Width) {
            const V pixels = Vectors::load(data + i);
            const V result =
                step(pixels, Masked ? Vectors::load(operation.mask + i) : pixels, allLanes);
            // Stretches left as they were stay clean in the cache.
            if (!Reads && !Vectors::allSet(Vectors::equal(result, pixels)))
                Vectors::store(data + i, result);
        }
        if (i < end) runLast(operation, data, i, end - i);
    }

    // The last pixels of a span, fewer than a vector, through copies a vector wide.
    void runLast(const DensityByteOperation& operation, u8* data, std::size_t at, std::size_t n) {
        u8 pixels[Width] = {};
        u8 maskPixels[Width] = {};
        std::memcpy(pixels, data + at, n);
        if (Masked) std::memcpy(maskPixels, operation.mask + at, n);
        const V result = step(Vectors::load(pixels), Vectors::load(maskPixels),
                              Vectors::load(FirstLanes + sizeof(FirstLanes) / 2 - n));
        if constexpr (!Reads) {
            Vectors::store(pixels, result);
            std::memcpy(data + at, pixels, n);
        }
    }

    // The pixels after the operation; only the lanes of lanesOn take part.
    V step(V pixels, V maskPixels, V lanesOn) {
        const V covered = Masked ? Vectors::bitAnd(maskTest.passes(maskPixels), lanesOn) : lanesOn;
        const V typeOk = test.typePasses(pixels);
        // Edits see pixels of other types as holding 0.
        const V value = Reads ? test.value(pixels) : Vectors::bitAnd(test.value(pixels), typeOk);
        const V valueOk =
            Reads ? Vectors::bitAnd(typeOk, test.valuePasses(value)) : test.valuePasses(value);
        const V pass = Vectors::bitAnd(covered, valueOk);
        const V summed = Reads ? pass : Vectors::bitAnd(pass, typeOk);
        lanes.add(lanes.values, Vectors::bitAnd(Vectors::subtractSaturated(value, drop), summed));
        lanes.add(lanes.summed, Vectors::bitAnd(summed, ones));
        if constexpr (Reads) return pixels;
        lanes.add(lanes.passed, Vectors::bitAnd(pass, ones));
        V next = Vectors::bitOr(Vectors::bitAnd(pixels, keep), put);
        if constexpr (Edit == DensityByteEdit::Add) {
            // One of up and down is 0.
            const V added = Vectors::min(
                Vectors::subtractSaturated(Vectors::addSaturated(value, up), down), test.valueMask);
            next = Vectors::bitOr(next, Vectors::shiftLeft(added, test.firstChannel));
            lanes.add(lanes.added, Vectors::bitAnd(added, pass));
            lanes.add(lanes.removed, Vectors::bitAnd(value, pass));
        }
        return Vectors::bitOr(Vectors::bitAnd(pass, next), Vectors::andNot(pass, pixels));
    }

    void addTo(const DensityByteOperation& operation, DensityByteSums& sums) const {
        const u64 summed = Vectors::total64(lanes.summed);
        sums.sum += static_cast<u32>(Vectors::total64(lanes.values) + summed * operation.raise);
        sums.count += static_cast<u32>(Reads ? summed : Vectors::total64(lanes.passed));
        sums.change +=
            static_cast<u32>(Vectors::total64(lanes.added) - Vectors::total64(lanes.removed));
    }

    VectorTest<Vectors> test;
    VectorTest<Vectors> maskTest;
    V ones;
    V drop;
    V keep;
    V put;
    V up;
    V down;
    VectorSums<Vectors> lanes;
};

template <typename Vectors, DensityByteEdit Edit, bool Masked>
void runVectorKernel(const DensityByteOperation& operation, u8* data, std::size_t start,
                     std::size_t count, DensityByteSums& sums) {
    auto kernel = VectorKernel<Vectors, Edit, Masked>::from(operation);
    kernel.run(operation, data, start, count);
    kernel.addTo(operation, sums);
}

template <typename Vectors, DensityByteEdit Edit>
void runVectorEdit(const DensityByteOperation& operation, u8* data, std::size_t start,
                   std::size_t count, DensityByteSums& sums) {
    return operation.mask != nullptr
               ? runVectorKernel<Vectors, Edit, true>(operation, data, start, count, sums)
               : runVectorKernel<Vectors, Edit, false>(operation, data, start, count, sums);
}

template <typename Vectors>
void runVectorOperation(const DensityByteOperation& operation, u8* data, std::size_t start,
                        std::size_t count, DensityByteSums& sums) {
    switch (operation.edit) {
    case DensityByteEdit::Set:
        return runVectorEdit<Vectors, DensityByteEdit::Set>(operation, data, start, count, sums);
    case DensityByteEdit::Add:
        return runVectorEdit<Vectors, DensityByteEdit::Add>(operation, data, start, count, sums);
    case DensityByteEdit::None:
        break;
    }
    return runVectorEdit<Vectors, DensityByteEdit::None>(operation, data, start, count, sums);
}

// Runs a step (the pixels of a vector to what they become) over the spans of a row of
// pixels, one span after the other. Only the lanes that changed are stored, so that lines
// left as they were stay clean in the cache.
template <typename Vectors, typename Step>
void runSpans(const Step& step, u8* row, DensityByteSpan* spans, std::size_t count) {
    using V = typename Vectors::V;
    constexpr std::size_t Width = Vectors::Width;
    for (DensityByteSpan* span = spans; span != spans + count; ++span) {
        const std::size_t end = span->end;
        std::size_t i = span->begin;
        V changes = Vectors::zero();
        for (; i + Width <= end; i += Width) {
            const V pixels = Vectors::load(row + i);
            const V result = step(pixels);
            const V changed = Vectors::bitXor(result, pixels);
            Vectors::storeChanged(row + i, result, changed);
            changes = Vectors::bitOr(changes, changed);
        }
        bool changed = !Vectors::allZero(changes);
        if (i < end) {
            // The last pixels, fewer than a vector, through a copy a vector wide.
            u8 pixels[Width] = {};
            std::memcpy(pixels, row + i, end - i);
            Vectors::store(pixels, step(Vectors::load(pixels)));
            changed |= std::memcmp(row + i, pixels, end - i) != 0;
            std::memcpy(row + i, pixels, end - i);
        }
        span->changed |= changed;
    }
}

// The updater's step (DensityByteUpdate) a vector at a time, for a rising (up) or a
// falling (down) step. A pixel that fails the condition is stepped by 0, which leaves it as
// it was. Both channel ranges are compared and stepped where they lie in the byte: their
// values, limits and steps are all multiples of the range's lowest bit there, and a rise
// that saturates at 255 lies above every limit as the true sum does.
template <typename Vectors, bool Rising>
struct VectorUpdate {
    using V = typename Vectors::V;

    static VectorUpdate from(const DensityByteUpdate& update) {
        const auto placed = [&](u32 value) {
            return Vectors::splat(static_cast<u8>(value << update.firstChannel));
        };
        const u8 condition = static_cast<u8>(update.conditionMask << update.conditionShift);
        return {Vectors::splat(condition),
                Vectors::splat(static_cast<u8>(update.conditionMin << update.conditionShift)),
                placed(update.valueMask),
                placed(Rising ? update.up : update.down),
                placed(Rising ? update.high : update.low),
                Vectors::splat(static_cast<u8>(~(update.valueMask << update.firstChannel)))};
    }

    void run(u8* row, DensityByteSpan* spans, std::size_t count) const {
        runSpans<Vectors>([this](V pixels) { return step(pixels); }, row, spans, count);
    }

    V step(V pixels) const {
        const V condition = Vectors::bitAnd(pixels, conditionField);
        const V pass = Vectors::equal(Vectors::max(condition, conditionMin), condition);
        const V amount = Vectors::bitAnd(pass, this->amount);
        const V value = Vectors::bitAnd(pixels, valueField);
        // max(v, min(v + up, high)), or min(v, max(v - down, low)).
        const V stepped =
            Rising ? Vectors::max(value, Vectors::min(Vectors::addSaturated(value, amount), limit))
                   : Vectors::min(value,
                                  Vectors::max(Vectors::subtractSaturated(value, amount), limit));
        return Vectors::bitOr(Vectors::bitAnd(pixels, keep), stepped);
    }

    V conditionField;
    V conditionMin;
    V valueField;
    V amount;
    V limit;
    V keep;
};

// One of up and down is 0: the other one's direction, none when both are.
template <typename Vectors>
void runVectorUpdate(const DensityByteUpdate& update, u8* row, DensityByteSpan* spans,
                     std::size_t count) {
    if (update.up != 0)
        VectorUpdate<Vectors, true>::from(update).run(row, spans, count);
    else if (update.down != 0)
        VectorUpdate<Vectors, false>::from(update).run(row, spans, count);
}

// Foliage growth (DensityByteGrowth) a vector at a time.
template <typename Vectors>
struct VectorGrowth {
    using V = typename Vectors::V;

    static VectorGrowth from(const DensityByteGrowth& growth) {
        return {Vectors::splat(growth.typeMask), Vectors::splat(growth.typeValue),
                Vectors::splat(growth.field), Vectors::splat(growth.one),
                Vectors::splat(growth.limit)};
    }

    void run(u8* row, DensityByteSpan* spans, std::size_t count) const {
        runSpans<Vectors>([this](V pixels) { return Vectors::add(pixels, stepsOf(pixels)); },
                          row, spans, count);
    }

    // one where the pixel grows, else 0. The field less one and the limit are both
    // multiples of one, so the limit exceeds the field less one by at least one exactly
    // where the state grows.
    V stepsOf(V pixels) const {
        const V room = Vectors::subtractSaturated(
            limit, Vectors::subtract(Vectors::bitAnd(pixels, field), one));
        const V typeOk = Vectors::equal(Vectors::bitAnd(pixels, typeMask), typeValue);
        return Vectors::bitAnd(typeOk, Vectors::min(room, one));
    }

    V typeMask;
    V typeValue;
    V field;
    V one;
    V limit;
};

} // namespace
