/*
 * Keeps a grid of terrain detail cells in step with a density map and the terrain's heights. init
 * fixes cell size, channel ranges and lookup tables; streamIn then creates the index buffer and
 * vertex declaration that the cell shapes share. buildCell packs a cell's density channels into
 * its textures, picks a shader variation from the slots in use and writes the vertices. Edits come
 * in world coordinates and are announced through the density map, while onDensityMapChanged marks
 * cells dirty and queues rectangles that updateRendered paints into the terrain's LOD texture. The
 * texel block and vertex arrays are scratch space reused from cell to cell.
 */
#include "base/terrain/TerrainDetailTransformGroup.h"

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexBuffer.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageScaler.h"
#include "base/render/BkMaterial.h"
#include "base/geometry/BoundingSphere.h"
#include "base/render/CustomShader.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/LocalGeometryShape.h"
#include "base/terrain/TerrainDetailGeometry.h"
#include "base/terrain/TerrainPatchStrip.h"
#include "base/terrain/TerrainSettings.h"
#include "base/util/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstring>

namespace {

// Byte position of each slot in a four-byte BGRA texel: slot 0 goes to byte 2 (red), slot 2 to
// byte 0 (blue), and slots 1 and 3 stay in place.
constexpr u8 SlotOrder4[4] = {2, 1, 0, 3};

// Bytes per texel of a density texture with k slots.
u32 texelBytes(u32 slots) {
    // Three slots also take four bytes, as texelFormat has no three-byte format to offer.
    return slots <= 2 ? slots : 4;
}

// Has to agree with texelBytes, since the blocks are packed with one and the texture is created
// with the other.
PixelFormat texelFormat(u32 slots) {
    return slots == 1 ? PF_L8 : slots == 2 ? PF_BYTE_LA16 : PF_BYTE_BGRA32;
}

// One- and two-byte texels keep their slots in order; only the four-byte format needs the BGRA
// swap.
u32 slotByte(u32 slots, u32 slot) {
    return texelBytes(slots) == 4 ? SlotOrder4[slot] : slot;
}

// A float truncated toward zero into i32, saturating; NaN gives 0.
i32 truncToInt(f32 v) {
    if (!(v == v)) return 0;
    // 2147483520 is the largest f32 below 2^31. The limits are tested before the cast because
    // converting a float outside the i32 range is undefined.
    if (v >= 2147483520.0f) return 2147483647;
    if (v <= -2147483648.0f) return -2147483647 - 1;
    return static_cast<i32>(v);
}

// Maps 0..1 to 0..255 by truncation, so 0.5 gives 127. Values outside the range saturate, and NaN
// fails both comparisons and gives 0.
u8 unitByte(f32 v) {
    const f32 scaled = v * 255.0f;
    return static_cast<u8>(scaled >= 255.0f ? 255.0f : scaled > 0.0f ? scaled : 0.0f);
}

// Maps a normal component from -1..1 to 0..255: -1 gives 0, 0 gives 127 and 1 gives 255.
u8 detailNormalByte(f32 n) {
    return static_cast<u8>(std::clamp(n * 127.5f + 127.5f, 0.0f, 255.0f));
}

// Floor instead of truncation keeps the result from going negative: -0.25 gives 0.75.
f32 fraction(f32 v) {
    return v - std::floor(v);
}

// Cell side in heightmap pixels: the cell size in pixels, at most maxPixels, raised to a
// power of two.
u32 powerOfTwoPixels(f32 cellSize, f32 unitsPerPixel, u32 maxPixels) {
    const f32 pixels = cellSize / unitsPerPixel;
    // The bound is tested before the cast, so a huge or infinite quotient is not converted. Less
    // than one pixel, or NaN, gives 1.
    const u32 target = pixels >= static_cast<f32>(maxPixels) ? maxPixels
                       : pixels >= 1.0f                      ? static_cast<u32>(pixels)
                                                             : 1u;
    // A target of 25 pixels becomes 32, while 32 stays 32.
    u32 n = 1;
    while (n < target) n *= 2;
    return n;
}

// The map bytes holding the rows an area may touch, kept to find out whether an edit that
// reports no change changed a pixel after all.
struct RowBytes {
    // Byte position in the map's data at which the copy starts; changedIn compares from the same
    // place.
    size_t offset = 0;
    std::vector<u8> bytes;

    RowBytes(const DensityMap& map, const DensityParallelogram& area) {
        const BitVector* const bits = map.getBits();
        // Without map data the copy stays empty, and changedIn then reports no change.
        if (bits == nullptr || map.getSize() == 0) return;
        // Three corners of the parallelogram; the fourth, reached by both edges, is zs[1] +
        // heightZ. The edges may run backwards, so all four are needed for the extremes.
        const f32 zs[3] = {area.z, area.z + area.widthZ, area.z + area.heightZ};
        const f32 low = std::min({zs[0], zs[1], zs[2], zs[1] + area.heightZ});
        const f32 high = std::max({zs[0], zs[1], zs[2], zs[1] + area.heightZ});
        const i64 last = static_cast<i64>(map.getSize()) - 1;
        // In 64 bits: a coordinate at the edge of the integer range stays one there.
        const i64 z0 = std::clamp<i64>(i64{truncToInt(std::floor(low))} - 1, 0, last);
        const i64 z1 = std::clamp<i64>(i64{truncToInt(std::ceil(high))} + 1, 0, last);
        // Rows are packed without padding. With 1024 pixels of 4 channels a row is 4096 bits, so a
        // copy from row 10 starts at byte 5120.
        const u64 rowBits = static_cast<u64>(map.getSize()) * map.getNumChannels();
        offset = static_cast<size_t>(z0 * rowBits / 8);
        // The start is rounded down and the end up to whole bytes, as a row need not begin on a
        // byte boundary. The minimum keeps the end within the bit vector.
        const size_t end = std::min<size_t>(static_cast<size_t>(((z1 + 1) * rowBits + 7) / 8),
                                            bits->getNumBytes());
        bytes.assign(bits->getData() + offset, bits->getData() + end);
    }

    // Compares the saved bytes with the map's present ones. The map's bit storage must keep its
    // size between construction and this call, since the offset and length are not checked again.
    bool changedIn(const DensityMap& map) const {
        return !bytes.empty() &&
               std::memcmp(map.getBits()->getData() + offset, bytes.data(), bytes.size()) != 0;
    }
};

} // namespace

// Delegates with this class's own script id and paints the distance colors at once. The descriptor
// is emptied of its material, density map and distance maps.
TerrainDetailTransformGroup::TerrainDetailTransformGroup(const char* name, TerrainDetailDesc& desc,
                                                         GeoMipMappingTerrain& terrain,
                                                         StreamQueue* queue)
    : TerrainDetailTransformGroup(name, ScriptClassId, desc, terrain, queue, true) {}

TerrainDetailTransformGroup::TerrainDetailTransformGroup(const char* name, u32 scriptClassId,
                                                         TerrainDetailDesc& desc,
                                                         GeoMipMappingTerrain& terrain,
                                                         StreamQueue* queue,
                                                         bool paintDistanceColors)
    : LocalGeometryTransformGroup(name, scriptClassId, desc.cellSize, desc.objectMask),
      Streamable(queue),
      terrain(terrain) {
    init(desc, paintDistanceColors);
}

TerrainDetailTransformGroup::~TerrainDetailTransformGroup() {
    delete indexBuffer;
    delete vertexDeclaration;
    // The layer unregisters here because the member's reference is given up after this body, so
    // the map is still alive for the call.
    if (densityMap != nullptr) densityMap->removeDetailLayer(this);
}

