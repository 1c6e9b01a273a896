#pragma once

#include "base/terrain/FoliageBlockPlacement.h"
#include "base/terrain/FoliageVertex.h"
#include "base/util/MathTypes.h"

#include <vector>

class GeoMipMappingTerrain;

// One vertex of the block mesh (32 bytes).
struct FoliageBlockVertex {
    Vector3 position;
    Vector3 normal;
    f32 u, v;
};

// How a layer's growth states look: per state the block scales, their spread and the
// texture cell, and the atlas the blocks pick their column from.
struct FoliageStateLooks {
    static constexpr u32 NumStates = FoliageBlockGrid::MaxStates;

    u32 atlasSize = 1;
    f32 width[NumStates] = {};
    f32 height[NumStates] = {};
    f32 widthVariance[NumStates] = {};
    f32 heightVariance[NumStates] = {};
    f32 horizontalPositionVariance[NumStates] = {};
    FoliageTexCoords texCoords[NumStates] = {};
    bool useShapeNormals = true;
    bool alignWithTerrain = false;

    // From the description's lists: an atlas size of 0 counts as 1, the texture cells'
    // u values are divided by it, and a state whose cell or height is empty gets width 0,
    // so it places no block.
    void set(u32 atlas, const f32* widths, const f32* heights, const f32* widthVariances,
             const f32* heightVariances, const f32* positionVariances, const f32 (*cells)[4]);
};

// Where the blocks of a cell stand on the terrain, and where the cell's vertices go.
struct FoliageGround {
    const GeoMipMappingTerrain* terrain = nullptr;
    f32 terrainOffset = 0;
};

// The mesh every block of a layer repeats, and the index list of one cell's worth of
// blocks (block b uses the vertices from b * vertexCount on).
class FoliageBlockMesh {
public:
    static constexpr u32 BuiltInVertexCount = 12;
    static constexpr u32 MaxCellBytes = 4u << 20; // the vertex pool's largest buffer

    // Whether a cell of this many blocks of vertexCount vertices fits the largest buffer
    // (a cell that does not draws nothing).
    static bool fitsCell(u64 blocks, u64 vertexCount) {
        return blocks * vertexCount * sizeof(FoliageVertex) <= MaxCellBytes;
    }
    static_assert(u64{FoliageBlockGrid::MaxBlocksPerSide} * FoliageBlockGrid::MaxBlocksPerSide * 3 *
                          sizeof(FoliageVertex) <=
                      MaxCellBytes,
                  "a full cell of one-triangle blocks must fit the largest buffer");

    // Three upright unit quads crossing at the block centre, 0, 60 and 120 degrees about
    // the vertical axis, each drawn from both sides.
    void setBuiltIn();
    // A copy of a mesh's vertices and triangles (indices counted from its first vertex,
    // each below vertexCount; normals may be null). False when a texture coordinate lies
    // outside [0, 1], which the cells cannot repeat.
    bool set(const Vector3* positions, const f32* texCoords, const Vector3* normals,
             u32 vertexCount, const u32* indices, u32 indexCount);

    // The index list of blocksPerCell blocks, as far as a cell could ever be drawn from
    // one vertex buffer. Indices are 32-bit in the list; needs32BitIndices tells whether
    // a 16-bit buffer would wrap.
    void buildIndexList(u32 blocksPerCell);
    bool needs32BitIndices() const;

    // Writes the vertices of the records' blocks (vertexCount() per block) and returns
    // the sum of the blocks' ground heights.
    f32 writeBlocks(const FoliageStateLooks& looks, const FoliageGround& ground,
                    const FoliageBlockRecord* records, u32 count, FoliageVertex* out) const;

    u32 getVertexCount() const { return static_cast<u32>(vertices.size()); }
    u32 getTriangleCount() const { return static_cast<u32>(triangles.size() / 3); }
    bool hasNormals() const { return normals; }
    // Whether every vertex has the normal of the first.
    bool hasUniformNormal() const { return uniformNormal; }
    const std::vector<FoliageBlockVertex>& getVertices() const { return vertices; }
    const std::vector<u32>& getIndexList() const { return indexList; }
    // The index list as 16-bit values (only meaningful when !needs32BitIndices()).
    std::vector<u16> getIndexList16() const;

private:
    // The vertices one block at a time, for looks whose blocks lean with the terrain or
    // whose vertices differ in normal.
    f32 writeEachBlock(const FoliageStateLooks& looks, const FoliageGround& ground,
                       const FoliageBlockRecord* records, u32 count, FoliageVertex* out) const;
    // The vertices of blocks that stand upright and have one normal each, through the
    // vertex writers.
    f32 writeBlockLanes(const FoliageStateLooks& looks, const FoliageGround& ground,
                        const FoliageBlockRecord* records, u32 count, FoliageVertex* out) const;
    void findUniformNormal();

    std::vector<FoliageBlockVertex> vertices;
    std::vector<u32> triangles; // one block's indices
    std::vector<u32> indexList;
    bool normals = false;
    bool uniformNormal = true; // every vertex has the normal of the first
};
