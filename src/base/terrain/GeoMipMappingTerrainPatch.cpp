/*
 * Turns one square cut of the terrain's heightmap and weight maps into device buffers and draws it
 * as a triangle strip. streamIn makes the weights texture and the vertex buffer and fills both
 * through the same rebuild methods that can refill them later. For a view, getVertexBuffer first
 * stores a level of detail, then drawSubset combines it with the neighbours' stored levels into a
 * key that picks a strip from the terrain's shared slots. The neighbours' levels must therefore be
 * chosen before a patch is drawn, or its stitching follows the levels of an earlier choice.
 */
#include "base/terrain/GeoMipMappingTerrainPatch.h"

#include "base/3d/BufferDesc.h"
#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageScale.h"
#include "base/geometry/BoundingSphere.h"
#include "base/geometry/SmallestEnclosingSphere.h"
#include "base/render/SubsetDrawArgs.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/TerrainPatchStrip.h"
#include "base/util/PointerVector.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// Byte of a BGRA texel that carries the weight of layer slot 0 .. 3 (red, green, blue, alpha).
constexpr u32 SlotBytes[GeoMipMappingTerrainPatch::MaxSelectedLayers] = {2, 1, 0, 3};

u8 normalByte(f32 n) {
    // Maps -1 .. 1 to a byte: -1 gives 0, 0 gives 127 and 1 gives 255. The clamp catches
    // components that rounding has pushed slightly past 1.
    return static_cast<u8>(std::clamp(std::floor(n * 127.5f + 127.5f), 0.0f, 255.0f));
}

// A texture coordinate pulled in by one texel of a weights texture of texels per side.
i16 texCoord(u32 d, u32 cells, u32 texels) {
    // The inset shrinks the range around 0.5, so both ends move inward by 1 / texels. With 64
    // texels the first vertex gets t = 1/64, stored as 511, and the last gets 63/64, stored as
    // 32255. Zero texels keeps the full range and avoids the division.
    const f32 inset = texels == 0 ? 1.0f : 1.0f - 2.0f / static_cast<f32>(texels);
    const f32 t = (static_cast<f32>(d) / static_cast<f32>(cells) - 0.5f) * inset + 0.5f;
    return static_cast<i16>(std::floor(32767.0f * t));
}

} // namespace

GeoMipMappingTerrainPatch::GeoMipMappingTerrainPatch(GeoMipMappingTerrain& terrain, u32 column,
                                                     u32 row, StreamQueue* queue)
    : DynamicGeometry("untitledTerrainPatch", false), Streamable(queue), terrain(terrain),
      column(column), row(row) {
    flags |= GeometryDynamic | GeometryTerrainPatch;
    // A placeholder until rebuildVertices computes the sphere from real positions.
    setBoundingVolume(new BoundingSphere());
}

GeoMipMappingTerrainPatch::~GeoMipMappingTerrainPatch() {
    ResourceManager::getInstance().releaseResource(weightsTexture);
    delete vertexBuffer;
}

void GeoMipMappingTerrainPatch::setNeighbours(GeoMipMappingTerrainPatch* previousRow,
                                              GeoMipMappingTerrainPatch* nextRow,
                                              GeoMipMappingTerrainPatch* previousColumn,
                                              GeoMipMappingTerrainPatch* nextColumn) {
    // The order fixes the mask bits of getDrawKey: neighbour i sets bit i. Null stands for no
    // neighbour on that side.
    neighbours[0] = previousRow;
    neighbours[1] = nextRow;
    neighbours[2] = previousColumn;
    neighbours[3] = nextColumn;
}

bool GeoMipMappingTerrainPatch::streamIn(IRenderDevice* renderDevice, IAudioDevice*,
                                         LuaScriptSystem*) {
    // Without a device this reports false and changes nothing, so it can be called again; once
    // streamed, further calls do no work.
    if (streamed || renderDevice == nullptr) return streamed;
    // The texture has to exist before rebuildWeights, which otherwise selects layers but has
    // nothing to fill. In the same way the vertex buffer comes before rebuildVertices.
    createWeightsTexture(*renderDevice);
    rebuildWeights();
    const u32 p = terrain.getPatchSize();
    VertexBufferDesc desc;
    desc.size = GeoMipMappingTerrain::VertexSize * p * p;
    desc.usage = UsageDynamic | UsageWriteOnly;
    vertexBuffer = renderDevice->createVertexBuffer(desc);
    rebuildVertices();
    // Must follow rebuildWeights: the last patch to count itself off frees the CPU weights that
    // the layer selection and the texels are read from. The early return above keeps a patch from
    // counting off twice.
    terrain.releaseWeightUse();
    streamed = true;
    return true;
}