// The order matters: cell size comes before the cell count, the clamped channel count before the
// texel slots, and the slots before the tables, scalers and shader variations derived from them.
// The distance colors come last, as painting reads the channels and maps set up before.
void TerrainDetailTransformGroup::init(TerrainDetailDesc& desc, bool paintDistanceColors) {
    addClassBits(EntityClassTerrainDetailTransformGroup);
    compareTest = DensityChannelTest();
    maskTest = DensityChannelTest();
    // Until setMaskParams is called, masks are tested with a minimum value of 1.
    maskTest.minValue = 1;
    const f32 unitsPerPixel = terrain.getUnitsPerPixel();
    // The requested size is rounded to whole power-of-two pixels and written back: 50 units at 2
    // units per pixel are 25 pixels, raised to 32, so cellSize becomes 64.
    cellPixels = powerOfTwoPixels(cellSize, unitsPerPixel, maxCellPixels(terrain));
    cellSize = static_cast<f32>(cellPixels) * unitsPerPixel;
    // A terrain of 1025 height samples has 1024 intervals, which 32-pixel cells divide into 32 per
    // side.
    cellsPerSide = terrain.getSize() > 0 ? (terrain.getSize() - 1) / cellPixels : 0;
    viewDistance = desc.viewDistance;
    // The coefficient is the scripts' to set: the reach stays within the terrain whatever
    // it is (a negative or undefined one sees nothing).
    const f32 reach = viewDistance * TerrainSettings::current().foliageViewDistanceCoeff;
    // A NaN reach fails the comparison and so ends up as 0 too.
    effectiveViewDistance = reach > 0.0f ? std::min(reach, maxViewDistance(terrain)) : 0.0f;
    terrainOffset = desc.terrainOffset;
    material = std::move(desc.material);
    densityMap = std::move(desc.densityMap);
    if (densityMap != nullptr) densityMap->addDetailLayer(this);
    // Without a density map there are 0 channels, so the clamp below leaves the layer none and
    // channelsInside rejects its edits.
    const u32 mapChannels = densityMap != nullptr ? densityMap->getNumChannels() : 0;
    channelOffset = desc.channelOffset;
    // The layer's channels stay within the map's pixels.
    numDensityMapChannels = channelOffset < mapChannels
                                ? std::min(desc.numDensityMapChannels, mapChannels - channelOffset)
                                : 0;
    for (u32 t = 0; t < 2; ++t) {
        shaderNames[t] = desc.shaderNames[t];
        useInterpolated[t] = desc.useInterpolated[t];
    }
    typeIndex = desc.typeIndex;
    compareMode = typeIndex == -1 ? DensityCompareNone : DensityCompareEqual;
    // Edits write the layer's own type until setNewTypeIndexMode chooses otherwise.
    newTypeIndex = typeIndex;
    remapFirstChannel = desc.remappingFirstChannel;
    remapNumChannels = desc.remappingNumChannels;
    std::copy(std::begin(desc.remappings), std::end(desc.remappings), remapTable);
    setTexelSlots(desc);
    for (u32 t = 0; t < 2; ++t) makeTexelTable(t);
    const u32 mapSize = densityMap != nullptr ? densityMap->getSize() : 0;
    // The whole number sizes the textures and texel blocks, while the fractional one converts
    // coordinates. A 1000-pixel map over 64 cells gives 15 and 15.625.
    densityPixelsPerCell = cellsPerSide > 0 ? mapSize / cellsPerSide : 0;
    densityPixelsPerCellF =
        cellsPerSide > 0 ? static_cast<f32>(mapSize) / static_cast<f32>(cellsPerSide) : 0.0f;
    // Interpolated textures scale the (p + 2)^2 texel blocks to p^2 (none for an empty cell).
    for (u32 t = 0; t < 2; ++t) {
        const u32 p = densityPixelsPerCell;
        texelScalers[t] = ImageScaler(p + 2, p + 2, texelBytes(textureChannels[t]), p, p);
    }
    // A cell's texel block reaches one pixel past its borders, so a change that close to a cell
    // has to mark it dirty as well.
    margin = 1;
    takeDistanceMaps(desc);
    if (material != nullptr && material->getCustomShader() != nullptr)
        createShaderVariations(*material->getCustomShader(),
                               textureChannels[0] + textureChannels[1]);
    // Paints the whole map once; later changes are painted rectangle by rectangle from
    // updateRendered.
    if (paintDistanceColors) updateDistanceColors(0, 0, static_cast<i32>(mapSize),
                                                  static_cast<i32>(mapSize));
}

// World length of the terrain's side: 1025 samples at 2 units per pixel give 2048. A negative or
// NaN length becomes 0.
f32 TerrainDetailTransformGroup::maxViewDistance(const GeoMipMappingTerrain& terrain) {
    const f32 side = static_cast<f32>(maxCellPixels(terrain)) * terrain.getUnitsPerPixel();
    return side > 0.0f ? side : 0.0f;
}

u32 TerrainDetailTransformGroup::maxCellPixels(const GeoMipMappingTerrain& terrain) {
    // Treating sizes below 2 as 2 keeps the subtraction from wrapping and the result at 1 or more.
    return std::max(terrain.getSize(), 2u) - 1;
}

// Decides which channels fill which texel slot. A remapping, when present, occupies slot 0 of the
// first texture, so that texture has room for three more slots instead of four.
void TerrainDetailTransformGroup::setTexelSlots(const TerrainDetailDesc& desc) {
    const u32 r = remapNumChannels != 0 ? 1 : 0;
    if (!desc.hasCombinedValues) {
        // By default each density channel becomes a one-bit slot of the first texture. A layer
        // with 5 channels shows channels 0 to 3, or 0 to 2 behind a remapping.
        combinedCount[0] = std::min(numDensityMapChannels, 4 - r);
        for (u32 i = 0; i < combinedCount[0]; ++i) combinedValues[0][i] = {i, 1};
        combinedCount[1] = 0;
    } else {
        for (u32 t = 0; t < 2; ++t) {
            const u32 limit = t == 0 && r != 0 ? 3 : 4;
            combinedCount[t] = std::min(desc.combinedCount[t], limit);
            for (u32 i = 0; i < combinedCount[t]; ++i) {
                const TerrainDetailChannels& entry = desc.combinedValues[t][i];
                // The sum is taken in 64 bits so that a large first channel cannot wrap around and
                // pass the test.
                if (static_cast<u64>(entry.first) + entry.numChannels <= numDensityMapChannels) {
                    combinedValues[t][i] = entry;
                    continue;
                }
                // The slot stays as an empty range rather than being removed, so the slots after
                // it keep the positions the shader expects.
                combinedValues[t][i] = {};
                Log::getInstance()
                    .writeText("Warning: combined values channels are out of range in '")
                    .writeText(getName())
                    .writeText("'.\n");
            }
        }
    }
    // A texture without a shader name gets no slots, which makes the rest of the class skip
    // creating, filling and uploading it. combinedCount may still be above 0 then, so loops over
    // it also have to check textureChannels.
    textureChannels[0] = shaderNames[0].empty() ? 0 : r + combinedCount[0];
    textureChannels[1] = shaderNames[1].empty() ? 0 : combinedCount[1];
}

// Takes the maps out of the descriptor and drops those past the limit. It needs
// numDensityMapChannels already clamped, because the selecting channels are limited to what is
// left of it.
void TerrainDetailTransformGroup::takeDistanceMaps(TerrainDetailDesc& desc) {
    distanceMaps = std::move(desc.distanceMaps);
    if (distanceMaps.size() > TerrainDetailDesc::MaxDistanceMaps)
        distanceMaps.resize(TerrainDetailDesc::MaxDistanceMaps);
    const f32 worldSize = terrain.getSize() > 0 ? static_cast<f32>(terrain.getSize() - 1) *
                                                      terrain.getUnitsPerPixel()
                                                : 0.0f;
    distanceRepeats.clear();
    // Repetitions over the whole terrain: a side of 2048 units with a unitSize of 8 gives 256. The
    // entries run parallel to distanceMaps and use the same index.
    for (const TerrainDetailDistanceMap& map : distanceMaps)
        distanceRepeats.push_back(worldSize / map.unitSize);
    distanceMapFirstChannel = desc.distanceMapFirstChannel;
    const u32 available = distanceMapFirstChannel < numDensityMapChannels
                              ? numDensityMapChannels - distanceMapFirstChannel
                              : 0;
    // distanceMapIndex fetches these channels with a single readRange call, so their number may
    // not exceed what one read can return.
    distanceMapNumChannels = std::min({desc.distanceMapNumChannels, available,
                                       BitVector::MaxRangeBits});
    repeatLastDistanceMap = desc.repeatLastDistanceMap;
    std::copy(std::begin(desc.minDistanceColorDifference),
              std::end(desc.minDistanceColorDifference), minDistanceColorDifference);
    // An owner id is taken just for layers that have something to paint; the paint functions pass
    // it with every texel.
    if (!distanceMaps.empty()) lodLayerId = terrain.takeLodOwnerId();
}

