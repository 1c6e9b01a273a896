#pragma once

#include "platform/physics/PhysicsReferenceCount.h"
#include "platform/physics/PhysicsTypes.h"

#include <memory>
#include <vector>

// A grid of height samples (see HeightFieldDesc): numRows · numColumns samples make
// (numRows − 1) · (numColumns − 1) cells of two triangles each. Triangle t is half t mod 2
// of cell t / 2, cell (r, c) numbered r · (numColumns − 1) + c; half 0 carries the
// sample's first material, half 1 its second. Shared by every shape that uses it; the
// SDK creates and releases it.
class PhysicsHeightField : public PhysicsReferenceCount {
public:
    static constexpr u32 MaxSamples = 1u << 26;

    // Null for fewer than two rows or columns, too many samples or no sample data.
    static std::unique_ptr<PhysicsHeightField> create(const HeightFieldDesc& desc);

    u32 getNumRows() const { return rows; }
    u32 getNumColumns() const { return columns; }
    f32 getThickness() const { return thickness; }
    u32 getSample(u32 row, u32 column) const { return samples[row * columns + column]; }
    i16 getHeight(u32 row, u32 column) const {
        return static_cast<i16>(getSample(row, column) & 0xFFFF);
    }
    i16 getMinHeight() const { return minHeight; }
    i16 getMaxHeight() const { return maxHeight; }
    u32 getTriangleCount() const { return 2 * (rows - 1) * (columns - 1); }
    // The corners of a triangle as (row, height, column), wound to face up.
    void getTriangle(u32 triangle, Vector3 corners[3]) const;
    u8 getTriangleMaterial(u32 triangle) const;

private:
    PhysicsHeightField() = default;

    u32 rows = 0;
    u32 columns = 0;
    f32 thickness = -1.0f;
    std::vector<u32> samples;
    i16 minHeight = 0;
    i16 maxHeight = 0;
};
