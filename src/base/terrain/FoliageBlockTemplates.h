#pragma once

#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockPlacement.h"
#include "base/terrain/FoliageVertex.h"
#include "base/util/Types.h"

#include <vector>

// One block as the template writer takes it: where it stands (relative to the terrain
// centre), its scales, its normal bits, and where its two templates begin.
struct FoliageBlockStamp {
    f32 x, y, z;
    f32 width, height;
    u32 normal;    // packed bytes x, y, z
    u32 positions; // first float of its slot's turned mesh
    u32 words;     // first word of its state's and atlas column's constant words
};
static_assert(sizeof(FoliageBlockStamp) == 32, "the writer loads a stamp as one 32-byte row");

// The vertices of blocks that stand upright and share one normal per block, made from
// templates laid out like the vertices themselves (5 values a vertex, a block rounded up
// to whole rows of 16):
// - per slot of the random table, the block mesh turned by the slot's angle: x and z turned,
//   y as it is, zero in the other two values of each vertex;
// - per growth state and atlas column, the constant words of each vertex: the height
//   fraction in the top byte of the normal word, and the packed u and v.
// A vertex is then the turned position times (width, height, width) plus the block's spot,
// the block's normal bits over the constant words. The vertices come out to the bit as the
// mesh's own writers make them.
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

    // As FoliageBlockMesh::writeBlocks for the mesh and looks built with, for records that
    // come from placeFoliageBlocks.
    f32 writeBlocks(const FoliageGround& ground, const FoliageBlockRecord* records, u32 count,
                    FoliageVertex* out) const;

private:
    f32 fillStamps(const FoliageGround& ground, const FoliageBlockRecord* records, u32 count,
                   FoliageBlockStamp* stamps) const;

    u32 vertexCount = 0;
    u32 blockFloats = 0; // 5 values a vertex, rounded up to whole rows
    u32 columns = 0;     // atlas columns the slots use
    bool terrainNormals = false;
    f32 width[FoliageStateLooks::NumStates] = {};
    f32 height[FoliageStateLooks::NumStates] = {};
    f32 widthVariance[FoliageStateLooks::NumStates] = {};
    f32 heightVariance[FoliageStateLooks::NumStates] = {};
    std::vector<f32> positions; // per slot
    std::vector<u32> words;     // per state, then per column
    std::vector<u32> slotColumn;
    std::vector<u32> slotNormal; // the turned shape normal, or up
};

// Writes the vertices of the stamps (vertexCount per block, blockFloats apart in the
// templates) with AVX-512; call only where the processor runs it.
void writeFoliageStampsAvx512(const FoliageBlockStamp* stamps, u32 count, const f32* positions,
                              const u32* words, u32 vertexCount, u32 blockFloats,
                              FoliageVertex* out);