// Builds the preprocessor text for one set of used slots. Bit i of v stands for channel i + 1, so
// v = 5 defines channels 1 and 3; the texture size is defined in every case.
std::string TerrainDetailTransformGroup::makeVariationDefines(u32 v, u32 pixelsPerCell) {
    std::string defines;
    char line[64];
    for (u32 i = 0; i < 8; ++i) {
        if ((v >> i & 1) == 0) continue;
        std::snprintf(line, sizeof line, "#define TERRAIN_DETAIL_CHANNEL_%d\n", static_cast<int>(i + 1));
        defines += line;
    }
    std::snprintf(line, sizeof line, "#define TERRAIN_DETAIL_TEXTURE_SIZE %d\n",
                  static_cast<int>(pixelsPerCell));
    return defines + line;
}

// Creates one variation for each non-empty set of slots, stored at index v - 1. Three slots give 7
// variations and eight give 255. Set 0 needs none, because buildCell hides a cell without density.
void TerrainDetailTransformGroup::createShaderVariations(CustomShader& shader, u32 slotCount) {
    const u32 n = std::min(slotCount, 8u);
    maxVariation = (1u << n) - 1;
    for (u32 v = 1; v <= maxVariation; ++v)
        variations[v - 1] = shader.getVariation(makeVariationDefines(v, densityPixelsPerCell).c_str());
}

bool TerrainDetailTransformGroup::streamIn(IRenderDevice* renderDevice, IAudioDevice*,
                                           LuaScriptSystem*) {
    // A second call creates nothing and returns true. Without a device it returns false and
    // changes nothing, so streaming can be tried again.
    if (streamed || renderDevice == nullptr) return streamed;
    VertexDeclarationDesc declaration;
    // Position, normal and texture coordinate take 12, 4 and 4 bytes, the layout that fillVertices
    // writes. A change here has to be made there and in the stride of
    // TerrainDetailGeometry::drawSubset too.
    declaration.elements[VertexSlotPosition].type = VertexElementFloat3;
    declaration.elements[VertexSlotNormal].type = VertexElementUByte4;
    declaration.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
    vertexDeclaration = renderDevice->createVertexDeclaration(declaration);
    // A cell of n pixels has n + 1 vertices per side, as its border vertices are repeated in the
    // neighbouring cells.
    const u32 side = cellPixels + 1;
    const std::vector<u32> strip = buildTerrainPatchStrip(side, 0, 0);
    // Cells of more than 65536 vertices need 32-bit indices.
    const bool narrow = static_cast<u64>(side) * side <= 0x10000;
    // Has to live until createIndexBuffer returns, as the description points into it. For wide
    // indices the copy is made but not used.
    const std::vector<u16> narrowStrip(strip.begin(), strip.end());
    IndexBufferDesc indices;
    indices.indexFormat = narrow ? IndexFormat16 : IndexFormat32;
    indices.data = narrow ? static_cast<const void*>(narrowStrip.data()) : strip.data();
    indices.size = static_cast<u32>(strip.size()) * getIndexSize(indices.indexFormat);
    indices.usage = UsageStatic | UsageWriteOnly;
    indexBuffer = renderDevice->createIndexBuffer(indices);
    // If the index buffer could not be created the count is 0, and buildCell then hands its cells
    // a count that draws nothing.
    indexCount = indexBuffer != nullptr ? static_cast<u32>(strip.size()) : 0;
    // Comes after the index buffer and declaration, because createCellShape copies both pointers
    // into the geometry and they are not updated later.
    if (cellsPerSide > 0) addDetailLevel(effectiveViewDistance, 0.0f, renderDevice);
    streamed = true;
    return true;
}

// Creates an empty density texture for one cell, or returns null if the device refuses. The caller
// receives one reference and has to release it through the resource manager.
Texture* TerrainDetailTransformGroup::createDensityTexture(IRenderDevice& device,
                                                           u32 texture) const {
    TextureObjectDesc desc;
    // A map with fewer pixels than cells gives 0 pixels per cell; the texture still gets one
    // texel, though buildCell will not fill it.
    desc.width = desc.height = std::max(densityPixelsPerCell, 1u);
    desc.format = texelFormat(textureChannels[texture]);
    desc.mipmapCount = 0;
    desc.usage = UsageDynamic;
    const TextureFilter filter = useInterpolated[texture] ? TextureFilterLinear : TextureFilterPoint;
    desc.minFilter = desc.magFilter = filter;
    desc.mipFilter = TextureFilterNone;
    // Clamping keeps filtering at a cell's border from mixing in texels of the opposite side.
    desc.wrapU = desc.wrapV = desc.wrapW = TextureWrapClampToEdge;
    ITextureObject* const deviceTexture = device.createTexture(desc);
    if (deviceTexture == nullptr) return nullptr;
    const TextureDesc wrapped(false);
    Texture* const result =
        new Texture(std::string(getName()) + "_DensityMap", &wrapped, deviceTexture);
    result->addRef();
    ResourceManager::getInstance().addResource(result, nullptr, false);
    return result;
}

// Creates the buffers, textures and material copy of one cell without filling them. The shape
// starts hidden with a placeholder bounding sphere, and buildCell supplies the real contents and
// shows it.
LocalGeometryShape* TerrainDetailTransformGroup::createCellShape(const char* name, u32,
                                                                 IRenderDevice* device) {
    Texture* textures[2] = {};
    for (u32 t = 0; t < 2; ++t)
        if (textureChannels[t] > 0 && device != nullptr)
            textures[t] = createDensityTexture(*device, t);
    VertexBufferDesc vertices;
    // A 32-pixel cell has 33 * 33 vertices, 21780 bytes at 20 bytes each.
    vertices.size = (cellPixels + 1) * (cellPixels + 1) * VertexSize;
    vertices.usage = UsageDynamic | UsageWriteOnly;
    IVertexBuffer* const buffer = device != nullptr ? device->createVertexBuffer(vertices) : nullptr;
    auto* const geometry = new TerrainDetailGeometry(name, buffer, indexBuffer, vertexDeclaration,
                                                     textures[0], textures[1]);
    geometry->setBounds(new BoundingSphere({0.0f, 0.0f, 0.0f}, 1.0f));
    auto* const shape = new LocalGeometryShape(name, geometry);
    // Non-renderable until buildCell has written the vertices and textures.
    shape->setShapeFlags(shape->getShapeFlags() | ShapeFlagReceiveShadows | ShapeFlagNonRenderable);
    if (material != nullptr) {
        // Each cell needs its own copy, since its density textures and its shader variation are
        // set on the material.
        BkMaterial* const copy = material->clone();
        for (u32 t = 0; t < 2; ++t)
            if (textures[t] != nullptr) copy->setCustomTexture(shaderNames[t].c_str(), textures[t]);
        shape->addMaterial(copy);
        // Gives back the reference that came with the clone, now that the material has been added
        // to the shape.
        MaterialManager::getInstance().releaseMaterial(copy);
    }
    // The geometry took its own references in its constructor, so the ones from
    // createDensityTexture can go.
    for (Texture* texture : textures)
        if (texture != nullptr) ResourceManager::getInstance().releaseResource(texture);
    return shape;
}