void GeoMipMappingTerrainPatch::fillVertices(u8* out, std::vector<f32>& positions) const {
    const u32 p = terrain.getPatchSize();
    const u32 patches = terrain.getPatchesPerSide();
    const u32 texelsX = terrain.getWeightMapWidth() / patches;
    const u32 texelsZ = terrain.getWeightMapHeight() / patches;
    // Patches advance by p - 1 pixels, so neighbours repeat their common border. With p = 33,
    // column 1 covers pixels 32 .. 64 and column 2 starts at 64 again.
    const u32 x0 = column * (p - 1);
    const u32 z0 = row * (p - 1);
    const f32 upp = terrain.getUnitsPerPixel();
    const f32 half = terrain.getHalfSize();
    positions.resize(static_cast<size_t>(p) * p * 3);
    f32* position = positions.data();
    for (u32 dz = 0; dz < p; ++dz)
        for (u32 dx = 0; dx < p; ++dx, out += GeoMipMappingTerrain::VertexSize, position += 3) {
            const u32 x = x0 + dx;
            const u32 z = z0 + dz;
            position[0] = (static_cast<f32>(x) - half) * upp;
            position[1] = static_cast<f32>(terrain.getRawHeight(x, z)) * terrain.getHeightScale();
            position[2] = (static_cast<f32>(z) - half) * upp;
            Vector3 n = terrain.getNormalAtPixel(static_cast<i32>(x), static_cast<i32>(z));
            normalizeVector3(n);
            const u8 normal[4] = {normalByte(n.x), normalByte(n.y), normalByte(n.z), 0};
            const i16 uv[2] = {texCoord(dx, p - 1, texelsX), texCoord(dz, p - 1, texelsZ)};
            // Byte layout of a vertex: position at 0, normal at 12, texture coordinate at 16, 20
            // in total. It has to agree with VertexSize and the terrain's vertex declaration.
            std::memcpy(out, position, 12);
            std::memcpy(out + 12, normal, 4);
            std::memcpy(out + 16, uv, 4);
        }
}

void GeoMipMappingTerrainPatch::rebuildVertices() {
    if (vertexBuffer == nullptr) return;
    const u32 p = terrain.getPatchSize();
    const u32 bytes = GeoMipMappingTerrain::VertexSize * p * p;
    // Discarding the old contents is fine because fillVertices writes every vertex of the locked
    // range.
    void* const data = vertexBuffer->lock(0, bytes, LockDiscard);
    if (data == nullptr) return;
    std::vector<f32> positions;
    fillVertices(static_cast<u8*>(data), positions);
    vertexBuffer->unlock();
    // The sphere is computed from the separate CPU copy of the positions, since the buffer was
    // created write-only. The 12 is the stride in bytes of three packed floats.
    setBoundingVolume(computeBoundingSphere(positions.data(), p * p, 12));
    notifyBoundingVolumeDirty();
}

std::vector<u32> GeoMipMappingTerrainPatch::selectLayers() const {
    const std::vector<TerrainLayer>& layers = terrain.getLayers();
    if (layers.empty()) return {};
    const u32 patches = terrain.getPatchesPerSide();
    const u32 width = terrain.getWeightMapWidth();
    const u32 w = width / patches;
    const u32 h = terrain.getWeightMapHeight() / patches;
    std::vector<u64> sums(layers.size(), 0);
    for (size_t k = 0; k < layers.size(); ++k) {
        // A layer without CPU weights keeps the sum 0 and so cannot qualify below.
        if (layers[k].weights.empty()) continue;
        for (u32 j = row * h; j < row * h + h; ++j)
            for (u32 i = column * w; i < column * w + w; ++i)
                sums[k] += layers[k].weights[static_cast<size_t>(j) * width + i];
    }
    std::vector<u32> order(layers.size());
    std::iota(order.begin(), order.end(), 0u);
    // The sort is stable, so layers with equal sums stay in terrain order and the slots do not
    // depend on the sort's internals. Sums of 0, 900, 1, 900, 40 give the order 1, 3, 4, 2, 0, of
    // which 1, 3 and 4 are selected.
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return sums[a] > sums[b]; });
    std::vector<u32> selected;
    for (const u32 k : order)
        if (sums[k] > 1 && selected.size() < MaxSelectedLayers) selected.push_back(k);
    if (selected.empty()) selected.push_back(0);
    return selected;
}

