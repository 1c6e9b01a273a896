#pragma once

#include "base/terrain/TerrainDetailDesc.h"

#include <memory>

class IndexedTriangleSet;
class VertexBufferPool;

// Shares a vertex buffer pool between the scene loader and the foliage layers and cells of
// one load: the count is changed under one lock, since the loader runs on the streaming
// thread while the cells come and go on the main thread. The last release deletes the pool.
VertexBufferPool* retainVertexBufferPool(VertexBufferPool* pool);
void releaseVertexBufferPool(VertexBufferPool* pool);

struct VertexBufferPoolReleaser {
    void operator()(VertexBufferPool* pool) const { releaseVertexBufferPool(pool); }
};
using VertexBufferPoolRef = std::unique_ptr<VertexBufferPool, VertexBufferPoolReleaser>;

// What a foliage layer is built from: the terrain detail part and, per growth state (up to
// 16; the loader repeats the last given value), the block scales, their spread and the
// texture cells, the growth settings and the block mesh.
struct FoliageLayerDesc : TerrainDetailDesc {
    static constexpr u32 NumStates = 16;

    FoliageLayerDesc();

    u32 atlasSize = 1;
    f32 numBlocksPerUnit = 2.0f;
    f32 width[NumStates];
    f32 height[NumStates];
    bool heightsGiven = false;
    f32 texCoords[NumStates][4]; // u offset, v offset, u size, v size
    bool texCoordsGiven = false;
    f32 widthVariance[NumStates];
    f32 heightVariance[NumStates];
    f32 horizontalPositionVariance[NumStates];
    u32 numStates = 0;
    u32 growthNumStates = 0;
    f32 growthStateTime = 0.0f; // milliseconds
    VertexBufferPoolRef vertexBufferPool;
    // The block shape's mesh (first subset used), or null for the built-in crossed quads;
    // read only while the layer is constructed.
    const IndexedTriangleSet* blockShape = nullptr;
    bool useShapeNormals = true;
    bool alignWithTerrain = false;
};