// Turns cell coordinates counted from the terrain's centre into ones counted from its corner: with
// 32 cells per side, -16 becomes 0 and 15 becomes 31. Outside the terrain it returns false and
// leaves the outputs untouched.
bool TerrainDetailTransformGroup::cellMapPosition(const LocalGeometryShape& cell, u32& mapX,
                                                  u32& mapZ) const {
    const i64 half = cellsPerSide / 2;
    const i64 x = static_cast<i64>(cell.cellX) + half;
    const i64 z = static_cast<i64>(cell.cellZ) + half;
    if (x < 0 || z < 0 || x >= cellsPerSide || z >= cellsPerSide) return false;
    mapX = static_cast<u32>(x);
    mapZ = static_cast<u32>(z);
    return true;
}

// Hides the cell but keeps its buffers and textures, so a later buildCell can fill them again.
void TerrainDetailTransformGroup::setEmpty(LocalGeometryShape& cell,
                                           TerrainDetailGeometry& geometry) const {
    geometry.setIndexCount(0);
    cell.setShapeFlags(cell.getShapeFlags() | ShapeFlagNonRenderable);
}

// Packs the channels of one pixel into a texel. bit is the position of the layer's first channel
// in data. The bytes are returned in memory order, ready to be copied out, and those without a
// slot are 0.
u32 TerrainDetailTransformGroup::texelOf(u32 texture, const u8* data, u32 bit) const {
    const u32 slots = textureChannels[texture];
    const u32 remap = texture == 0 && remapNumChannels != 0 ? 1 : 0;
    u8 bytes[4] = {0, 0, 0, 0};
    // A remapping that does not fit a single read or the layer's channels is skipped, leaving slot
    // 0 at 0.
    if (remap != 0 && remapNumChannels <= BitVector::MaxRangeBits &&
        static_cast<u64>(remapFirstChannel) + remapNumChannels <= numDensityMapChannels) {
        // The table is entered from 1: value 1 takes remapTable[0] and value 32 the last entry,
        // while value 0 stays 0.
        const u32 v = BitVector::readRange(data, bit + remapFirstChannel, remapNumChannels);
        // Values beyond the table give 0.
        if (v != 0 && v <= TerrainDetailDesc::MaxRemappings)
            bytes[slotByte(slots, 0)] = unitByte(remapTable[v - 1]);
    }
    for (u32 e = 0; e < combinedCount[texture] && remap + e < slots; ++e) {
        const TerrainDetailChannels& entry = combinedValues[texture][e];
        const u32 v = BitVector::readRange(data, bit + entry.first, entry.numChannels);
        // Scales the range's largest value to 255: for 4 channels top is 15, so 7 becomes 119. The
        // lower limit of 1 avoids a division by zero for an empty range.
        const u32 top = std::max((1u << entry.numChannels) - 1, 1u);
        bytes[slotByte(slots, remap + e)] = static_cast<u8>(v * 255 / top);
    }
    u32 texel;
    std::memcpy(&texel, bytes, sizeof texel);
    return texel;
}

// texelOf for every value of the channels the texture's slots read (relative to the
// layer's first channel), unless they span more than MaxBits.
void TerrainDetailTransformGroup::makeTexelTable(u32 texture) {
    TexelTable& table = texelTables[texture];
    table = TexelTable();
    if (textureChannels[texture] == 0) return;
    const u32 remap = texture == 0 && remapNumChannels != 0 ? 1 : 0;
    // Starts as an inverted range, so that it is still inverted if no channels are covered.
    u32 first = numDensityMapChannels, end = 0;
    // Widens the range to include n channels from f. Ranges {0, 4} and {6, 2} give 0 to 8, a table
    // of 256 texels that also has keys for the two unused channels between them.
    auto cover = [&](u32 f, u32 n) {
        if (n == 0 || static_cast<u64>(f) + n > numDensityMapChannels) return;
        first = std::min(first, f);
        end = std::max(end, f + n);
    };
    if (remap != 0) cover(remapFirstChannel, remapNumChannels);
    for (u32 e = 0; e < combinedCount[texture] && remap + e < textureChannels[texture]; ++e)
        cover(combinedValues[texture][e].first, combinedValues[texture][e].numChannels);
    // Without any channels the table has 0 bits and one constant texel.
    if (first >= end) first = end = 0;
    // Leaves the table empty, which tells fillTexelBlock to decode pixel by pixel.
    if (end - first > TexelTable::MaxBits) return;
    table.first = first;
    table.bits = end - first;
    table.texels.resize(size_t{1} << table.bits);
    for (u32 key = 0; key < table.texels.size(); ++key) {
        // The key's bits placed where the channels lie after bit 0.
        u8 pixel[16] = {};
        const u64 placed = static_cast<u64>(key) << first;
        std::memcpy(pixel, &placed, sizeof placed);
        table.texels[key] = texelOf(texture, pixel, 0);
    }
}

// Fills texelBlock with the cell's pixels and a border one pixel wide. The result has bit s set if
// slot s is non-zero in at least one texel, border included. The density map and its bits must
// exist; buildCell checks that.
u32 TerrainDetailTransformGroup::fillTexelBlock(u32 texture, u32 mapX, u32 mapZ) {
    const u32 p = densityPixelsPerCell;
    const u32 side = p + 2;
    const u32 slots = textureChannels[texture];
    const u32 b = texelBytes(slots);
    // Each texel is written as 4 bytes, the next one starting b bytes on.
    texelBlock.resize(static_cast<size_t>(side) * side * b + 3);
    const u32 size = densityMap->getSize();
    const u32 n = densityMap->getNumChannels();
    const u8* const data = densityMap->getBits()->getData();
    const i64 last = static_cast<i64>(size) - 1;
    // Map pixel of block position i. With p = 32, cell 1 starts at pixel 31, its left neighbour's
    // last one. At the edge of the map the clamp repeats the outermost pixel.
    auto clamped = [&](u32 cell, u32 i) {
        return static_cast<u32>(std::clamp<i64>(static_cast<i64>(p) * cell - 1 + i, 0, last));
    };
    blockColumns.resize(side);
    // Stored as bit offsets rather than pixel numbers, so the inner loop only has to add the row's
    // offset.
    for (u32 i = 0; i < side; ++i) blockColumns[i] = clamped(mapX, i) * n;
    // The block's rows lie a map row apart: ask for all of them before the first is read.
    for (u32 j = 0; j < side; ++j) {
        const u32 row = clamped(mapZ, j) * size * n + channelOffset;
        const u32 firstByte = (row + blockColumns.front()) / 8;
        const u32 lastByte = (row + blockColumns.back()) / 8 + 3;
        // One request per 64 bytes; the last byte is requested separately because the stride can
        // step over its cache line.
        for (u32 byte = firstByte; byte < lastByte; byte += 64) __builtin_prefetch(data + byte);
        __builtin_prefetch(data + lastByte);
    }
    // The OR of all texels: a byte of it is non-zero exactly when that slot is used somewhere in
    // the block.
    u32 any = 0;
    // Everything the loop reads is held in locals: the byte stores could alias members.
    auto fill = [&, columns = blockColumns.data(), block = texelBlock.data()](auto texelAt) {
        u8* out = block;
        for (u32 j = 0; j < side; ++j) {
            const u32 row = clamped(mapZ, j) * size * n + channelOffset;
            for (u32 i = 0; i < side; ++i, out += b) {
                const u32 texel = texelAt(row + columns[i]);
                std::memcpy(out, &texel, sizeof texel);
                any |= texel;
            }
        }
    };
    const TexelTable& table = texelTables[texture];
    // The table replaces decoding with one range read per pixel. An empty table means that the
    // channels span too many bits for it.
    if (table.texels.empty())
        fill([&](u32 bit) { return texelOf(texture, data, bit); });
    else if (table.bits == 0)
        // Without channels nothing is read: they may lie past the map's last pixel.
        fill([texel = table.texels.front()](u32) { return texel; });
    else
        fill([data, texels = table.texels.data(), first = table.first,
              bits = table.bits](u32 bit) {
            return texels[BitVector::readRange(data, bit + first, bits)];
        });
    u8 anyBytes[4];
    std::memcpy(anyBytes, &any, sizeof any);
    u32 mask = 0;
    // Goes back from byte order to slot order; in a four-byte texel slot 0 is looked up in byte 2.
    for (u32 slot = 0; slot < slots; ++slot)
        if (anyBytes[slotByte(slots, slot)] != 0) mask |= 1u << slot;
    return mask;
}

