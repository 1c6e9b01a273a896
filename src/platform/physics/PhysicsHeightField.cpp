/*
 * Packs strided height samples into a grid and answers triangle queries from it. A sample holds a
 * signed height in bits 0 to 15, one material in bits 16 to 22, the split flag in bit 23 and
 * another material in bits 24 to 30. The sample at a cell's lowest row and column decides the
 * split and the materials of both its triangles.
 */
#include "platform/physics/PhysicsHeightField.h"

#include <algorithm>
#include <cstring>

std::unique_ptr<PhysicsHeightField> PhysicsHeightField::create(const HeightFieldDesc& desc) {
    if (desc.numRows < 2 || desc.numColumns < 2 || desc.samples == nullptr ||
        desc.sampleStride < sizeof(u32) ||
        static_cast<u64>(desc.numRows) * desc.numColumns > MaxSamples)
        return nullptr;
    std::unique_ptr<PhysicsHeightField> field(new PhysicsHeightField);
    field->rows = desc.numRows;
    field->columns = desc.numColumns;
    field->thickness = desc.thickness;
    field->samples.resize(static_cast<size_t>(desc.numRows) * desc.numColumns);
    const auto* bytes = static_cast<const u8*>(desc.samples);
    for (size_t i = 0; i < field->samples.size(); ++i)
        std::memcpy(&field->samples[i], bytes + i * desc.sampleStride, sizeof(u32));
    const auto [low, high] = std::minmax_element(
        field->samples.begin(), field->samples.end(), [](u32 a, u32 b) {
            // Compared as signed, so that 0xFFFF ranks as -1, below 0.
            return static_cast<i16>(a & 0xFFFF) < static_cast<i16>(b & 0xFFFF);
        });
    field->minHeight = static_cast<i16>(*low & 0xFFFF);
    field->maxHeight = static_cast<i16>(*high & 0xFFFF);
    return field;
}

void PhysicsHeightField::getTriangle(u32 triangle, Vector3 corners[3]) const {
    // With 4 columns there are 3 cells to a row, so triangle 7 is half 1 of cell 3, at row 1,
    // column 0.
    const u32 cell = triangle / 2, r = cell / (columns - 1), c = cell % (columns - 1);
    const auto corner = [this](u32 row, u32 column) {
        return Vector3{static_cast<f32>(row), static_cast<f32>(getHeight(row, column)),
                       static_cast<f32>(column)};
    };
    const bool tessellated = (getSample(r, c) & 0x800000u) != 0;
    // Set: split along (r, c)–(r + 1, c + 1); clear: along (r + 1, c)–(r, c + 1).
    static constexpr u32 split[2][2][3][2] = {
        {{{0, 0}, {0, 1}, {1, 0}}, {{0, 1}, {1, 1}, {1, 0}}},
        {{{0, 0}, {0, 1}, {1, 1}}, {{0, 0}, {1, 1}, {1, 0}}},
    };
    for (u32 i = 0; i < 3; ++i) {
        const u32* offset = split[tessellated ? 1 : 0][triangle % 2][i];
        corners[i] = corner(r + offset[0], c + offset[1]);
    }
}

u8 PhysicsHeightField::getTriangleMaterial(u32 triangle) const {
    const u32 cell = triangle / 2;
    const u32 sample = getSample(cell / (columns - 1), cell % (columns - 1));
    // The mask keeps the split flag out of the first material.
    return static_cast<u8>((sample >> (triangle % 2 == 0 ? 16 : 24)) & 0x7F);
}