std::vector<u8> GeoMipMappingTerrainPatch::buildWeightTexels(u32& side) const {
    const u32 patches = terrain.getPatchesPerSide();
    const u32 width = terrain.getWeightMapWidth();
    const u32 height = terrain.getWeightMapHeight();
    const u32 w = width / patches;
    const u32 h = height / patches;
    side = w;
    // One extra texel on each side holds the adjoining weights, so that the scaling blends across
    // the patch border. Zero filling leaves the channels of unused slots at weight 0.
    std::vector<u8> bordered(static_cast<size_t>(w + 2) * (h + 2) * 4, 0);
    const std::vector<TerrainLayer>& layers = terrain.getLayers();
    for (size_t slot = 0; slot < selectedLayers.size(); ++slot) {
        const std::vector<u8>& weights = layers[selectedLayers[slot]].weights;
        if (weights.empty()) continue;
        for (u32 j = 0; j < h + 2; ++j) {
            // Signed 64-bit arithmetic lets the border of the first row become -1 and clamp to 0
            // instead of wrapping around. For h = 64, row 1 reads map rows 63 .. 128, while row 0
            // reads row 0 twice.
            const i64 mapRow = std::clamp<i64>(static_cast<i64>(row * h) - 1 + j, 0, height - 1);
            for (u32 i = 0; i < w + 2; ++i) {
                const i64 mapColumn =
                    std::clamp<i64>(static_cast<i64>(column * w) - 1 + i, 0, width - 1);
                bordered[(static_cast<size_t>(j) * (w + 2) + i) * 4 + SlotBytes[slot]] =
                    weights[static_cast<size_t>(mapRow) * width + static_cast<size_t>(mapColumn)];
            }
        }
    }
    // The result is square with the patch's map width as its side, even where the weight map's
    // height differs, because createWeightsTexture makes a square texture of that side.
    std::vector<u8> texels(static_cast<size_t>(w) * w * 4);
    scaleImage(bordered.data(), w + 2, h + 2, 4, texels.data(), w, w, 0);
    return texels;
}

void GeoMipMappingTerrainPatch::createWeightsTexture(IRenderDevice& device) {
    const u32 patches = terrain.getPatchesPerSide();
    const u32 side = terrain.getWeightMapWidth() / patches;
    // A terrain without layers gets no texture; fillWeightsTexture relies on this when it reads
    // the first layer.
    if (terrain.getLayers().empty() || side == 0) return;
    TextureObjectDesc desc;
    desc.data = nullptr;
    desc.hasMipmaps = true;
    desc.mipmapCount = -1;
    desc.width = desc.height = side;
    desc.format = PF_BYTE_BGRA32;
    desc.usage = UsageDynamic;
    desc.minFilter = desc.magFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterLinear;
    desc.wrapU = desc.wrapV = desc.wrapW = TextureWrapClampToEdge;
    ITextureObject* const deviceTexture = device.createTexture(desc);
    if (deviceTexture == nullptr) return;
    const TextureDesc clamped(false);
    weightsTexture = new Texture("TerrainPatchDetailLayerWeightsTexture", &clamped, deviceTexture);
    // The patch's own reference, given back through the ResourceManager in the destructor.
    weightsTexture->addRef();
    ResourceManager::getInstance().addResource(weightsTexture, nullptr, false);
}

void GeoMipMappingTerrainPatch::rebuildWeights() {
    selectedLayers = selectLayers();
    fillWeightsTexture();
    // Listeners are told last, so they see the new selection and texture, and they are told even
    // if the selection stayed the same. They must not add or remove listeners from the callback,
    // as that would change the vector being walked.
    for (WeightMapsDirtyListener* const listener : listeners) listener->onWeightMapsDirty();
}

// Level 0 only: the devices derive the smaller levels of a texture made with a full chain.
void GeoMipMappingTerrainPatch::fillWeightsTexture() {
    // With no weights in the first layer the texture keeps its present contents.
    if (weightsTexture == nullptr || terrain.getLayers()[0].weights.empty()) return;
    ITextureObject& texture = *weightsTexture->getDeviceTexture();
    u32 side = 0;
    const std::vector<u8> texels = buildWeightTexels(side);
    LockedBox box;
    if (texture.lock(0, 0, 0, 0, side, side, 0, 1, LockDiscard, &box) == nullptr) return;
    // Copied row by row because the device's row pitch may exceed side * 4 bytes. This row counts
    // texels and hides the member of the same name.
    for (u32 row = 0; row < side; ++row)
        std::memcpy(static_cast<u8*>(box.data) + static_cast<size_t>(row) * box.rowPitch,
                    &texels[static_cast<size_t>(row) * side * 4], side * 4);
    texture.unlock(&box);
}

