#pragma once

#include "base/core/Streamable.h"
#include "base/image/ImageScaler.h"
#include "base/terrain/DensityChannelTest.h"
#include "base/terrain/DensityParallelogram.h"
#include "base/terrain/IDensityMapChangeListener.h"
#include "base/terrain/LocalGeometryTransformGroup.h"
#include "base/terrain/TerrainDetailDesc.h"

#include <set>
#include <tuple>

class BkMaterial;
class CustomShader;
class GeoMipMappingTerrain;
class IIndexBuffer;
class IVertexDeclaration;
class TerrainDetailGeometry;
class Texture;

// A terrain detail layer: draws what its channels of the density map say lies on the
// ground as textured cells that follow the terrain near the camera, paints the terrain's
// LOD colours from its distance maps, and lets scripts read and edit the density map in
// the layer's local world units (the terrain's centre is 0).
//
// Built on the loading thread; streamIn (main thread) makes the shared index buffer and
// vertex declaration and adds the single detail level. Everything else runs on the main
// thread.
class TerrainDetailTransformGroup : public LocalGeometryTransformGroup,
                                    public Streamable,
                                    public IDensityMapChangeListener {
public:
    static constexpr u32 ScriptClassId = 16;
    static constexpr u32 VertexSize = 20;
    static constexpr u32 MaxVariations = 255;

    // Results of the area operations besides their sum.
    using Counters = DensityAreaCounters;

    // Takes over the description's material and density map references and its distance
    // maps; terrain is the parent terrain's, which outlives the layer.
    TerrainDetailTransformGroup(const char* name, TerrainDetailDesc& desc,
                                GeoMipMappingTerrain& terrain, StreamQueue* queue);
    ~TerrainDetailTransformGroup() override;

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;
    void updateRendered(f32 dt, const CameraState& camera) override;

    u32 getDensityMapChannelOffset() const override { return channelOffset; }
    u32 getNumDensityMapChannels() const override { return numDensityMapChannels; }
    void onDensityMapChanged(u32 x, u32 z, u32 width, u32 height) override;

    // Marks cells dirty (cell coordinates) so that they are rebuilt at once.
    using LocalGeometryTransformGroup::markCellsDirty;
    virtual void markCellsDirty(i32 x, i32 z, i32 width, i32 height);
    // Paints the distance colours of a rectangle of density pixels.
    void updateDistanceColors(i32 x, i32 z, i32 width, i32 height);

    // The density settings scripts change.
    void setNewTypeIndexMode(u32 mode);
    void setTypeIndexCompareMode(u32 mode);
    void setReturnShift(i32 shift) { returnShift = shift; }
    // min, max, include bits, exclude bits of the value test and of the mask test.
    void setCompareParams(i32 min, i32 max, u32 mask, u32 exclusion);
    void setMaskParams(i32 min, i32 max, u32 mask, u32 exclusion);

    // The defines text of shader variation v (a mask of texel slots).
    static std::string makeVariationDefines(u32 v, u32 densityPixelsPerCell);

    // What a layer of a terrain can use: it sees no farther than across the terrain (its
    // side in world units), and its cells are no larger than the terrain (its side in
    // heightmap pixels). Together they hold the layer's grid of cells to about four times
    // the terrain's own cells.
    static f32 maxViewDistance(const GeoMipMappingTerrain& terrain);
    static u32 maxCellPixels(const GeoMipMappingTerrain& terrain);

    // World units to density pixels, for x and z alike.
    f32 worldToDensity(f32 w) const;
    // The density pixel nearest a world position, saturated to the 32-bit range.
    i32 densityPixel(f32 w) const;
    DensityParallelogram toDensityArea(const DensityParallelogram& world) const;

    // The area operations on world parallelograms; channels are relative to the layer's
    // first channel. A channel range outside the layer's channels (or the mask layer's)
    // does nothing and gives zeros.
    u32 getDensityParallelogramArea(const DensityParallelogram& world) const;
    u32 getDensityParallelogram(const DensityParallelogram& world, u32 offset, u32 count,
                                Counters& counters) const;
    u32 setDensityParallelogram(const DensityParallelogram& world, u32 offset, u32 count,
                                u32 value, Counters& counters);
    u32 getDensityMaskedParallelogram(const DensityParallelogram& world, u32 offset, u32 count,
                                      const TerrainDetailTransformGroup& mask, u32 maskOffset,
                                      u32 maskCount, Counters& counters) const;
    u32 setDensityMaskedParallelogram(const DensityParallelogram& world, u32 offset, u32 count,
                                      const TerrainDetailTransformGroup& mask, u32 maskOffset,
                                      u32 maskCount, u32 value, Counters& counters);
    u32 addDensityParallelogram(const DensityParallelogram& world, u32 offset, u32 count,
                                i32 delta, Counters& counters);
    u32 addDensityMaskedParallelogram(const DensityParallelogram& world, u32 offset, u32 count,
                                      const TerrainDetailTransformGroup& mask, u32 maskOffset,
                                      u32 maskCount, i32 delta, Counters& counters);
    // Pixels written; 0 for a layer without a type index.
    u32 setTypeIndexMaskedParallelogram(const DensityParallelogram& world,
                                        const TerrainDetailTransformGroup& mask, u32 maskOffset,
                                        u32 maskCount, Counters& counters);
    u32 getDensityRegion(f32 x, f32 z, f32 width, f32 height, u32 offset, u32 count) const;
    u32 getDensityRegionWorld(f32 x, f32 z, f32 width, f32 height, u32 offset, u32 count) const;

    DensityMap* getDensityMap() const { return densityMap.get(); }
    GeoMipMappingTerrain& getTerrain() const { return terrain; }
    u32 getCellPixels() const { return cellPixels; }
    u32 getCellsPerSide() const { return cellsPerSide; }
    u32 getDensityPixelsPerCell() const { return densityPixelsPerCell; }
    f32 getDensityPixelsPerCellF() const { return densityPixelsPerCellF; }
    f32 getViewDistance() const { return viewDistance; }
    f32 getEffectiveViewDistance() const { return effectiveViewDistance; }
    i32 getTypeIndex() const { return typeIndex; }
    i32 getNewTypeIndex() const { return newTypeIndex; }
    u32 getCompareMode() const { return compareMode; }
    i32 getReturnShift() const { return returnShift; }
    const DensityChannelTest& getCompareTest() const { return compareTest; }
    const DensityChannelTest& getMaskTest() const { return maskTest; }
    u32 getTextureChannels(u32 texture) const { return textureChannels[texture]; }
    u32 getCombinedCount(u32 texture) const { return combinedCount[texture]; }
    const TerrainDetailChannels& getCombinedValue(u32 texture, u32 i) const {
        return combinedValues[texture][i];
    }
    f32 getRemapping(u32 i) const { return remapTable[i]; }
    u32 getLodLayerId() const { return lodLayerId; }
    u32 getMaxVariation() const { return maxVariation; }
    u32 getVariation(u32 mask) const { return variations[mask - 1]; }
    u32 getIndexCount() const { return indexCount; }
    const std::vector<TerrainDetailDistanceMap>& getDistanceMaps() const { return distanceMaps; }

protected:
    // The base of a foliage layer: its own class id, no initial painting.
    TerrainDetailTransformGroup(const char* name, u32 scriptClassId, TerrainDetailDesc& desc,
                                GeoMipMappingTerrain& terrain, StreamQueue* queue,
                                bool paintDistanceColors);

    void buildCell(LocalGeometryShape& cell) override;
    void releaseCell(LocalGeometryShape& cell) override;
    void onCellDeactivated(LocalGeometryShape& cell) override;
    LocalGeometryShape* createCellShape(const char* name, u32 levelIndex,
                                        IRenderDevice* device) override;

    // The cell's position in the layer's grid of cells; false outside it.
    bool cellMapPosition(const LocalGeometryShape& cell, u32& mapX, u32& mapZ) const;
    IIndexBuffer* getIndexBuffer() const { return indexBuffer; }
    IVertexDeclaration* getVertexDeclaration() const { return vertexDeclaration; }
    f32 getTerrainOffset() const { return terrainOffset; }
    BkMaterial* getMaterial() const { return material.get(); }

private:
    void init(TerrainDetailDesc& desc, bool paintDistanceColors);
    void setTexelSlots(const TerrainDetailDesc& desc);
    void takeDistanceMaps(TerrainDetailDesc& desc);
    void createShaderVariations(CustomShader& shader, u32 slotCount);
    Texture* createDensityTexture(IRenderDevice& device, u32 texture) const;
    // The texel bytes of a texture (slot order applied, packed from the lowest byte) for
    // the pixel whose layer channels begin at bit.
    u32 texelOf(u32 texture, const u8* data, u32 bit) const;
    void makeTexelTable(u32 texture);
    // Fills texelBlock, the (p + 2)^2 texels of a texture for the cell at (mapX, mapZ);
    // returns the slot mask of the slots that received a non-zero byte.
    u32 fillTexelBlock(u32 texture, u32 mapX, u32 mapZ);
    void uploadDensityTexture(Texture& texture, u32 t, const std::vector<u8>& block);
    // Writes the cell's vertices; returns the mean height.
    f32 fillVertices(u32 mapX, u32 mapZ, u8* out);
    void setEmpty(LocalGeometryShape& cell, TerrainDetailGeometry& geometry) const;
    DensityChannelTest channelTest(u32 offset, u32 count) const;
    DensityChannelTest maskChannelTest(const TerrainDetailTransformGroup& mask, u32 offset,
                                       u32 count) const;
    bool channelsInside(u32 offset, u32 count) const;
    // A mask layer's channels for a masked edit.
    struct MaskChannels {
        const TerrainDetailTransformGroup& layer;
        u32 offset;
        u32 count;
    };
    // Runs a writing operation (with a mask, or none) and tells the layers of the map when
    // it changed a pixel.
    template <typename Edit, typename Reported>
    u32 editDensity(const DensityParallelogram& world, u32 offset, u32 count,
                    const MaskChannels* mask, bool mayHideChange, Counters& counters,
                    const Edit& edit, const Reported& reported);
    u32 setDensity(const DensityParallelogram& world, u32 offset, u32 count,
                   const MaskChannels* mask, u32 value, Counters& counters);
    u32 addDensity(const DensityParallelogram& world, u32 offset, u32 count,
                   const MaskChannels* mask, i32 delta, Counters& counters);
    // After an edit: tells the layers of the map about the edited rectangle.
    void notifyEdit(const Counters& counters, u32 offset, u32 count);
    // Usable distance-map index of the pixel that begins at bit, or -1.
    i32 distanceMapIndex(u32 bit) const;
    void distanceColor(u32 map, u32 x, u32 z, u32 lodSize, u8 color[3]) const;
    void paintSameSize(u32 x0, u32 z0, u32 x1, u32 z1);
    void paintSmallerLod(u32 x0, u32 z0, u32 x1, u32 z1, u32 lodSize);

    GeoMipMappingTerrain& terrain;
    u32 cellPixels = 1;
    u32 cellsPerSide = 0;
    f32 viewDistance = 0.0f;
    f32 effectiveViewDistance = 0.0f;
    f32 terrainOffset = 0.0f;
    std::unique_ptr<BkMaterial, MaterialReleaser> material;
    std::unique_ptr<DensityMap, DensityMapReleaser> densityMap;
    u32 densityPixelsPerCell = 0;
    f32 densityPixelsPerCellF = 0.0f;
    u32 channelOffset = 0;
    u32 numDensityMapChannels = 0;
    i32 typeIndex = -1;
    i32 newTypeIndex = -1;
    u32 compareMode = DensityCompareNone;
    i32 returnShift = 0;
    DensityChannelTest compareTest;
    DensityChannelTest maskTest;
    std::string shaderNames[2];
    bool useInterpolated[2] = {true, true};
    u32 textureChannels[2] = {0, 0};
    u32 combinedCount[2] = {0, 0};
    TerrainDetailChannels combinedValues[2][TerrainDetailDesc::MaxCombinedValues];
    u32 remapFirstChannel = 0;
    u32 remapNumChannels = 0;
    f32 remapTable[TerrainDetailDesc::MaxRemappings] = {};
    u32 variations[MaxVariations] = {};
    u32 maxVariation = 0;
    std::vector<TerrainDetailDistanceMap> distanceMaps;
    std::vector<f32> distanceRepeats;
    u32 distanceMapFirstChannel = 0;
    u32 distanceMapNumChannels = 0;
    bool repeatLastDistanceMap = false;
    u8 minDistanceColorDifference[3] = {0, 0, 0};
    u32 lodLayerId = 0;
    std::set<std::tuple<u32, u32, u32, u32>> pendingColorRects;
    i32 margin = 1;
    IVertexDeclaration* vertexDeclaration = nullptr;
    IIndexBuffer* indexBuffer = nullptr;
    u32 indexCount = 0;
    // The texels of every value of the channels a texture reads (bits of them from first
    // on), when they are few enough; empty otherwise.
    struct TexelTable {
        static constexpr u32 MaxBits = 10;
        u32 first = 0;
        u32 bits = 0;
        std::vector<u32> texels;
    };
    TexelTable texelTables[2];
    // Work space of a cell build.
    std::vector<u8> texelBlock;
    ImageScaler texelScalers[2] = {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
    std::vector<u32> blockColumns;
    std::vector<Vector3> vertexNormals; // scratches of one cell build
    std::vector<f32> vertexHeights;
    std::vector<i16> texCoords;
};
