/*
 * Prepares the parts of foliage vertices that repeat between blocks, then builds whole cells from
 * them. A successful build() fixes the sizes and fills the slot and state tables, which the const
 * methods afterwards only read. For each cell, placeBlocks() gathers stamps row by row through the
 * AVX-512 placer and sets them on the terrain, and writeBlocks() expands those stamps into
 * vertices. A stamp holds offsets into this object's positions and words, so the object that
 * placed it must also write it, with no build() in between.
 */
#include "base/terrain/FoliageBlockTemplates.h"

#include "base/terrain/FoliageRandomTable.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/util/CpuFeatures.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr u32 VertexValues = 5; // x, y, z, the normal word, the texture coordinate word

// Returns the index of offset, appending it if new, so columns are numbered in order of first use.
// Exact comparison is enough because equal columns come from the same floor and division.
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
        // The low three bytes stay zero because the writer ORs the block's normal bits into them.
        // Likewise out[0] to out[2] are left at zero for the position.
        out[3] = static_cast<u32>(packFoliageHeightFraction(m.v, cell.vSize)) << 24;
        out[4] = u | v << 16;
        out += VertexValues;
    }
}

} // namespace

// The reset comes before the checks, so a refused rebuild cannot keep templates of an earlier
// mesh.
bool FoliageBlockTemplates::build(const FoliageBlockMesh& mesh, const FoliageStateLooks& looks) {
    *this = FoliageBlockTemplates();
    const std::vector<FoliageBlockVertex>& vertices = mesh.getVertices();
    if (!cpuRunsAvx512() || looks.alignWithTerrain || vertices.empty() ||
        (looks.useShapeNormals && !mesh.hasUniformNormal()))
        return false;
    constexpr u32 Slots = FoliageRandomTable::Slots;
    constexpr u32 States = FoliageStateLooks::NumStates;
    // Rounds up to whole rows: 4 vertices have 20 values and take 32 floats, 8 vertices have 40
    // and take 48.
    const u64 floats = (u64{VertexValues} * vertices.size() + RowFloats - 1) / RowFloats * RowFloats;

    // The atlas column each slot's r3 picks, as in the mesh's writers.
    const f32 atlas = static_cast<f32>(looks.atlasSize);
    // Only distinct columns get words, so slots that pick the same atlas column share one
    // template.
    std::vector<f32> columnOffsets;
    std::vector<u32> slotColumns(Slots);
    for (u32 slot = 0; slot < Slots; ++slot)
        slotColumns[slot] =
            columnIndex(columnOffsets, std::floor(atlas * FoliageRandomTable::at(4 * slot + 3)) / atlas);
    // Counts one block of positions per slot and one block of words per state and column, before
    // either is allocated.
    if ((Slots + u64{States} * columnOffsets.size()) * floats * sizeof(f32) > MaxBytes) return false;

    // These sizes must be set before the two build steps, which use blockFloats for every offset.
    vertexCount = static_cast<u32>(vertices.size());
    blockFloats = static_cast<u32>(floats);
    terrainNormals = !looks.useShapeNormals;
    buildSlots(vertices, looks.useShapeNormals, slotColumns);
    buildStates(vertices, looks, columnOffsets);
    return true;
}

