#include "base/util/ReciprocalSqrt.h"

#include <cmath>

namespace {

constexpr u32 MantissaBits = 0x7F8000; // bits 15 to 22

constexpr void fillTable(std::array<u32, 512>& table) {
    for (u32 i = 0; i < 512; ++i) {
        // Runs over [0.5, 2): bit 8 of i lands on the exponent's lowest bit.
        const f32 x = std::bit_cast<f32>((i | 0x7E00) << 15);
        const f32 r = 1.0f / std::sqrt(x);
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
