#pragma once

#include "base/terrain/FoliageBlockMesh.h"
#include "base/terrain/FoliageBlockTemplates.h"
#include "base/terrain/FoliageGrowth.h"
#include "base/terrain/FoliageLayerDesc.h"
#include "base/terrain/TerrainDetailTransformGroup.h"

#include <vector>

class FoliageCellGeometry;

// A foliage layer: grass and crops on a terrain. Its density channels say per pixel
// whether a plant grows there and in which growth state; each cell near the camera is
// filled with small meshes ("blocks"), one per block of the cell's grid whose density
// pixel holds a plant, scaled, turned and textured by its state. Crops advance through
// their growth states over time (FoliageGrowth) while the layer is shown.
//
// Built on the loading thread; streamIn (main thread) makes the shared index buffer and
// vertex declaration and the cell grid. Cells take their vertex buffers from the pool the
// scene load shares between its layers.
class FoliageTransformGroup : public TerrainDetailTransformGroup, public FoliageGrowth {
public:
    static constexpr u32 ScriptClassId = 14;

    // Takes over the description's references like the detail layer.
    FoliageTransformGroup(const char* name, FoliageLayerDesc& desc, GeoMipMappingTerrain& terrain,
                          StreamQueue* queue);
    ~FoliageTransformGroup() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    // Grows only while effectively visible.
    void markDirty(u32 mask, u32 mode) override;
    // Density changes: cells the growth pass reaches soon skip that visit, then the cells
    // are rebuilt.
    using TerrainDetailTransformGroup::markCellsDirty;
    void markCellsDirty(i32 x, i32 z, i32 width, i32 height) override;

    using TerrainDetailTransformGroup::getTypeIndex;
    u32 getNumBlocks() const { return numBlocks; }
    const FoliageStateLooks& getLooks() const { return looks; }
    const FoliageBlockMesh& getBlockMesh() const { return blockMesh; }
    IIndexBuffer* getFoliageIndexBuffer() const { return foliageIndexBuffer; }
    u32 getFoliageIndexCount() const { return foliageIndexCount; }

protected:
    void buildCell(LocalGeometryShape& cell) override;
    void releaseCell(LocalGeometryShape& cell) override;
    void onCellDeactivated(LocalGeometryShape& cell) override;
    LocalGeometryShape* createCellShape(const char* name, u32 levelIndex,
                                        IRenderDevice* device) override;
    void onGrowthCellChanged(u32 cellX, u32 cellZ) override;

private:
    void setBlockMesh(const IndexedTriangleSet* shape);
    FoliageGround ground() const;
    void hideCell(LocalGeometryShape& cell);
    void buildCellGeometry(FoliageCellGeometry& geometry, u32 count, f32 centreX, f32 centreZ);

    u32 numBlocks = 0;
    FoliageStateLooks looks;
    FoliageBlockMesh blockMesh;
    FoliageBlockTemplates blockTemplates; // empty where the mesh's own writers serve
    VertexBufferPoolRef vertexBufferPool;
    IRenderDevice* device = nullptr;
    IIndexBuffer* foliageIndexBuffer = nullptr;
    IVertexDeclaration* foliageDeclaration = nullptr;
    u32 foliageIndexCount = 0;
    std::vector<FoliageBlockRecord> records; // scratch of one cell build
    FoliageBlockStamps stamps;               // the same where the templates write
};
