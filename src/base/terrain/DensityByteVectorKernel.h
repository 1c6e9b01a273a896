#pragma once

// The vector kernel of the density area operations on byte pixels, one template over a
// small set of vector operations (a Vectors type: V, Width and the functions the kernel
// calls). Each instruction set instantiates it in a source file of its own, compiled for
// that set alone, so that no code of a wider set reaches a processor without it.

#include "base/terrain/DensityByteKernels.h"

#include <cstddef>

#if defined(__x86_64__)
#define DENSITY_VECTOR_KERNELS 1

std::size_t runDensityByteKernelSse2(const DensityByteOperation& operation, u8* data,
                                     std::size_t start, std::size_t count, DensityByteSums& sums);
// Only where the processor runs AVX2.
std::size_t runDensityByteKernelAvx2(const DensityByteOperation& operation, u8* data,
                                     std::size_t start, std::size_t count, DensityByteSums& sums);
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

template <typename Vectors, DensityByteEdit Edit, bool Masked>
std::size_t runVectorKernel(const DensityByteOperation& operation, u8* data, std::size_t start,
                            std::size_t count, DensityByteSums& sums) {
    using V = typename Vectors::V;
    constexpr bool Reads = Edit == DensityByteEdit::None;
    const auto test = VectorTest<Vectors>::from(operation.test);
    const auto maskTest = VectorTest<Vectors>::from(operation.maskTest);
    const V ones = Vectors::splat(1);
    const V drop = Vectors::splat(operation.drop);
    const V keep = Vectors::splat(operation.keep);
    const V put = Vectors::splat(operation.put);
    const V up = Vectors::splat(operation.up);
    const V down = Vectors::splat(operation.down);
    auto lanes = VectorSums<Vectors>::zero();

    const std::size_t handled = count - count % Vectors::Width;
    for (std::size_t i = start; i < start + handled; i += Vectors::Width) {
        const V pixels = Vectors::load(data + i);
        const V covered = Masked ? maskTest.passes(Vectors::load(operation.mask + i))
                                 : Vectors::equal(pixels, pixels);
        const V typeOk = test.typePasses(pixels);
        // Edits see pixels of other types as holding 0.
        const V value = Reads ? test.value(pixels) : Vectors::bitAnd(test.value(pixels), typeOk);
        const V valueOk =
            Reads ? Vectors::bitAnd(typeOk, test.valuePasses(value)) : test.valuePasses(value);
        const V pass = Vectors::bitAnd(covered, valueOk);
        const V summed = Reads ? pass : Vectors::bitAnd(pass, typeOk);
        lanes.add(lanes.values, Vectors::bitAnd(Vectors::subtractSaturated(value, drop), summed));
        lanes.add(lanes.summed, Vectors::bitAnd(summed, ones));
        if constexpr (!Reads) {
            lanes.add(lanes.passed, Vectors::bitAnd(pass, ones));
            V next = Vectors::bitOr(Vectors::bitAnd(pixels, keep), put);
            if constexpr (Edit == DensityByteEdit::Add) {
                // One of up and down is 0.
                const V added =
                    Vectors::min(Vectors::subtractSaturated(Vectors::addSaturated(value, up), down),
                                 test.valueMask);
                next = Vectors::bitOr(next, Vectors::shiftLeft(added, test.firstChannel));
                lanes.add(lanes.added, Vectors::bitAnd(added, pass));
                lanes.add(lanes.removed, Vectors::bitAnd(value, pass));
            }
            const V result =
                Vectors::bitOr(Vectors::bitAnd(pass, next), Vectors::andNot(pass, pixels));
            // Stretches left as they were stay clean in the cache.
            if (!Vectors::allSet(Vectors::equal(result, pixels))) Vectors::store(data + i, result);
        }
    }

    const u64 summed = Vectors::total64(lanes.summed);
    sums.sum += static_cast<u32>(Vectors::total64(lanes.values) + summed * operation.raise);
    sums.count += static_cast<u32>(Reads ? summed : Vectors::total64(lanes.passed));
    sums.change +=
        static_cast<u32>(Vectors::total64(lanes.added) - Vectors::total64(lanes.removed));
    return handled;
}

template <typename Vectors, DensityByteEdit Edit>
std::size_t runVectorEdit(const DensityByteOperation& operation, u8* data, std::size_t start,
                          std::size_t count, DensityByteSums& sums) {
    return operation.mask != nullptr
               ? runVectorKernel<Vectors, Edit, true>(operation, data, start, count, sums)
               : runVectorKernel<Vectors, Edit, false>(operation, data, start, count, sums);
}

template <typename Vectors>
std::size_t runVectorOperation(const DensityByteOperation& operation, u8* data, std::size_t start,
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

} // namespace
