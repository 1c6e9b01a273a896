#include "base/util/ReciprocalSqrt.h"

namespace {

constexpr u32 MantissaBits = 0x7F8000; // bits 15 to 22

// The correctly rounded float square root of x in [0.5, 2), usable in constant
// expressions: Newton's iteration converges in double far below a float's rounding step,
// and a float square root can never lie that close to a rounding midpoint.
constexpr f32 squareRoot(f32 x) {
    f64 r = 1.0;
    for (int i = 0; i < 8; ++i) r = 0.5 * (r + x / r);
    return static_cast<f32>(r);
}

constexpr void fillTable(std::array<u32, 512>& table) {
    for (u32 i = 0; i < 512; ++i) {
        // Runs over [0.5, 2): bit 8 of i lands on the exponent's lowest bit.
        const f32 x = std::bit_cast<f32>((i | 0x7E00) << 15);
        const f32 r = 1.0f / squareRoot(x);
        table[i] = (std::bit_cast<u32>(r) + 0x2000) & MantissaBits;
    }
    // 1/sqrt(1) = 1 needs the next exponent up; the largest mantissa below it stands in.
    table[256] = MantissaBits;
}

constexpr std::array<u32, 512> buildTable() {
    std::array<u32, 512> table{};
    fillTable(table);
    return table;
}

} // namespace

// Constant-initialised: no static initialisation order to worry about.
constinit std::array<u32, 512> reciprocalSqrtTable = buildTable();

void initReciprocalSqrtTable() {
    fillTable(reciprocalSqrtTable);
}