void FoliageBlockTemplates::buildSlots(const std::vector<FoliageBlockVertex>& vertices,
                                       bool useShapeNormals, const std::vector<u32>& slotColumns) {
    constexpr u32 Slots = FoliageRandomTable::Slots;
    Vector3 up{0.0f, 1.0f, 0.0f};
    normalizeVector3(up);
    // One normal can stand for the whole mesh: build() has refused empty meshes, and those of
    // mixed normals where the looks use them.
    const Vector3 meshNormal = vertices.front().normal;
    const FoliageBlockTurn* const turns = FoliageRandomTable::turns();
    positions.assign(std::size_t{Slots} * blockFloats, 0.0f);
    // The placer loads 16 slots at once from any starting slot, so the tables run RowFloats
    // entries past the end and repeat the first ones.
    for (u32 slot = 0; slot < Slots + RowFloats; ++slot) {
        const u32 wrapped = slot % Slots;
        const f32 c = turns[wrapped].cosAngle, s = turns[wrapped].sinAngle;
        tables.r0.push_back(FoliageRandomTable::at(4 * wrapped));
        tables.r1.push_back(FoliageRandomTable::at(4 * wrapped + 1));
        tables.r2.push_back(FoliageRandomTable::at(4 * wrapped + 2));
        tables.slotPositions.push_back(wrapped * blockFloats);
        tables.slotWords.push_back(slotColumns[wrapped] * blockFloats);
        // The same turn about the y axis as the positions get below: with c = 0 and s = 1, (1, 0,
        // 0) becomes (0, 0, -1).
        const Vector3 turned{c * meshNormal.x + s * meshNormal.z, meshNormal.y,
                             c * meshNormal.z - s * meshNormal.x};
        // Without shape normals, up is the value that remains when there is no terrain to take a
        // normal from.
        tables.slotNormal.push_back(packFoliageNormalBits(useShapeNormals ? turned : up));
        // Repeated entries need no mesh of their own, as their slotPositions already point at the
        // wrapped slot's.
        if (slot != wrapped) continue;
        f32* out = positions.data() + std::size_t{slot} * blockFloats;
        for (const FoliageBlockVertex& m : vertices) {
            const f32 mx = m.position.x, mz = m.position.z;
            out[0] = c * mx + s * mz;
            out[1] = m.position.y;
            out[2] = c * mz - s * mx;
            out += VertexValues;
        }
    }
}

void FoliageBlockTemplates::buildStates(const std::vector<FoliageBlockVertex>& vertices,
                                        const FoliageStateLooks& looks,
                                        const std::vector<f32>& columnOffsets) {
    constexpr u32 States = FoliageStateLooks::NumStates;
    const u32 columns = static_cast<u32>(columnOffsets.size());
    // Code 0 is no plant, code s + 1 state s; codes beyond the states place nothing.
    for (u32 code = 1; code <= States; ++code) {
        const u32 s = code - 1;
        // Code 0 and the codes past the states keep the zeros from the reset in build(), so they
        // are never placed.
        tables.placeable[code] = looks.width[s] > 0.0f ? -1 : 0;
        tables.positionVariance[code] = looks.horizontalPositionVariance[s];
        tables.width[code] = looks.width[s];
        tables.widthVariance[code] = looks.widthVariance[s];
        tables.height[code] = looks.height[s];
        tables.heightVariance[code] = looks.heightVariance[s];
        // The placer adds slotWords to this. With 2 columns of 32 floats, state 3 and column 1
        // give 192 + 32 = 224, which is block 3 * 2 + 1 of words.
        tables.stateWords[code] = s * columns * blockFloats;
    }
    words.assign(std::size_t{States} * columns * blockFloats, 0u);
    for (u32 s = 0; s < States; ++s)
        for (u32 column = 0; column < columns; ++column)
            fillWords(vertices, looks.texCoords[s], columnOffsets[column],
                      words.data() + (std::size_t{s} * columns + column) * blockFloats);
}

// Only ever grows. The extra row is needed because the placer stores 16 entries at index count,
// however few of them are placed.
void FoliageBlockStamps::reserve(u32 blockCount) {
    const std::size_t size = std::size_t{blockCount} + FoliageBlockTemplates::RowFloats;
    if (blocks.size() >= size) return;
    blocks.resize(size);
    groundX.resize(size);
    groundZ.resize(size);
}

