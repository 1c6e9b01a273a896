#pragma once

#include "base/core/Streamable.h"
#include "base/scene/DynamicGeometry.h"

#include <vector>

class GeoMipMappingTerrain;
class IVertexBuffer;
class Texture;

// One square patch of a terrain: patchSize x patchSize vertices sharing their border with
// the neighbours, its vertex buffer, its level of detail chosen per view from its distance,
// and the weights texture of the (at most four) layers it shows. Drawn with the terrain's
// shared strip index buffers, stitched to coarser neighbours.
class GeoMipMappingTerrainPatch : public DynamicGeometry, public Streamable {
public:
    static constexpr u32 MaxSelectedLayers = 4;
    static constexpr u32 GeometryTerrainPatch = 0x8;

    class WeightMapsDirtyListener {
    public:
        virtual ~WeightMapsDirtyListener() = default;
        virtual void onWeightMapsDirty() = 0;
    };

    GeoMipMappingTerrainPatch(GeoMipMappingTerrain& terrain, u32 column, u32 row,
                              StreamQueue* queue);
    ~GeoMipMappingTerrainPatch() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    // Chooses the level of detail for the view being drawn; the patch binds its own buffers.
    IVertexBuffer* getVertexBuffer(const SubsetDrawArgs& args) override;
    void drawSubset(const SubsetDrawArgs& args) override;

    void setNeighbours(GeoMipMappingTerrainPatch* previousRow, GeoMipMappingTerrainPatch* nextRow,
                       GeoMipMappingTerrainPatch* previousColumn,
                       GeoMipMappingTerrainPatch* nextColumn);
    // Fills the vertex buffer again and recomputes the bounding sphere.
    void rebuildVertices();
    // Selects the layers again and refills the weights texture.
    void rebuildWeights();
    bool usesLayer(u32 layer) const;
    void addWeightMapsListener(WeightMapsDirtyListener* listener);
    void removeWeightMapsListener(WeightMapsDirtyListener* listener);

    // The 20-byte vertices (position, normal bytes, texture coordinate) and their positions.
    void fillVertices(u8* out, std::vector<f32>& positions) const;
    // The (at most four) layers with the largest weight sums above 1 over the patch, in
    // that order; the terrain's first layer alone when none qualifies.
    std::vector<u32> selectLayers() const;
    // The weights texture's level 0 as BGRA bytes, side x side texels.
    std::vector<u8> buildWeightTexels(u32& side) const;
    // Neighbour mask | min(level, 7) << 4.
    u32 getDrawKey() const;
    void setLodLevel(u32 level) { lodLevel = level; }
    u32 getLodLevel() const { return lodLevel; }

    GeoMipMappingTerrain& getTerrain() const { return terrain; }
    u32 getColumn() const { return column; }
    u32 getRow() const { return row; }
    const std::vector<u32>& getSelectedLayers() const { return selectedLayers; }
    Texture* getWeightsTexture() const { return weightsTexture; }
    IVertexBuffer* getPatchVertexBuffer() const { return vertexBuffer; }

private:
    void createWeightsTexture(IRenderDevice& device);
    void fillWeightsTexture();
    void drawStrip(IRenderDevice& device, const SubsetDrawArgs& args);

    GeoMipMappingTerrain& terrain;
    const u32 column;
    const u32 row;
    GeoMipMappingTerrainPatch* neighbours[4] = {}; // -z, +z, -x, +x
    IVertexBuffer* vertexBuffer = nullptr;
    Texture* weightsTexture = nullptr;
    u32 lodLevel = 0;
    std::vector<u32> selectedLayers;
    std::vector<WeightMapsDirtyListener*> listeners;
};
