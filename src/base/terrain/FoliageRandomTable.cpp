#include "base/terrain/FoliageRandomTable.h"

#include <array>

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

} // namespace

const f32* FoliageRandomTable::get() {
    // A function-local static is built exactly once, also when two threads (the scene
    // streaming thread and the main thread) construct their first layers at once.
    static const std::array<f32, Size> table = buildTable();
    return table.data();
}
