#pragma once

#include "base/core/Streamable.h"
#include "base/terrain/BaseTerrain.h"
#include "base/terrain/TerrainLayer.h"
#include "base/util/MathTypes.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

class BitVector;
class GeoMipMappingTerrainPatch;
class IIndexBuffer;
class IVertexDeclaration;
class Texture;
struct ImageDesc;
struct RawImage;
struct TerrainLayerDesc;

// The heights, texture layers, LOD colour map and patch grid of one terrain: a square
// heightmap of size = 2^n + 1 pixels centred on its node, pixel (x, z) at local
// ((x - h) * unitsPerPixel, raw * heightScale, (z - h) * unitsPerPixel), h = (size - 1) / 2.
// Built on the loading thread; the device objects are made on the main thread (streamIn).
class GeoMipMappingTerrain : public BaseTerrain, public Streamable {
public:
    static constexpr u32 MaxLayers = 128;
    static constexpr u32 MaxLodTextureSize = 4096;
    static constexpr u32 MaxLodLevels = 7;
    static constexpr u32 IndexSlotCount = 128;
    static constexpr u32 LodOwnerBits = 6;
    static constexpr u32 VertexSize = 20;

    // A strip index buffer shared by every patch that draws one level with one set of
    // coarser neighbours.
    struct IndexSlot {
        u32 count = 0;
        IIndexBuffer* buffer = nullptr;
    };

    explicit GeoMipMappingTerrain(StreamQueue* queue);
    ~GeoMipMappingTerrain() override;

    // Reads the heights from an image file; false (logged) when it cannot be used.
    bool loadHeightmap(const std::string& fileName);
    // The same from a decoded image: one 16-bit channel, one 8-bit channel, or two or more
    // channels of which the first two make the high and low byte.
    bool setHeightmapImage(const std::string& fileName, const RawImage& image);
    void setScales(f32 heightScale, f32 unitsPerPixel);
    void addLayer(const TerrainLayerDesc& desc);
    void addInfoLayer(const std::string& name, const std::string& fileName, u32 numChannels);
    bool loadGlobalLayerMap(const std::string& fileName);
    // Normalises the weights, computes the LOD colours and makes the patches; false
    // (logged) for a patch size or LOD texture size the heightmap cannot be cut into.
    bool buildPatches(u32 patchSize, u32 lodTextureSize, bool dynamicLodTexture,
                      f32 globalLayerWeight, f32 maxLODDistance, StreamQueue* queue);

    bool streamIn(IRenderDevice* renderDevice, IAudioDevice* audioDevice,
                  LuaScriptSystem* scriptHost) override;

    // Raw height of a pixel inside the map.
    u16 getRawHeight(u32 x, u32 z) const { return heights[static_cast<size_t>(z) * size + x]; }
    // Bilinear height in local units; 0 outside 0 .. size.
    f32 getHeightAtPixel(f32 px, f32 pz) const {
        // Before the last row and column every corner of the cell exists (the usual case).
        if (!(px >= 0.0f && pz >= 0.0f && px < innerLimit && pz < innerLimit))
            return getHeightAtBorder(px, pz);
        const u32 ix = static_cast<u32>(px);
        const u32 iz = static_cast<u32>(pz);
        return cellHeight(ix, iz, 1, size, px - static_cast<f32>(ix), pz - static_cast<f32>(iz));
    }
    // The unnormalised Sobel normal of a pixel (clamped into the map).
    Vector3 getNormalAtPixel(i32 x, i32 z) const;
    // getNormalAtPixel of every pixel of a width x height rectangle from (x0, z0), row by
    // row, each height read once. With heights, the rectangle's heights in local units
    // (getRawHeight times the height scale, edges clamped) go there in the same order.
    void getNormalsAtPixels(i32 x0, i32 z0, u32 width, u32 height, Vector3* out,
                            f32* heights = nullptr) const;
    Vector3 getNormalAtPixelInterpolated(f32 px, f32 pz, bool interpolate) const;

    void updateLodTexture();
    void blendLodTexel(u32 ownerId, u32 x, u32 y, const u8* color, f32 weight,
                       const u8* tolerance);
    void resetLodTexel(u32 ownerId, u32 x, u32 y);
    // Ids 1 .. 63 for the detail layers that paint into the LOD colour map, then 1 again.
    u32 takeLodOwnerId();

    void onWeightsChanged(u32 layer, i32 x, i32 z, i32 width, i32 height) override;
    bool canUseLayer(u32 layer, i32 x, i32 z, i32 width, i32 height) override;
    void onHeightsChanged(i32 x, i32 z, i32 width, i32 height) override;
    void getLodTextureRect(u32 px, u32 pz, u32& x, u32& y, u32& width,
                           u32& height) const override;

    u32 getSize() const { return size; }
    f32 getHalfSize() const { return halfSize; }
    f32 getHeightScale() const { return heightScale; }
    f32 getUnitsPerPixel() const { return unitsPerPixel; }
    u16 getMinRawHeight() const { return minRawHeight; }
    u16 getMaxRawHeight() const { return maxRawHeight; }
    const u16* getHeights() const { return heights.data(); }
    f32 lodBlendStart = 100.0f;
    f32 lodBlendEnd = 220.0f;
    f32 lodBlendStartDynamic = 100.0f;
    f32 lodBlendEndDynamic = 220.0f;