// Reduces the (p + 2)^2 block to the p^2 texels of the texture, either by scaling or by leaving
// out pixels. The block must have been filled for the same texture, as its texel size depends on
// t.
void TerrainDetailTransformGroup::uploadDensityTexture(Texture& texture, u32 t,
                                                       const std::vector<u8>& block) {
    ITextureObject* const deviceTexture = texture.getDeviceTexture();
    if (deviceTexture == nullptr) return;
    const u32 p = densityPixelsPerCell;
    const u32 b = texelBytes(textureChannels[t]);
    LockedBox box;
    u8* const out = static_cast<u8*>(
        deviceTexture->lock(0, 0, 0, 0, p, p, 0, 1, LockDiscard, &box));
    if (out == nullptr) return;
    // A row pitch of 0 is taken to mean tightly packed rows.
    const u32 pitch = box.rowPitch != 0 ? box.rowPitch : p * b;
    const u32 side = p + 2;
    if (useInterpolated[t]) {
        // The block is refilled in place for every cell.
        texelScalers[t].forgetSource();
        texelScalers[t].scaleRows(block.data(), out, pitch, 0, p);
    } else {
        // Small cells show their own pixels; larger ones keep the border and drop the
        // cell's second and second-to-last pixel.
        auto source = [p](u32 k) { return p <= 4 ? k + 1 : k <= 1 ? k : k >= p - 2 ? k + 2 : k + 1; };
        // With p = 8, texels 0 to 7 come from block positions 0, 1, 3, 4, 5, 6, 8 and 9 along each
        // axis.
        for (u32 j = 0; j < p; ++j)
            for (u32 i = 0; i < p; ++i)
                std::memcpy(out + static_cast<size_t>(j) * pitch + i * b,
                            &block[(static_cast<size_t>(source(j)) * side + source(i)) * b], b);
    }
    deviceTexture->unlock(&box);
}

// Writes the cell's vertices row by row and returns their mean height, terrainOffset included,
// which buildCell uses as the height of the bounding sphere's centre. out must have room for
// (cellPixels + 1)^2 vertices.
f32 TerrainDetailTransformGroup::fillVertices(u32 mapX, u32 mapZ, u8* out) {
    const u32 side = cellPixels + 1;
    const u32 x0 = cellPixels * mapX;
    const u32 z0 = cellPixels * mapZ;
    const f32 upp = terrain.getUnitsPerPixel();
    const f32 half = terrain.getHalfSize();
    const f32 p = static_cast<f32>(densityPixelsPerCell);
    // Draws the coordinates in by one texel on both sides: with p = 32 they run from 1/32 to
    // 31/32.
    const f32 inset = 1.0f - 2.0f / p;
    // Summed in 64 bits so that rounding errors do not build up over tens of thousands of
    // vertices.
    f64 heightSum = 0.0;
    // The texture coordinate of the d-th vertex along either axis.
    texCoords.resize(side);
    for (u32 d = 0; d < side; ++d) {
        const f32 t = static_cast<f32>(d) / static_cast<f32>(cellPixels) * inset + 1.0f / p;
        // The declaration reads the coordinates as normalized shorts, so 1.0 is stored as 32767.
        texCoords[d] = static_cast<i16>(truncToInt(t * 32767.0f));
    }
    const size_t count = static_cast<size_t>(side) * side;
    vertexNormals.resize(count);
    vertexHeights.resize(count);
    // Fetches normals and heights for the whole cell at once; the loop below walks both arrays in
    // step with the vertices, x running fastest.
    terrain.getNormalsAtPixels(static_cast<i32>(x0), static_cast<i32>(z0), side, side,
                               vertexNormals.data(), vertexHeights.data());
    // Locals, as the byte stores below could alias members.
    const Vector3* normalAt = vertexNormals.data();
    const f32* heightAt = vertexHeights.data();
    const i16* const uvAt = texCoords.data();
    const f32 offset = terrainOffset;
    for (u32 dz = 0; dz < side; ++dz)
        for (u32 dx = 0; dx < side; ++dx, out += VertexSize) {
            const u32 x = x0 + dx;
            const u32 z = z0 + dz;
            // Heightmap pixels become world units around the terrain's centre: with half = 512 and
            // 2 units per pixel, pixel 0 lies at -1024.
            const f32 position[3] = {(static_cast<f32>(x) - half) * upp,
                                     *heightAt++ + offset,
                                     (static_cast<f32>(z) - half) * upp};
            // Taken from the local copy, because the vertex buffer was created write-only and
            // should not be read back.
            heightSum += position[1];
            // Normalized on a copy, as detailNormalByte expects components within -1..1 and would
            // clamp longer ones.
            Vector3 n = *normalAt++;
            normalizeVector3(n);
            const u8 normal[4] = {detailNormalByte(n.x), detailNormalByte(n.y),
                                  detailNormalByte(n.z), 0};
            const i16 uv[2] = {uvAt[dx], uvAt[dz]};
            std::memcpy(out, position, 12);
            std::memcpy(out + 12, normal, 4);
            std::memcpy(out + 16, uv, 4);
        }
    return static_cast<f32>(heightSum / (static_cast<f64>(side) * side));
}

// Fills a cell for its present cell coordinates. Textures come first, because they show whether
// there is any density; the vertices are computed only if there is.
void TerrainDetailTransformGroup::buildCell(LocalGeometryShape& cell) {
    auto* const geometry = static_cast<TerrainDetailGeometry*>(cell.getGeometry());
    u32 mapX = 0, mapZ = 0;
    // Cells outside the terrain, and layers without usable density data, are hidden instead of
    // filled.
    if (!cellMapPosition(cell, mapX, mapZ) || densityMap == nullptr ||
        densityMap->getBits() == nullptr || densityPixelsPerCell == 0) {
        setEmpty(cell, *geometry);
        return;
    }
    u32 mask = 0;
    // firstSlot places the second texture's bits behind the first's: after 3 slots, its slot 0
    // becomes bit 3. This is the slot numbering that makeVariationDefines uses.
    for (u32 t = 0, firstSlot = 0; t < 2; firstSlot += textureChannels[t], ++t) {
        if (textureChannels[t] == 0) continue;
        // Both textures share texelBlock, so each has to be uploaded before the next one is
        // filled.
        mask |= fillTexelBlock(t, mapX, mapZ) << firstSlot;
        if (Texture* const texture = geometry->getDensityTexture(t))
            uploadDensityTexture(*texture, t, texelBlock);
    }
    if (mask == 0) {
        setEmpty(cell, *geometry);
        return;
    }
    // mask is at least 1 here. The upper test also skips the lookup when no variation was created
    // for this set of slots.
    if (!cell.getMaterials().empty() && mask <= maxVariation)
        for (u32 level = 0; level < BkMaterial::MaxLodLevels; ++level)
            cell.getMaterials()[0]->setCustomShaderVariation(level, variations[mask - 1]);
    IVertexBuffer* const buffer = geometry->getCellVertexBuffer();
    f32 meanHeight = 0.0f;
    if (buffer != nullptr) {
        void* const data = buffer->lock(0, buffer->getSize(), LockDiscard);
        if (data != nullptr) {
            meanHeight = fillVertices(mapX, mapZ, static_cast<u8*>(data));
            buffer->unlock();
        }
    }
    const Vector3 centre = {(static_cast<f32>(cell.cellX) + 0.5f) * cellSize, meanHeight,
                            (static_cast<f32>(cell.cellZ) + 0.5f) * cellSize};
    // The radius is the cell's full diagonal plus a fifth: 64 units give about 108.6. The half
    // diagonal would be enough on flat ground, and the rest leaves room for height differences.
    geometry->setBounds(new BoundingSphere(centre, cellSize * 1.4142135f * 1.2f));
    geometry->setIndexCount(indexCount);
    cell.setShapeFlags(cell.getShapeFlags() & ~ShapeFlagNonRenderable);
    // Only cells that were really filled are counted; the early returns for empty ones do not
    // reach this.
    ++cellsBuiltThisFrame;
}