bool GeoMipMappingTerrainPatch::usesLayer(u32 layer) const {
    // While a slot is free the answer is true for any layer, since one more could still be taken
    // in. Only with four selected does it depend on the layer itself.
    return selectedLayers.size() < MaxSelectedLayers ||
           std::find(selectedLayers.begin(), selectedLayers.end(), layer) != selectedLayers.end();
}

void GeoMipMappingTerrainPatch::addWeightMapsListener(WeightMapsDirtyListener* listener) {
    // The pointer is not owned, and a listener added twice is called twice.
    listeners.push_back(listener);
}

void GeoMipMappingTerrainPatch::removeWeightMapsListener(WeightMapsDirtyListener* listener) {
    eraseFromPointerVector(listeners, listener);
}

IVertexBuffer* GeoMipMappingTerrainPatch::getVertexBuffer(const SubsetDrawArgs& args) {
    const u32 levels = terrain.getNumLodLevels();
    if (args.getContext().isFullDetail()) {
        lodLevel = 0;
        return nullptr;
    }
    // The distance is scaled to 0 .. levels, both ends included. With 5 levels and a maximum of
    // 500, a distance of 250 gives 2.5 and so level 2, and 600 gives level 5. The range is tested
    // before the conversion because casting an out-of-range float to an integer is undefined.
    const f32 scaled = static_cast<f32>(levels) * args.viewDistance / terrain.getMaxLODDistance();
    // Below zero the finest level; a distance that is no number (a broken position) the
    // coarsest, the cheapest to draw.
    if (!(scaled >= 0.0f))
        lodLevel = std::isnan(scaled) ? levels : 0;
    else
        lodLevel = scaled > static_cast<f32>(levels) ? levels : static_cast<u32>(scaled);
    return nullptr;
}

u32 GeoMipMappingTerrainPatch::getDrawKey() const {
    u32 mask = 0;
    for (u32 side = 0; side < 4; ++side)
        if (neighbours[side] != nullptr && neighbours[side]->lodLevel > lodLevel) mask |= 1u << side;
    return mask | std::min(lodLevel, 7u) << 4;
}

void GeoMipMappingTerrainPatch::drawSubset(const SubsetDrawArgs& args) {
    IRenderDevice* const device = getDevice(args);
    if (device != nullptr && vertexBuffer != nullptr && terrain.getVertexDeclaration() != nullptr)
        drawStrip(*device, args);
}

void GeoMipMappingTerrainPatch::drawStrip(IRenderDevice& device, const SubsetDrawArgs& args) {
    const u32 key = getDrawKey();
    GeoMipMappingTerrain::IndexSlot& slot = terrain.getIndexSlot(key);
    const u32 p = terrain.getPatchSize();
    // The first patch to need a key builds the strip, and later ones with the same key reuse it.
    // The buffer is kept in the terrain's slot, so the patch must not delete it.
    if (slot.buffer == nullptr) {
        const std::vector<u32> strip = buildTerrainPatchStrip(p, key >> 4, key & 15);
        // 16-bit indices reach vertex 65535, so p = 256 still fits and p = 257 needs 32 bits. The
        // narrowed copy is used only in the first case.
        const bool narrow = p * p <= 0x10000;
        std::vector<u16> narrowStrip(strip.begin(), strip.end());
        IndexBufferDesc desc;
        desc.indexFormat = narrow ? IndexFormat16 : IndexFormat32;
        desc.data = narrow ? static_cast<const void*>(narrowStrip.data()) : strip.data();
        desc.size = static_cast<u32>(strip.size()) * getIndexSize(desc.indexFormat);
        desc.usage = UsageStatic | UsageWriteOnly;
        slot.buffer = device.createIndexBuffer(desc);
        // After a failed creation the count is 0 and the buffer stays null, so this draw is
        // skipped and the next one tries again.
        slot.count = slot.buffer != nullptr ? static_cast<u32>(strip.size()) : 0;
    }
    // Fewer than three indices form no triangle, and the test also keeps count - 2, the number of
    // triangles in the strip, from wrapping below zero.
    if (slot.count < 3) return;
    device.setVertexBuffer(vertexBuffer);
    device.setIndexBuffer(slot.buffer);
    device.setVertexDeclaration(terrain.getVertexDeclaration());
    device.drawIndexedPrimitive(slot.count, 0, PrimitiveTriangleStrip, 0, p * p);
    device.unsetVertexDeclaration();
    countDraw(args, slot.count - 2, slot.count);
}
