#include "base/terrain/FoliageBlockTemplates.h"

#include "base/terrain/FoliageRandomTable.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/util/CpuFeatures.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr u32 VertexValues = 5; // x, y, z, the normal word, the texture coordinate word

u32 columnIndex(std::vector<f32>& columnOffsets, f32 offset) {
    const auto found = std::find(columnOffsets.begin(), columnOffsets.end(), offset);
    if (found != columnOffsets.end()) return static_cast<u32>(found - columnOffsets.begin());
    columnOffsets.push_back(offset);
    return static_cast<u32>(columnOffsets.size() - 1);
}

// The constant words of the mesh's vertices for one state's texture cell, the block's atlas
// column at uOffset.
void fillWords(const std::vector<FoliageBlockVertex>& mesh, const FoliageTexCoords& cell,
               f32 columnOffset, u32* out) {
    const f32 uOffset = columnOffset + cell.uOffset;
    for (const FoliageBlockVertex& m : mesh) {
        const u32 u = static_cast<u16>(packFoliageTexCoord(m.u * cell.uSize + uOffset));
        const u32 v = static_cast<u16>(packFoliageTexCoord(m.v * cell.vSize + cell.vOffset));
        out[3] = static_cast<u32>(packFoliageHeightFraction(m.v, cell.vSize)) << 24;
        out[4] = u | v << 16;
        out += VertexValues;
    }
}

} // namespace

bool FoliageBlockTemplates::build(const FoliageBlockMesh& mesh, const FoliageStateLooks& looks) {
    *this = FoliageBlockTemplates();
    const std::vector<FoliageBlockVertex>& vertices = mesh.getVertices();
    if (!cpuRunsAvx512() || looks.alignWithTerrain || vertices.empty() ||
        (looks.useShapeNormals && !mesh.hasUniformNormal()))
        return false;
    constexpr u32 Slots = FoliageRandomTable::Slots;
    constexpr u32 States = FoliageStateLooks::NumStates;
    const u64 floats = (u64{VertexValues} * vertices.size() + RowFloats - 1) / RowFloats * RowFloats;

    // The atlas column each slot's r3 picks, as in the mesh's writers.
    const f32 atlas = static_cast<f32>(looks.atlasSize);
    std::vector<f32> columnOffsets;
    std::vector<u32> slotColumns(Slots);
    for (u32 slot = 0; slot < Slots; ++slot)
        slotColumns[slot] =
            columnIndex(columnOffsets, std::floor(atlas * FoliageRandomTable::at(4 * slot + 3)) / atlas);
    if ((Slots + u64{States} * columnOffsets.size()) * floats * sizeof(f32) > MaxBytes) return false;

    vertexCount = static_cast<u32>(vertices.size());
    blockFloats = static_cast<u32>(floats);
    columns = static_cast<u32>(columnOffsets.size());
    terrainNormals = !looks.useShapeNormals;
    std::memcpy(width, looks.width, sizeof(width));
    std::memcpy(height, looks.height, sizeof(height));
    std::memcpy(widthVariance, looks.widthVariance, sizeof(widthVariance));
    std::memcpy(heightVariance, looks.heightVariance, sizeof(heightVariance));
    slotColumn = std::move(slotColumns);

    Vector3 up{0.0f, 1.0f, 0.0f};
    normalizeVector3(up);
    const Vector3 meshNormal = vertices.front().normal;
    const FoliageBlockTurn* const turns = FoliageRandomTable::turns();
    positions.assign(std::size_t{Slots} * blockFloats, 0.0f);
    slotNormal.resize(Slots);
    for (u32 slot = 0; slot < Slots; ++slot) {
        const f32 c = turns[slot].cosAngle, s = turns[slot].sinAngle;
        f32* out = positions.data() + std::size_t{slot} * blockFloats;
        for (const FoliageBlockVertex& m : vertices) {
            const f32 mx = m.position.x, mz = m.position.z;
            out[0] = c * mx + s * mz;
            out[1] = m.position.y;
            out[2] = c * mz - s * mx;
            out += VertexValues;
        }
        const Vector3 turned{c * meshNormal.x + s * meshNormal.z, meshNormal.y,
                             c * meshNormal.z - s * meshNormal.x};
        slotNormal[slot] = packFoliageNormalBits(looks.useShapeNormals ? turned : up);
    }
    words.assign(std::size_t{States} * columns * blockFloats, 0u);
    for (u32 s = 0; s < States; ++s)
        for (u32 column = 0; column < columns; ++column)
            fillWords(vertices, looks.texCoords[s], columnOffsets[column],
                      words.data() + (std::size_t{s} * columns + column) * blockFloats);
    return true;
}

f32 FoliageBlockTemplates::fillStamps(const FoliageGround& ground, const FoliageBlockRecord* records,
                                      u32 count, FoliageBlockStamp* stamps) const {
    const GeoMipMappingTerrain* const terrain = ground.terrain;
    const f32 unit = terrain != nullptr ? terrain->getUnitsPerPixel() : 1.0f;
    const f32 half =
        terrain != nullptr ? static_cast<f32>(terrain->getSize() - 1) / 2.0f * unit : 0.0f;
    f32 heightSum = 0.0f;
    for (u32 r = 0; r < count; ++r) {
        const FoliageBlockRecord& record = records[r];
        const u32 s = record.state;
        FoliageBlockStamp& stamp = stamps[r];
        stamp.x = record.x - half;
        stamp.z = record.z - half;
        stamp.width = width[s] + (record.r2 - 0.5f) * widthVariance[s];
        stamp.height = height[s] + (record.r2 - 0.5f) * heightVariance[s];
        stamp.positions = record.slot * blockFloats;
        stamp.words = (s * columns + slotColumn[record.slot]) * blockFloats;
        stamp.normal = slotNormal[record.slot];
        f32 y0 = 0.0f + ground.terrainOffset;
        if (terrain != nullptr) {
            const f32 px = record.x / unit, pz = record.z / unit;
            y0 = terrain->getHeightAtPixel(px, pz) + ground.terrainOffset;
            if (terrainNormals) {
                Vector3 normal = terrain->getNormalAtPixelInterpolated(px, pz, true);
                normalizeVector3(normal);
                stamp.normal = packFoliageNormalBits(normal);
            }
        }
        stamp.y = y0;
        heightSum += y0;
    }
    return heightSum;
}

f32 FoliageBlockTemplates::writeBlocks(const FoliageGround& ground, const FoliageBlockRecord* records,
                                       u32 count, FoliageVertex* out) const {
    // Kept for the thread's next build, so that a build allocates nothing once warm.
    thread_local std::vector<FoliageBlockStamp> stamps;
    if (stamps.size() < count) stamps.resize(count);
    const f32 heightSum = fillStamps(ground, records, count, stamps.data());
    writeFoliageStampsAvx512(stamps.data(), count, positions.data(), words.data(), vertexCount,
                             blockFloats, out);
    return heightSum;
}