void TerrainDetailTransformGroup::releaseCell(LocalGeometryShape& cell) {
    setEmpty(cell, *static_cast<TerrainDetailGeometry*>(cell.getGeometry()));
}

void TerrainDetailTransformGroup::onCellDeactivated(LocalGeometryShape&) {}

// Turns a changed rectangle of density pixels into the cells whose texel blocks read it. With 32
// pixels per cell and 32 cells per side, pixels 64 to 95 mark map cells 1 to 3: the cell itself
// and the neighbours that see it in their border.
void TerrainDetailTransformGroup::onDensityMapChanged(u32 x, u32 z, u32 width, u32 height) {
    if (densityPixelsPerCellF <= 0.0f) return;
    const i32 half = static_cast<i32>(cellsPerSide / 2);
    const f32 m = static_cast<f32>(margin);
    const f32 ppc = densityPixelsPerCellF;
    // Truncation keeps a change at pixel 0 in the first cell, although the margin takes it to -1.
    auto first = [&](u32 v) { return truncToInt((static_cast<f32>(v) - m) / ppc) - half; };
    // The end is exclusive, hence rounded up.
    auto end = [&](u32 v, u32 extent) {
        return truncToInt(std::ceil((static_cast<f32>(v) + static_cast<f32>(extent) + m) / ppc)) -
               half;
    };
    const i32 cellX0 = first(x), cellZ0 = first(z);
    const i32 cellX1 = end(x, width), cellZ1 = end(z, height);
    // Colors are not painted here but queued for the next updateRendered.
    if (!distanceMaps.empty()) pendingColorRects.insert({x, z, width, height});
    markCellsDirty(cellX0, cellZ0, cellX1 - cellX0, cellZ1 - cellZ0);
}

void TerrainDetailTransformGroup::markCellsDirty(i32 x, i32 z, i32 width, i32 height) {
    LocalGeometryTransformGroup::markCellsDirty(x, z, width, height, true);
}

void TerrainDetailTransformGroup::updateRendered(f32 dt, const CameraState& camera) {
    // Several edits between two updates are painted together here, before the base class does its
    // own update.
    for (const auto& [x, z, w, h] : pendingColorRects)
        updateDistanceColors(static_cast<i32>(x), static_cast<i32>(z), static_cast<i32>(w),
                             static_cast<i32>(h));
    pendingColorRects.clear();
    LocalGeometryTransformGroup::updateRendered(dt, camera);
}

void TerrainDetailTransformGroup::setNewTypeIndexMode(u32 mode) {
    // Mode 1 gives -1, which notifyEdit takes as no type written; mode 2 writes type 0, and other
    // modes write the layer's own type.
    newTypeIndex = mode == 1 ? -1 : mode == 2 ? 0 : typeIndex;
}

void TerrainDetailTransformGroup::setTypeIndexCompareMode(u32 mode) {
    // A layer without a type has nothing to compare with, so it stays at DensityCompareNone.
    if (typeIndex != -1) compareMode = mode;
}

// These limits stay in force for later parallelogram reads and edits until set again. The region
// sums do not use them.
void TerrainDetailTransformGroup::setCompareParams(i32 min, i32 max, u32 mask, u32 exclusion) {
    compareTest.minValue = min;
    compareTest.maxValue = max;
    compareTest.mask = mask;
    compareTest.exclusion = exclusion;
}

// Set on the layer being read or edited, not on the mask layer: maskChannelTest takes the limits
// from here and only type and channels from the mask.
void TerrainDetailTransformGroup::setMaskParams(i32 min, i32 max, u32 mask, u32 exclusion) {
    maskTest.minValue = min;
    maskTest.maxValue = max;
    maskTest.mask = mask;
    maskTest.exclusion = exclusion;
}

// Moves the origin from the terrain's centre to its corner, then converts to cells and to density
// pixels. With a half extent of 1024 units, 64-unit cells and 64 pixels per cell, 0 becomes 1024.
f32 TerrainDetailTransformGroup::worldToDensity(f32 w) const {
    return ((w + terrain.getUnitsPerPixel() * terrain.getHalfSize()) / cellSize) *
           densityPixelsPerCellF;
}

i32 TerrainDetailTransformGroup::densityPixel(f32 w) const {
    // Adding a half makes the truncation round to the nearest pixel: 10.7 becomes 11.
    return truncToInt(worldToDensity(w) + 0.5f);
}

// The edges are found as differences of converted end points. Converting an edge length directly
// would add the origin's shift to it.
DensityParallelogram TerrainDetailTransformGroup::toDensityArea(
    const DensityParallelogram& world) const {
    const f32 x0 = worldToDensity(world.x);
    const f32 z0 = worldToDensity(world.z);
    return {x0,
            z0,
            worldToDensity(world.x + world.widthX) - x0,
            worldToDensity(world.z + world.widthZ) - z0,
            worldToDensity(world.x + world.heightX) - x0,
            worldToDensity(world.z + world.heightZ) - z0};
}

namespace {

// Mode numbers beyond DensityCompareNone are treated as an equality test.
u32 effectiveCompareMode(u32 mode) {
    return mode <= DensityCompareNone ? mode : DensityCompareEqual;
}

} // namespace

// Combines the limits from setCompareParams with the layer's type and channels. offset counts from
// the layer's first channel, the test's firstChannel from the map's. A type of -1 turns into a
// huge unsigned value, but such layers use DensityCompareNone.
DensityChannelTest TerrainDetailTransformGroup::channelTest(u32 offset, u32 count) const {
    DensityChannelTest test = compareTest;
    test.compareMode = effectiveCompareMode(compareMode);
    test.compareValue = static_cast<u32>(typeIndex);
    test.firstChannel = channelOffset + offset;
    test.numChannels = count;
    return test;
}

DensityChannelTest TerrainDetailTransformGroup::maskChannelTest(
    const TerrainDetailTransformGroup& mask, u32 offset, u32 count) const {
    DensityChannelTest test = maskTest;
    test.compareMode = effectiveCompareMode(mask.compareMode);
    test.compareValue = static_cast<u32>(mask.typeIndex);
    test.firstChannel = mask.channelOffset + offset;
    test.numChannels = count;
    return test;
}

// The check made before a layer's channels are handed to the density map. It fails for an empty
// range or missing map data, and sums in 64 bits so that a large offset cannot wrap around.
bool TerrainDetailTransformGroup::channelsInside(u32 offset, u32 count) const {
    return densityMap != nullptr && densityMap->getBits() != nullptr && count > 0 &&
           static_cast<u64>(offset) + count <= numDensityMapChannels;
}

// Passes the changed rectangle on to the density map, unless it is empty. For first = 4 and count
// = 3 it names channels 4 to 6, or 0 to 6 if a type was written too, as the range then starts at
// the map's first channel.
void TerrainDetailTransformGroup::notifyEdit(const Counters& counters, u32 offset, u32 count) {
    if (counters.changedWidth == 0 || counters.changedHeight == 0) return;
    const u32 first = channelOffset + offset;
    // A written type index touches every layer of the map.
    const bool typeWritten = newTypeIndex != -1;
    densityMap->notifyChanged(counters.changedX, counters.changedZ, counters.changedWidth,
                              counters.changedHeight, typeWritten ? 0 : first,
                              typeWritten ? first + count : count);
}