u32 FoliageBlockTemplates::placeBlocks(const FoliageBlockGrid& grid, u32 ix, u32 iz,
                                       const FoliageGrowth::StateReader& reader, u32 pixelBits,
                                       const FoliageGround& ground, FoliageBlockStamps& stamps) const {
    const FoliageCellLayout layout(grid, ix, iz);
    const u32 blocks = layout.blocks;
    const u32 rowBits = grid.mapSize * pixelBits;
    // readPlant gives 0 for no plant and s + 1 for state s; for 0 the state wraps round, and the
    // result false marks it as unused.
    const auto readState = [&reader, rowBits, pixelBits](u32 x, u32 z, u32& state) {
        const u32 plant = reader.readPlant(z * rowBits + x * pixelBits);
        state = plant - 1;
        return plant != 0;
    };
    layout.prefetch([&](u32 x0, u32 x1, u32 z) {
        // The end is the last bit of pixel x1 itself: for x1 = 7 and 4 bits a pixel, bit 31 of the
        // row.
        reader.prefetch(z * rowBits + x0 * pixelBits, z * rowBits + (x1 + 1) * pixelBits - 1);
    });
    layout.touchRows(readState);
    stamps.reserve(blocks * blocks);
    stamps.count = 0;
    // The zeros for rowBit, blockZ and firstSlot are filled in per row below, and half and ground
    // by setGround().
    FoliageStampRow row{&reader, layout.pixelX, layout.blockX, 0, pixelBits, 0.0f, blocks, 0, 0.0f, 0.0f};
    setGround(ground, row);
    for (u32 j = 0; j < blocks; ++j) {
        row.rowBit = layout.pixelZ[j] * rowBits;
        row.blockZ = layout.blockZ[j];
        // Slots advance with every block, placed or not, so row j begins where the row before it
        // stopped: with 10 blocks a side, row 3 begins at slot 30 % Slots.
        row.firstSlot = j * blocks % FoliageRandomTable::Slots;
        stamps.count = placeFoliageStampRowAvx512(tables, row, stamps, stamps.count);
    }
    // The ground pass costs most, and is not needed for a cell too big to be drawn.
    if (FoliageBlockMesh::fitsCell(stamps.count, vertexCount)) standOnGround(ground, stamps);
    return stamps.count;
}

void FoliageBlockTemplates::setGround(const FoliageGround& ground, FoliageStampRow& row) const {
    const GeoMipMappingTerrain* const terrain = ground.terrain;
    // A terrain of 257 pixels a side at 2 units each gives 128 * 2 = 256.
    row.half = terrain != nullptr ? static_cast<f32>(terrain->getSize() - 1) / 2.0f *
                                        terrain->getUnitsPerPixel()
                                  : 0.0f;
    // Adding to 0.0f turns an offset of -0 into +0, as in standOnGround(). With a terrain this
    // height is replaced there.
    row.ground = 0.0f + ground.terrainOffset;
}

void FoliageBlockTemplates::standOnGround(const FoliageGround& ground,
                                          FoliageBlockStamps& stamps) const {
    const GeoMipMappingTerrain* const terrain = ground.terrain;
    f32 heightSum = 0.0f;
    if (terrain == nullptr) {
        // Every block stands at the offset; a sum of zeros stays zero.
        const f32 y0 = 0.0f + ground.terrainOffset;
        if (y0 != 0.0f)
            for (u32 r = 0; r < stamps.count; ++r) heightSum += y0;
        // The stamps' y needs no change here, since the placer already wrote the same height from
        // row.ground.
        stamps.heightSum = heightSum;
        return;
    }
    const f32 unit = terrain->getUnitsPerPixel();
    for (u32 r = 0; r < stamps.count; ++r) {
        // groundX and groundZ count from the terrain's corner, unlike the stamps' centred x and z,
        // so dividing by the unit gives pixels: 30 at 2 units a pixel is pixel 15.
        const f32 px = stamps.groundX[r] / unit, pz = stamps.groundZ[r] / unit;
        const f32 y0 = terrain->getHeightAtPixel(px, pz) + ground.terrainOffset;
        stamps.blocks[r].y = y0;
        heightSum += y0;
        if (terrainNormals) {
            Vector3 normal = terrain->getNormalAtPixelInterpolated(px, pz, true);
            normalizeVector3(normal);
            stamps.blocks[r].normal = packFoliageNormalBits(normal);
        }
    }
    stamps.heightSum = heightSum;
}

// Needs a successful build() and room in out for stamps.count * vertexCount vertices. The last
// block's final row is masked, so nothing is written beyond them.
void FoliageBlockTemplates::writeBlocks(const FoliageBlockStamps& stamps, FoliageVertex* out) const {
    writeFoliageStampsAvx512(stamps, positions.data(), words.data(), vertexCount, blockFloats, out);
}
