#pragma once

// Vector kernels of the density area operations on maps of 8 channels, whose pixels are
// single bytes: the channel tests, sums and edits of 16 (SSE2) or 32 (AVX2) pixels at a
// time, chosen by what the processor runs. Their results are exactly those of the
// per-pixel rules.

#include "base/terrain/DensityChannelTest.h"
#include "base/util/Types.h"

#include <cstddef>

// A DensityChannelTest of a byte pixel b, in the form the kernels evaluate with byte
// compares. b passes when ((b & typeMask) == typeValue) != typeInvert and its value
// v = (b >> firstChannel) & valueMask lies in [low, high], ((v & anyMask) == 0) !=
// anyInvert, and (v & exclusion) == 0. Tests that no byte can pass get low > high, and
// type compares that no byte can meet compare 0 with 1.
struct DensityByteTest {
    u8 typeMask = 0;
    u8 typeValue = 0;
    u8 typeInvert = 0; // 0 or 0xFF
    u8 firstChannel = 0;
    u8 valueMask = 0;
    u8 low = 0;
    u8 high = 0;
    u8 anyMask = 0;
    u8 anyInvert = 0; // 0 or 0xFF
    u8 exclusion = 0;
};

// The test of a map of byte pixels whose lowest typeBits bits are the type index; the
// channel range must lie within the byte.
DensityByteTest makeDensityByteTest(const DensityChannelTest& test, u32 typeBits);

enum class DensityByteEdit : u8 {
    None, // reading: count and sum the pixels that pass
    Set,  // write a fixed value
    Add,  // write v + delta clamped to the range's values
};

// One area operation over byte pixels. A pixel is covered when the mask (if any) passes;
// reading counts and sums the covered pixels that pass the test; an edit treats a pixel
// whose type index fails as holding 0, writes every covered pixel whose value passes,
// sums the old values of those whose type index passed, and adds up new - old.
struct DensityByteOperation {
    DensityByteEdit edit = DensityByteEdit::None;
    DensityByteTest test;
    // The return shift: max(0, v + shift) is v - drop (at least 0) for a negative shift, and
    // v + raise, wrapping like the 32-bit sum, for any other.
    u8 drop = 0;
    u32 raise = 0;
    // The bytes of a mask map of the same size, pixel for pixel, or null.
    const u8* mask = nullptr;
    DensityByteTest maskTest;
    // A write keeps the bits of keep, then sets those of put (the new type index and, for
    // Set, the value); Add puts its value v + up - down, clamped to the range, on top.
    u8 keep = 0xFF;
    u8 put = 0;
    u8 up = 0;
    u8 down = 0;
};

DensityByteOperation makeDensityByteRead(const DensityChannelTest& test, u32 typeBits,
                                         i32 returnShift);
// newTypeIndex -1 leaves the type index alone.
DensityByteOperation makeDensityByteSet(const DensityChannelTest& test, u32 typeBits,
                                        i32 returnShift, u32 value, i32 newTypeIndex);
DensityByteOperation makeDensityByteAdd(const DensityChannelTest& test, u32 typeBits,
                                        i32 returnShift, i32 delta, i32 newTypeIndex);

// What an operation hands back, in the 32-bit arithmetic of the area operations: the sum
// of max(0, v + returnShift), the pixels that passed (read) or were written (edits), and
// (Add) the sum of new - old values.
struct DensityByteSums {
    u32 sum = 0;
    u32 count = 0;
    u32 change = 0;
};

// The instruction sets the kernels come in, slowest first.
enum class DensityKernels : u8 {
    Scalar, // no vector kernels
    Sse2,
    Avx2,
};

// The fastest kernels this processor runs.
DensityKernels getFastestDensityKernels();
// The kernels in use: the fastest unless limited.
DensityKernels getDensityKernels();
// Uses the given kernels, or the fastest this processor runs when they are faster; for
// comparing the kernels with each other.
void useDensityKernels(DensityKernels kernels);

// Runs the operation over the pixels [start, start + count) of data (and of the mask) with
// the given vector kernels (at most the fastest this processor runs), adding to sums. The
// scalar kernels do nothing: the callers have their own.
void runDensityByteKernel(DensityKernels kernels, const DensityByteOperation& operation, u8* data,
                          std::size_t start, std::size_t count, DensityByteSums& sums);

// The terrain detail updater's step on byte pixels. A pixel b passes when its condition
// value (b >> conditionShift) & conditionMask is at least conditionMin; its value
// v = (b >> firstChannel) & valueMask then becomes w = max(v, min(v + up, high)) and
// finally min(w, max(w - down, low)), saturating at 0. One of up and down is 0; low and
// high lie within valueMask, and both ranges within the byte.
struct DensityByteUpdate {
    u8 conditionShift = 0;
    u8 conditionMask = 0;
    u8 conditionMin = 0;
    u8 firstChannel = 0;
    u8 valueMask = 0;
    u8 up = 0;
    u8 down = 0;
    u8 low = 0;
    u8 high = 0;
};

// The step on one pixel.
u8 applyDensityByteUpdate(const DensityByteUpdate& update, u8 pixel);

// A stretch [begin, end) of a row of pixels that runDensityByteUpdate changes; changed is
// set when one of its pixels changed.
struct DensityByteSpan {
    u32 begin = 0;
    u32 end = 0;
    bool changed = false;
};

// Runs the step over the spans of one row of pixels, one span after the other, with the
// given kernels (the scalar ones a pixel at a time).
void runDensityByteUpdate(DensityKernels kernels, const DensityByteUpdate& update, u8* row,
                          DensityByteSpan* spans, std::size_t count);

// Foliage growth on byte pixels: a pixel b holds a growing plant when
// (b & typeMask) == typeValue and its state field f = b & field, taken down by one with
// wrapping, lies below limit; it then becomes b + one. one is the field's lowest bit and
// limit the last growing state, shifted like the field, so that state values 1 up to it
// grow and 0 never does. A type test that no byte can meet compares 0 with 1.
struct DensityByteGrowth {
    u8 typeMask = 0;
    u8 typeValue = 0;
    u8 field = 0;
    u8 one = 0;
    u8 limit = 0;
};

// The growth of one pixel.
u8 applyDensityByteGrowth(const DensityByteGrowth& growth, u8 pixel);

// Grows the spans of one row of pixels, one span after the other, with the given kernels
// (the scalar ones a pixel at a time).
void runDensityByteGrowth(DensityKernels kernels, const DensityByteGrowth& growth, u8* row,
                          DensityByteSpan* spans, std::size_t count);