// Does not look at channels, so it answers even for a layer that has none.
u32 TerrainDetailTransformGroup::getDensityParallelogramArea(
    const DensityParallelogram& world) const {
    if (densityMap == nullptr || densityMap->getBits() == nullptr) return 0;
    return densityMap->getParallelogramArea(toDensityArea(world));
}

u32 TerrainDetailTransformGroup::getDensityParallelogram(const DensityParallelogram& world,
                                                         u32 offset, u32 count,
                                                         Counters& counters) const {
    // Cleared before the checks, so a rejected call leaves zeros and not the caller's old values.
    counters = Counters();
    if (!channelsInside(offset, count)) return 0;
    return densityMap->getParallelogram(toDensityArea(world), channelTest(offset, count),
                                        returnShift, counters);
}

u32 TerrainDetailTransformGroup::getDensityMaskedParallelogram(
    const DensityParallelogram& world, u32 offset, u32 count,
    const TerrainDetailTransformGroup& mask, u32 maskOffset, u32 maskCount,
    Counters& counters) const {
    counters = Counters();
    if (!channelsInside(offset, count) || !mask.channelsInside(maskOffset, maskCount)) return 0;
    // The area is converted with this layer's scale alone, also when the mask layer lies on
    // another density map.
    return densityMap->getMaskedParallelogram(toDensityArea(world), channelTest(offset, count),
                                              returnShift, *mask.densityMap,
                                              maskChannelTest(mask, maskOffset, maskCount),
                                              counters);
}

// Common frame of the density edits: check the channels, convert the area, run edit and announce a
// change. reported decides from the sum whether the edit shows one; mayHideChange asks for a byte
// comparison when that may not be enough.
template <typename Edit, typename Reported>
u32 TerrainDetailTransformGroup::editDensity(const DensityParallelogram& world, u32 offset,
                                             u32 count, const MaskChannels* mask,
                                             bool mayHideChange, Counters& counters,
                                             const Edit& edit, const Reported& reported) {
    counters = Counters();
    if (!channelsInside(offset, count) ||
        (mask != nullptr && !mask->layer.channelsInside(mask->offset, mask->count)))
        return 0;
    const DensityParallelogram area = toDensityArea(world);
    const DensityChannelTest masked = mask != nullptr
                                          ? maskChannelTest(mask->layer, mask->offset, mask->count)
                                          : DensityChannelTest();
    // Pixels that read 0 for their type or through a negative shift change without the
    // sums showing it: their rows are compared instead.
    std::optional<RowBytes> before;
    // Has to be copied before the edit runs. It costs a copy of the touched rows, so it is made
    // only on request.
    if (mayHideChange) before.emplace(*densityMap, area);
    const u32 sum = edit(area, channelTest(offset, count), masked);
    // The comparison runs only if reported says no. Even then notifyEdit stays silent when the
    // counters hold no changed rectangle.
    if (reported(sum) || (before.has_value() && before->changedIn(*densityMap)))
        notifyEdit(counters, offset, count);
    return sum;
}

u32 TerrainDetailTransformGroup::setDensity(const DensityParallelogram& world, u32 offset,
                                            u32 count, const MaskChannels* mask, u32 value,
                                            Counters& counters) {
    // Clearing to 0 without writing a type is the case in which a zero sum can mean that nothing
    // changed. Other writes are announced whatever the sum, as long as a rectangle was changed.
    const bool quiet = value == 0 && newTypeIndex == -1;
    return editDensity(
        world, offset, count, mask, quiet, counters,
        [&](const DensityParallelogram& area, const DensityChannelTest& test,
            const DensityChannelTest& masked) {
            if (mask == nullptr)
                return densityMap->setParallelogram(area, test, returnShift, value, newTypeIndex,
                                                    counters);
            return densityMap->setMaskedParallelogram(area, test, returnShift,
                                                      *mask->layer.densityMap, masked, value,
                                                      newTypeIndex, counters);
        },
        [&](u32 sum) { return !quiet || sum != 0; });
}

// Like setDensity, but here the counters' changeSum shows a change. It can be 0 without a type
// being written, so the rows are compared in that case.
u32 TerrainDetailTransformGroup::addDensity(const DensityParallelogram& world, u32 offset,
                                            u32 count, const MaskChannels* mask, i32 delta,
                                            Counters& counters) {
    return editDensity(
        world, offset, count, mask, newTypeIndex == -1, counters,
        [&](const DensityParallelogram& area, const DensityChannelTest& test,
            const DensityChannelTest& masked) {
            if (mask == nullptr)
                return densityMap->addParallelogram(area, test, returnShift, delta, newTypeIndex,
                                                    counters);
            return densityMap->addMaskedParallelogram(area, test, returnShift,
                                                      *mask->layer.densityMap, masked, delta,
                                                      newTypeIndex, counters);
        },
        [&](u32) { return counters.changeSum != 0 || newTypeIndex != -1; });
}

u32 TerrainDetailTransformGroup::setDensityParallelogram(const DensityParallelogram& world,
                                                         u32 offset, u32 count, u32 value,
                                                         Counters& counters) {
    // A null mask selects the unmasked operation in setDensity.
    return setDensity(world, offset, count, nullptr, value, counters);
}

u32 TerrainDetailTransformGroup::setDensityMaskedParallelogram(
    const DensityParallelogram& world, u32 offset, u32 count,
    const TerrainDetailTransformGroup& mask, u32 maskOffset, u32 maskCount, u32 value,
    Counters& counters) {
    // Holds a reference to the mask layer and is passed by address, which is enough as setDensity
    // does not keep it after returning.
    const MaskChannels channels{mask, maskOffset, maskCount};
    return setDensity(world, offset, count, &channels, value, counters);
}

u32 TerrainDetailTransformGroup::addDensityParallelogram(const DensityParallelogram& world,
                                                         u32 offset, u32 count, i32 delta,
                                                         Counters& counters) {
    return addDensity(world, offset, count, nullptr, delta, counters);
}

u32 TerrainDetailTransformGroup::addDensityMaskedParallelogram(
    const DensityParallelogram& world, u32 offset, u32 count,
    const TerrainDetailTransformGroup& mask, u32 maskOffset, u32 maskCount, i32 delta,
    Counters& counters) {
    const MaskChannels channels{mask, maskOffset, maskCount};
    return addDensity(world, offset, count, &channels, delta, counters);
}

// Writes this layer's type wherever the mask passes its test and returns the number from
// counters.written. A layer without a type writes nothing.
u32 TerrainDetailTransformGroup::setTypeIndexMaskedParallelogram(
    const DensityParallelogram& world, const TerrainDetailTransformGroup& mask, u32 maskOffset,
    u32 maskCount, Counters& counters) {
    counters = Counters();
    if (typeIndex == -1 || !channelsInside(0, numDensityMapChannels) ||
        !mask.channelsInside(maskOffset, maskCount))
        return 0;
    densityMap->setTypeIndexMaskedParallelogram(toDensityArea(world), *mask.densityMap,
                                                maskChannelTest(mask, maskOffset, maskCount),
                                                typeIndex, counters);
    // Announces just the type channels at the start of the pixel, since no density channel range
    // is passed to this edit.
    if (counters.changedWidth != 0 && counters.changedHeight != 0)
        densityMap->notifyChanged(counters.changedX, counters.changedZ, counters.changedWidth,
                                  counters.changedHeight, 0,
                                  densityMap->getNumTypeIndexChannels());
    return counters.written;
}

// Takes its rectangle in density pixels, unlike getDensityRegionWorld, and rounds position and
// size separately. Type and compare mode apply, but the limits of setCompareParams do not.
u32 TerrainDetailTransformGroup::getDensityRegion(f32 x, f32 z, f32 width, f32 height, u32 offset,
                                                  u32 count) const {
    if (!channelsInside(offset, count)) return 0;
    return densityMap->getRegionSum(truncToInt(x + 0.5f), truncToInt(z + 0.5f),
                                    truncToInt(width + 0.5f), truncToInt(height + 0.5f),
                                    channelOffset + offset, count, returnShift,
                                    effectiveCompareMode(compareMode), static_cast<u32>(typeIndex));
}

