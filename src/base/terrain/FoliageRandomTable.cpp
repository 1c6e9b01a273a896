#include "base/terrain/FoliageRandomTable.h"

#include <array>
#include <cmath>

namespace {

std::array<f32, FoliageRandomTable::Size> buildTable() {
    std::array<f32, FoliageRandomTable::Size> table{};
    u32 z = FoliageRandomTable::SeedZ;
    u32 w = FoliageRandomTable::SeedW;
    for (f32& value : table) {
        z = (z >> 16) + (z & 0xFFFF) * 36969u;
        w = (w >> 16) + (w & 0xFFFF) * 18000u;
        const u32 v = (z << 16) + w;
        // 1 / (2^32 + 1), so that the largest value stays below 1
        value = static_cast<f32>(static_cast<double>(v) * 2.328306435996595e-10);
    }
    return table;
}

std::array<FoliageBlockTurn, FoliageRandomTable::Slots> buildTurns() {
    std::array<FoliageBlockTurn, FoliageRandomTable::Slots> turns{};
    for (u32 slot = 0; slot < FoliageRandomTable::Slots; ++slot)
        turns[slot] = computeFoliageBlockTurn(FoliageRandomTable::at(4 * slot + 2),
                                              FoliageRandomTable::at(4 * slot + 3));
    return turns;
}

} // namespace

FoliageBlockTurn computeFoliageBlockTurn(f32 r2, f32 r3) {
    constexpr f32 TwoPi = 6.28318530718f;
    const f32 angle = TwoPi * (r2 + r3);
    return {std::cos(angle), std::sin(angle)};
}

const f32* FoliageRandomTable::get() {
    // A function-local static is built exactly once, also when two threads (the scene
    // streaming thread and the main thread) construct their first layers at once.
    static const std::array<f32, Size> table = buildTable();
    return table.data();
}

const FoliageBlockTurn* FoliageRandomTable::turns() {
    static const std::array<FoliageBlockTurn, Slots> table = buildTurns();
    return table.data();
}