    const std::vector<TerrainLayer>& getLayers() const { return layers; }
    u32 getWeightMapWidth() const { return weightMapWidth; }
    u32 getWeightMapHeight() const { return weightMapHeight; }
    // Counts one user of the CPU weights off; the last frees them.
    void releaseWeightUse();

    u32 getPatchSize() const { return patchSize; }
    u32 getPatchesPerSide() const { return patchesPerSide; }
    u32 getNumLodLevels() const { return numLodLevels; }
    f32 getMaxLODDistance() const { return maxLODDistance; }
    GeoMipMappingTerrainPatch* getPatch(u32 row, u32 column) const;
    bool isPerVertexLighting() const { return perVertexLighting; }

    u32 getLodTextureSize() const { return lodTextureSize; }
    bool isDynamicLodTexture() const { return dynamicLodTexture; }
    const std::vector<u8>& getLodColorRgb() const { return lodColorRgb; }
    const std::vector<u8>& getLodColorRgba() const { return lodColorRgba; }
    u32 getLodOwner(u32 x, u32 y) const;
    Texture* getLodTexture() const { return lodTexture; }
    IVertexDeclaration* getVertexDeclaration() const { return vertexDeclaration; }
    IndexSlot& getIndexSlot(u32 key) { return indexSlots[key % IndexSlotCount]; }

private:
    bool checkPatchGrid(u32 newPatchSize, u32 newLodTextureSize) const;
    bool acceptWeightMap(const TerrainLayerDesc& desc, const ImageDesc& image);
    bool takeDistanceColor(const TerrainLayerDesc& desc, TerrainLayer& layer) const;
    void normalizeWeights();
    void computeLodColors();
    void releasePatches();
    void createPatches(StreamQueue* queue);
    bool createLodTexture(IRenderDevice& device);
    // The patch range of a rectangle given in pixels of a map of mapWidth x mapHeight.
    void patchRange(i32 x, i32 z, i32 width, i32 height, u32 mapWidth, u32 mapHeight,
                    u32 range[4]) const;
    f32 scaledHeight(i32 x, i32 z) const;
    // getHeightAtPixel on and beyond the last row and column (inline too, so that a loop of
    // queries makes no call).
    f32 getHeightAtBorder(f32 px, f32 pz) const {
        const f32 limit = static_cast<f32>(size);
        if (size == 0 || !(px >= 0.0f && pz >= 0.0f && px <= limit && pz <= limit)) return 0.0f;
        const u32 ix = std::min(static_cast<u32>(px), size - 1);
        const u32 iz = std::min(static_cast<u32>(pz), size - 1);
        // Past the last column (row) the right (lower) neighbours repeat the pixel's own column
        // (row), so a missing corner takes the neighbour that does exist.
        const size_t right = ix + 1 < size ? 1 : 0;
        const size_t below = iz + 1 < size ? size : 0;
        return cellHeight(ix, iz, right, below, px - static_cast<f32>(ix),
                          pz - static_cast<f32>(iz));
    }
    // The bilinear height in the cell of pixel (ix, iz), whose right and lower neighbours lie
    // right and below samples on.
    f32 cellHeight(u32 ix, u32 iz, size_t right, size_t below, f32 fx, f32 fz) const {
        const u16* const h = heights.data() + static_cast<size_t>(iz) * size + ix;
        return blendHeights(static_cast<f32>(h[0]) * heightScale,
                            static_cast<f32>(h[right]) * heightScale,
                            static_cast<f32>(h[below]) * heightScale,
                            static_cast<f32>(h[right + below]) * heightScale, fx, fz);
    }

    // Bilinear blend of the values at the four corners of a pixel cell.
    static f32 blendHeights(f32 h00, f32 h10, f32 h01, f32 h11, f32 fx, f32 fz) {
        return (h00 * (1.0f - fx) + h10 * fx) * (1.0f - fz) + (h01 * (1.0f - fx) + h11 * fx) * fz;
    }

    std::vector<TerrainLayer> layers;
    u32 weightMapWidth = 0;
    u32 weightMapHeight = 0;
    u32 pendingWeightUsers = 0;
    std::unique_ptr<ImageDesc, void (*)(ImageDesc*)> globalLayerMap;
    std::vector<u16> heights;
    u32 size = 0;
    f32 innerLimit = 0.0f; // size - 1: pixels before it have all four corners
    f32 halfSize = 0.0f;
    u16 minRawHeight = 0;
    u16 maxRawHeight = 0;
    f32 heightScale = 1.0f;
    f32 unitsPerPixel = 1.6f;
    std::string heightmapFileName;
    std::string globalLayerMapFileName;
    f32 globalLayerWeight = 0.0f;
    u32 lodTextureSize = 0;
    bool dynamicLodTexture = false;
    u32 nextLodOwnerId = 1;
    std::vector<u8> lodColorRgb;
    std::vector<u8> lodColorRgba;
    std::unique_ptr<BitVector> lodOwners;
    bool lodColorDirty = false;
    Texture* lodTexture = nullptr;
    std::vector<GeoMipMappingTerrainPatch*> patches;
    u32 patchSize = 0;
    u32 patchesPerSide = 0;
    u32 numLodLevels = 0;
    f32 maxLODDistance = 0.0f;
    bool perVertexLighting = false;
    IndexSlot indexSlots[IndexSlotCount];
    IVertexDeclaration* vertexDeclaration = nullptr;
};