u32 TerrainDetailTransformGroup::getDensityRegionWorld(f32 x, f32 z, f32 width, f32 height,
                                                       u32 offset, u32 count) const {
    if (!channelsInside(offset, count)) return 0;
    // Both ends are rounded to pixels; their difference can take 33 bits.
    const i32 x0 = densityPixel(x);
    const i32 z0 = densityPixel(z);
    // Rounding the ends and not the width lets adjoining regions share a border: from 10.4 to 15.7
    // the pixels 10 to 15 are summed, and the next region starts at 16.
    const i64 columns = static_cast<i64>(densityPixel(x + width)) - x0;
    const i64 rows = static_cast<i64>(densityPixel(z + height)) - z0;
    return densityMap->getRegionSum(x0, z0, columns, rows, channelOffset + offset, count,
                                    returnShift, effectiveCompareMode(compareMode),
                                    static_cast<u32>(typeIndex));
}

// Index of the distance map that colors the pixel starting at bit, or -1 for none. The density
// value counts maps from 1, and 0 means no foliage to paint.
i32 TerrainDetailTransformGroup::distanceMapIndex(u32 bit) const {
    // Without channels (a channel offset past the map's) there is nothing to read, and the
    // last pixel's read would reach past the map.
    if (distanceMapNumChannels == 0) return -1;
    // In a map shared by several types, a typed layer colors only the pixels that carry its own
    // type.
    if (typeIndex != -1 && densityMap->getTypeIndex(bit) != static_cast<u32>(typeIndex))
        return -1;
    const u32 count = static_cast<u32>(distanceMaps.size());
    u32 v = BitVector::readRange(densityMap->getBits()->getData(),
                                 bit + channelOffset + distanceMapFirstChannel,
                                 distanceMapNumChannels);
    // With 3 maps a value of 7 uses the last one; without the repeat flag it would paint nothing.
    if (repeatLastDistanceMap) v = std::min(v, count);
    if (v == 0 || v > count || distanceMaps[v - 1].pixels.empty()) return -1;
    return static_cast<i32>(v - 1);
}

// Looks up the color that a tiled distance map has at a LOD texel. The map must have pixels, which
// distanceMapIndex makes sure of before it returns an index.
void TerrainDetailTransformGroup::distanceColor(u32 map, u32 x, u32 z, u32 lodSize,
                                                u8 color[3]) const {
    const TerrainDetailDistanceMap& m = distanceMaps[map];
    const f32 repeat = distanceRepeats[map];
    const f32 l = static_cast<f32>(lodSize);
    auto texel = [&](u32 v, u32 extent) {
        // With 1024 LOD texels, 256 repetitions and a 256-pixel map, texel 101 lies at 25.25
        // repetitions, which is map pixel 64.
        const i32 t = truncToInt(fraction(static_cast<f32>(v) / l * repeat) * static_cast<f32>(extent));
        return static_cast<u32>(std::clamp<i32>(t, 0, static_cast<i32>(extent) - 1));
    };
    // Rows of three-byte RGB pixels without padding.
    const size_t i = (static_cast<size_t>(texel(z, m.height)) * m.width + texel(x, m.width)) * 3;
    std::memcpy(color, &m.pixels[i], 3);
}

// Repaints the LOD texture for a rectangle of density pixels. The rectangle is clamped to the map
// in 64 bits, so its position plus its size cannot overflow.
void TerrainDetailTransformGroup::updateDistanceColors(i32 x, i32 z, i32 width, i32 height) {
    if (distanceMaps.empty() || densityMap == nullptr || densityMap->getBits() == nullptr) return;
    const i64 size = densityMap->getSize();
    const i64 x0 = std::clamp<i64>(x, 0, size), z0 = std::clamp<i64>(z, 0, size);
    const i64 x1 = std::clamp<i64>(static_cast<i64>(x) + width, 0, size);
    const i64 z1 = std::clamp<i64>(static_cast<i64>(z) + height, 0, size);
    if (x0 >= x1 || z0 >= z1) return;
    const u32 lodSize = terrain.getLodTextureSize();
    if (lodSize == 0) return;
    if (lodSize > size) {
        Log::getInstance().writeText(
            "Warning: Distance colors with a bigger lod texture than the density map are not "
            "supported yet\n");
        return;
    }
    // With equal sizes each density pixel has its own texel; otherwise several of them are
    // averaged into one.
    if (lodSize == size)
        paintSameSize(static_cast<u32>(x0), static_cast<u32>(z0), static_cast<u32>(x1),
                      static_cast<u32>(z1));
    else
        paintSmallerLod(static_cast<u32>(x0), static_cast<u32>(z0), static_cast<u32>(x1),
                        static_cast<u32>(z1), lodSize);
}

void TerrainDetailTransformGroup::paintSameSize(u32 x0, u32 z0, u32 x1, u32 z1) {
    const u32 size = densityMap->getSize();
    const u32 n = densityMap->getNumChannels();
    for (u32 z = z0; z < z1; ++z)
        for (u32 x = x0; x < x1; ++x) {
            // Pixels are packed without gaps, so the pixel number times the channel count is the
            // position of its first bit.
            const i32 map = distanceMapIndex((z * size + x) * n);
            if (map < 0) {
                // Takes this layer's color back where its foliage is gone; simply skipping the
                // pixel would leave the old color.
                terrain.resetLodTexel(lodLayerId, x, z);
                continue;
            }
            u8 color[3];
            distanceColor(static_cast<u32>(map), x, z, size, color);
            terrain.blendLodTexel(lodLayerId, x, z, color, 1.0f, minDistanceColorDifference);
        }
}

void TerrainDetailTransformGroup::paintSmallerLod(u32 x0, u32 z0, u32 x1, u32 z1, u32 lodSize) {
    const u32 size = densityMap->getSize();
    const u32 n = densityMap->getNumChannels();
    // Density pixels per LOD texel along one side: 4096 over 1024 gives 4, so each pixel has a
    // share of 1/16.
    const u32 r = size / lodSize;
    const f32 share = 1.0f / static_cast<f32>(r * r);
    // The rectangle is widened to whole texels: with r = 4, pixels 5 to 8 touch texels 1 and 2.
    for (u32 tz = z0 / r; tz < (z1 + r - 1) / r; ++tz)
        for (u32 tx = x0 / r; tx < (x1 + r - 1) / r; ++tx) {
            f32 sum[3] = {0.0f, 0.0f, 0.0f};
            f32 weight = 0.0f;
            // Reads the texel's full block even if the rectangle covers just part of it, because
            // the average needs its unchanged pixels too.
            for (u32 z = tz * r; z < std::min(tz * r + r, size); ++z)
                for (u32 x = tx * r; x < std::min(tx * r + r, size); ++x) {
                    const i32 map = distanceMapIndex((z * size + x) * n);
                    if (map < 0) continue;
                    u8 color[3];
                    // The color is looked up at the LOD texel, so pixels of a block that use the
                    // same map add the same color.
                    distanceColor(static_cast<u32>(map), tx, tz, lodSize, color);
                    for (u32 c = 0; c < 3; ++c) sum[c] += color[c];
                    weight += share;
                }
            // Scaled by the share and not by the weight, so uncovered pixels count as black: 8 of
            // 16 pixels with a red of 200 give 100 and a weight of 0.5.
            const u8 color[3] = {static_cast<u8>(sum[0] * share), static_cast<u8>(sum[1] * share),
                                 static_cast<u8>(sum[2] * share)};
            terrain.blendLodTexel(lodLayerId, tx, tz, color, weight, minDistanceColorDifference);
        }
}
