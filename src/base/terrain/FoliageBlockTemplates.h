#pragma once

#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockPlacement.h"
#include "base/terrain/FoliageGrowth.h"
#include "base/terrain/FoliageVertex.h"
#include "base/util/Types.h"

#include <cstddef>
#include <vector>

// One block as the template writer takes it: where it stands (relative to the terrain
// centre), its scales, its normal bits, and where its two templates begin.
struct FoliageBlockStamp {
    f32 x, y, z;
    u32 normal; // packed bytes x, y, z
    f32 width, height;
    u32 positions; // first float of its slot's turned mesh
    u32 words;     // first word of its state's and atlas column's constant words
};
static_assert(sizeof(FoliageBlockStamp) == 32, "the writer loads a stamp as one 32-byte row");

// The blocks of one cell as the template writer takes them (room for a cell of B² blocks and
// a row of 16 beyond).
struct FoliageBlockStamps {
    std::vector<FoliageBlockStamp> blocks;
    std::vector<f32> groundX, groundZ; // where each block stands from the terrain's corner
    u32 count = 0;
    f32 heightSum = 0; // of the blocks' ground heights

    void reserve(u32 blockCount);
};

// What the stamp placer needs of a layer beyond the row: per plant code (0 no plant, s + 1
// for state s, 17 for states beyond the tables) the state's values, and per slot of the
// random table (16 more at the end, wrapping to the first) its values.
struct FoliageStampTables {
    static constexpr u32 Codes = 32;
    i32 placeable[Codes] = {};
    f32 positionVariance[Codes] = {};
    f32 width[Codes] = {};
    f32 widthVariance[Codes] = {};
    f32 height[Codes] = {};
    f32 heightVariance[Codes] = {};
    u32 stateWords[Codes] = {};
    std::vector<f32> r0, r1, r2;
    std::vector<u32> slotNormal, slotPositions, slotWords;
};

// One row of a cell's blocks for the stamp placer.
struct FoliageStampRow {
    const FoliageGrowth::StateReader* reader;
    const u32* pixelX; // per block: its pixel column
    const f32* blockX; // per block
    u32 rowBit;        // the first bit of the row's pixel row
    u32 pixelBits;
    f32 blockZ;
    u32 blocks;
    u32 firstSlot;
    f32 half;   // the terrain's half size, the centre from its corner
    f32 ground; // the height of blocks without a terrain
};

// Appends the placed blocks of a row to the stamps from index count on and returns the new
// count, with AVX-512; call only where the processor runs it.
u32 placeFoliageStampRowAvx512(const FoliageStampTables& tables, const FoliageStampRow& row,
                               FoliageBlockStamps& stamps, u32 count);
// Writes the vertices of the stamps (vertexCount per block, blockFloats apart in the
// templates) with AVX-512; call only where the processor runs it.
void writeFoliageStampsAvx512(const FoliageBlockStamps& stamps, const f32* positions,
                              const u32* words, u32 vertexCount, u32 blockFloats,
                              FoliageVertex* out);

// The vertices of blocks that stand upright and share one normal per block, made from
// templates laid out like the vertices themselves (5 values a vertex, a block rounded up
// to whole rows of 16):
// - per slot of the random table, the block mesh turned by the slot's angle: x and z turned,
//   y as it is, zero in the other two values of each vertex;
// - per growth state and atlas column, the constant words of each vertex: the height
//   fraction in the top byte of the normal word, and the packed u and v.
// A vertex is then the turned position times (width, height, width) plus the block's spot,
// the block's normal bits over the constant words. The cell's blocks are placed a row at a
// time straight into the stamps the writer takes. Records and vertices come out to the bit
// as placeFoliageBlocks and the mesh's own writers make them.
//
// Worth it only where a whole block's row can be written at once: the templates are kept
// only where the processor runs AVX-512.
class FoliageBlockTemplates {
public:
    static constexpr u32 RowFloats = 16;
    // Beyond this the templates would not stay in the processor's cache.
    static constexpr std::size_t MaxBytes = 1u << 20;

    // False, and empty, for looks whose blocks lean with the terrain, for meshes whose
    // vertices differ in normal while the looks use them, for templates beyond MaxBytes,
    // and where the processor does not run AVX-512.
    bool build(const FoliageBlockMesh& mesh, const FoliageStateLooks& looks);
    bool empty() const { return positions.empty(); }

    // Places the blocks of the cell at map cell indices (ix, iz) as placeFoliageBlocks does
    // over the reader's pixels of pixelBits bits, and fills the stamps; returns how many
    // were placed.
    u32 placeBlocks(const FoliageBlockGrid& grid, u32 ix, u32 iz,
                    const FoliageGrowth::StateReader& reader, u32 pixelBits,
                    const FoliageGround& ground, FoliageBlockStamps& stamps) const;

    // Writes the vertices of the stamps (getVertexCount() per block).
    void writeBlocks(const FoliageBlockStamps& stamps, FoliageVertex* out) const;
    u32 getVertexCount() const { return vertexCount; }

private:
    // Per slot: the turned mesh, the random values, the normal bits and the atlas column.
    void buildSlots(const std::vector<FoliageBlockVertex>& vertices, bool useShapeNormals,
                    const std::vector<u32>& slotColumns);
    // Per plant code the state's values, and per state and column the constant words.
    void buildStates(const std::vector<FoliageBlockVertex>& vertices, const FoliageStateLooks& looks,
                     const std::vector<f32>& columnOffsets);
    void setGround(const FoliageGround& ground, FoliageStampRow& row) const;
    // The heights, and where the looks ask for them the normals, of the terrain under the
    // blocks; the sum of the heights.
    void standOnGround(const FoliageGround& ground, FoliageBlockStamps& stamps) const;

    u32 vertexCount = 0;
    u32 blockFloats = 0; // 5 values a vertex, rounded up to whole rows
    bool terrainNormals = false;
    std::vector<f32> positions; // per slot
    std::vector<u32> words;     // per state, then per column
    FoliageStampTables tables;
};
