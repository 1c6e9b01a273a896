#pragma once

#include "base/util/MatrixMath.h"
#include "base/util/Types.h"

#include <array>
#include <bit>

namespace reciprocal_sqrt_detail {

constexpr u32 MantissaBits = 0x7F8000; // bits 15 to 22

// The correctly rounded float square root of x in [0.5, 2), usable in constant
// expressions: Newton's iteration converges in double far below a float's rounding step,
// and a float square root can never lie that close to a rounding midpoint.
constexpr f32 squareRoot(f32 x) {
    f64 r = 1.0;
    for (int i = 0; i < 8; ++i) r = 0.5 * (r + x / r);
    return static_cast<f32>(r);
}

} // namespace reciprocal_sqrt_detail

// Mantissa bits (15 to 22) of 1/sqrt over [0.5, 2), indexed by the lowest exponent bit
// and the top 8 mantissa bits of the argument.
constexpr std::array<u32, 512> buildReciprocalSqrtTable() {
    using namespace reciprocal_sqrt_detail;
    std::array<u32, 512> table{};
    for (u32 i = 0; i < 512; ++i) {
        // Runs over [0.5, 2): bit 8 of i lands on the exponent's lowest bit.
        const f32 x = std::bit_cast<f32>((i | 0x7E00) << 15);
        const f32 r = 1.0f / squareRoot(x);
        table[i] = (std::bit_cast<u32>(r) + 0x2000) & MantissaBits;
    }
    // 1/sqrt(1) = 1 needs the next exponent up; the largest mantissa below it stands in.
    table[256] = MantissaBits;
    return table;
}

// The table above, built at compile time, so it is ready before any static initialiser
// normalises anything; read-only from then on.
extern std::array<u32, 512> reciprocalSqrtTable;

// Fills reciprocalSqrtTable. The table is already complete at program start; calling this
// again rewrites the same values and must happen before other threads read the table.
void initReciprocalSqrtTable();

// 1/sqrt(x) from the table estimate and two Newton steps. Expanded inline at every place
// that normalises, so all of them give bit-identical results. x = 0 gives a large finite
// number (a zero vector times it stays zero).
inline f32 fastReciprocalSqrt(f32 x) {
    const u32 bits = std::bit_cast<u32>(x);
    const u32 exponent = (bits >> 23) & 0xFF;
    const u32 index = (bits >> 15) & 0x1FF;
    const f32 y0 = std::bit_cast<f32>((((380 - exponent) >> 1) << 23) | reciprocalSqrtTable[index]);
    const f32 halfX = 0.5f * x;
    const f32 y1 = y0 * (1.5f - halfX * y0 * y0);
    return y1 * (1.5f - halfX * y1 * y1);
}

// fastReciprocalSqrt on four lanes at once, bit for bit the same in every lane.
inline Float4 fastReciprocalSqrtLanes(Float4 x) {
    typedef u32 UInt4 __attribute__((vector_size(16)));
    const UInt4 bits = std::bit_cast<UInt4>(x);
    const UInt4 exponent = (bits >> 23) & 0xFF;
    const UInt4 index = (bits >> 15) & 0x1FF;
    const UInt4 mantissa = {reciprocalSqrtTable[index[0]], reciprocalSqrtTable[index[1]],
                            reciprocalSqrtTable[index[2]], reciprocalSqrtTable[index[3]]};
    const Float4 y0 = std::bit_cast<Float4>((((380 - exponent) >> 1) << 23) | mantissa);
    const Float4 halfX = 0.5f * x;
    const Float4 y1 = y0 * (1.5f - halfX * y0 * y0);
    return y1 * (1.5f - halfX * y1 * y1);
}
