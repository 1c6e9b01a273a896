/*
 * Holds a square heightmap and its texture layers, and builds from them a grid of patches and one
 * LOD colour texture for the whole terrain. Heights and scales come first, then layers and the
 * optional global layer map, then buildPatches, which normalises weights, computes the LOD colours
 * and creates the patches; streamIn then makes the device objects. Later edits go through
 * patchRange, which turns a changed pixel rectangle into the patches to rebuild. With a dynamic
 * LOD texture, texels can be blended and reset on the CPU under per-texel owner ids, and
 * updateLodTexture uploads the result.
 */
#include "base/terrain/GeoMipMappingTerrain.h"

#include "base/3d/IIndexBuffer.h"
#include "base/3d/IRenderDevice.h"
#include "base/3d/ITextureObject.h"
#include "base/3d/IVertexDeclaration.h"
#include "base/3d/TextureObjectDesc.h"
#include "base/3d/VertexDeclarationDesc.h"
#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/image/ImageFile.h"
#include "base/image/PixelFormat.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "base/terrain/GeoMipMappingTerrainPatch.h"
#include "base/terrain/TerrainDesc.h"
#include "base/terrain/TerrainLodColorPass.h"
#include "base/terrain/TerrainMaterial.h"
#include "base/terrain/TerrainSettings.h"
#include "base/terrain/TerrainWeights.h"
#include "base/util/BitVector.h"
#include "base/util/LargePages.h"
#include "base/util/VectorMath.h"
#include "base/util/WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

void logError(const std::string& text) {
    Log::getInstance().writeText(("Error: " + text + "\n").c_str());
}

void freeImage(ImageDesc* image) {
    deleteImageData(image);
}

using ImagePointer = std::unique_ptr<ImageDesc, void (*)(ImageDesc*)>;

// Returns null when the file does not decode, so callers test only the pointer.
ImagePointer readImage(const std::string& fileName) {
    ImagePointer image(new ImageDesc(loadImage(fileName.c_str(), 0, 0)), freeImage);
    if (!image->valid) image.reset();
    return image;
}

// The raw height of pixel i of a decoded heightmap.
u16 rawHeight(const RawImage& image, size_t i) {
    const u8* const data = image.data;
    // A single 8-bit channel is used as it is, giving heights of 0 to 255; a 16-bit one is read
    // low byte first.
    if (image.channels == 1)
        return image.bytesPerChannel == 2 ? static_cast<u16>(data[2 * i] | data[2 * i + 1] << 8)
                                          : data[i];
    // Two or more channels: the first two make the high and low byte (of 16-bit channels,
    // their high bytes).
    const size_t bytes = image.bytesPerChannel;
    // With 8-bit channels, a pixel starting 18, 52 gives 18 * 256 + 52 = 4660. With 16-bit
    // channels the extra bytes - 1 moves to the second byte of the first channel, and pixel[bytes]
    // is then the second byte of the next one.
    const u8* const pixel = data + i * image.channels * bytes + (bytes - 1);
    return static_cast<u16>(pixel[0] << 8 | pixel[bytes]);
}

// Accepts 2^k+1 from 3 up to the heightmap size. As size - 1 is a power of two as well, patchSize
// - 1 then divides it without remainder.
bool isPatchSizeValid(u32 patchSize, u32 size) {
    return patchSize >= 3 && patchSize <= size && isPowerOfTwo(patchSize - 1);
}

// The bytewise mean (a & b) + ((a ^ b) >> 1) of two colours.
void foldMean(u8* mean, const u8* pixel) {
    // Shared bits plus half of the differing bits average two bytes without overflow: 128 and 255
    // give 128 + (127 >> 1) = 191. Each fold halves the share of what came before, so in
    // computeMeanColor the pixels folded last weigh most.
    for (u32 k = 0; k < 3; ++k)
        mean[k] = static_cast<u8>((mean[k] & pixel[k]) + ((mean[k] ^ pixel[k]) >> 1));
}

// The colour of a detail texture: every pixel but the last folded into (128, 128, 128).
bool computeMeanColor(const ImageDesc& image, u8 color[3]) {
    const bool grey = image.layout == ImageLayoutGrey;
    const bool rgb = image.layout == ImageLayoutRgb || image.layout == ImageLayoutRgba;
    const bool bgr = image.layout == ImageLayoutBgr || image.layout == ImageLayoutBgra;
    if (image.bytesPerChannel != 1 || !(grey || rgb || bgr)) return false;
    color[0] = color[1] = color[2] = 128;
    const size_t count = static_cast<size_t>(image.width) * image.height;
    for (size_t i = 0; i + 1 < count; ++i) {
        const u8* const p = image.data + i * image.channels;
        const u8 pixel[3] = {grey ? p[0] : bgr ? p[2] : p[0], grey ? p[0] : p[1],
                             grey ? p[0] : bgr ? p[0] : p[2]};
        foldMean(color, pixel);
    }
    return true;
}

// Truncates toward zero, keeping values a scene file cannot mean (infinite, NaN, huge) in
// range.
i32 truncateToInt(f32 value) {
    if (!(value > -1.0e9f && value < 1.0e9f)) return 0;
    return static_cast<i32>(value);
}

// Truncates after clamping; the clamp matters in blendLodTexel, where a colour plus the remaining
// base can exceed 255.
u8 toByte(f32 value) {
    return static_cast<u8>(std::clamp(value, 0.0f, 255.0f));
}

} // namespace

GeoMipMappingTerrain::GeoMipMappingTerrain(StreamQueue* queue)
    : Streamable(queue), globalLayerMap(nullptr, freeImage) {}

GeoMipMappingTerrain::~GeoMipMappingTerrain() {
    // Patches go first, since they were constructed with a reference to this terrain.
    releasePatches();
    ResourceManager& resources = ResourceManager::getInstance();
    for (TerrainLayer& layer : layers) resources.releaseResource(layer.detailTexture);
    resources.releaseResource(lodTexture);
    for (IndexSlot& slot : indexSlots) delete slot.buffer;
    delete vertexDeclaration;
}

bool GeoMipMappingTerrain::loadHeightmap(const std::string& fileName) {
    // Clearing the old state before reading means a failed load leaves size at 0, which the normal
    // queries and buildPatches treat as having no heightmap.
    heights.clear();
    size = 0;
    innerLimit = 0.0f;
    heightmapFileName = fileName;
    RawImage image;
    if (!loadImageFile(fileName.c_str(), image, 0)) {
        logError("Failed to load heightmap '" + fileName + "'");
        return false;
    }
    const bool accepted = setHeightmapImage(fileName, image);
    std::free(image.data);
    return accepted;
}

// Accepts a square image of side 2^k or 2^k+1 and stores it with side 2^k+1, so that it divides
// into whole patches that share their border pixels. A side of 1024 is widened to 1025, 1025 is
// kept, and 1000 is refused.
bool GeoMipMappingTerrain::setHeightmapImage(const std::string& fileName, const RawImage& image) {
    const u32 w = image.width;
    if (w != image.height) {
        logError("Load heightmap '" + fileName + "': height and width must be equal");
        return false;
    }
    if (isPowerOfTwo(w) && w < 0x8000) {
        size = w + 1;
    } else if (w > 2 && isPowerOfTwo(w - 1)) {
        size = w;
    } else {
        logError("Load heightmap '" + fileName + "': width must either be n^2 or n^2+1");
        return false;
    }
    if (image.channels == 0 || image.data == nullptr) {
        size = 0;
        innerLimit = 0.0f;
        logError("Failed to load heightmap '" + fileName + "'");
        return false;
    }
    heights.assign(static_cast<size_t>(size) * size, 0);
    u16 low = 0xFFFF;
    u16 high = 0;
    for (u32 r = 0; r < w; ++r) {
        // Rows are spaced by size, not w, which leaves room for the extra column when the image is
        // widened.
        u16* const row = heights.data() + static_cast<size_t>(r) * size;
        for (u32 c = 0; c < w; ++c) {
            const u16 h = rawHeight(image, static_cast<size_t>(r) * w + c);
            row[c] = h;
            low = std::min(low, h);
            high = std::max(high, h);
        }
    }
    // Taken from the image alone; the widened row and column only repeat its values, so the range
    // holds for them too.
    minRawHeight = low;
    maxRawHeight = high;
    if (size == w + 1) { // widen: the last row and column repeat their neighbours
        for (u32 r = 0; r < w; ++r)
            heights[static_cast<size_t>(r) * size + w] = heights[static_cast<size_t>(r) * size + w - 1];
        std::memcpy(&heights[static_cast<size_t>(w) * size], &heights[static_cast<size_t>(w - 1) * size],
                    w * sizeof(u16));
        // Both neighbours are by now copies of the last image pixel, so the corner gets that
        // height as well. The sum is formed in 32 bits because two 16-bit heights can exceed a
        // u16.
        const u32 above = heights[static_cast<size_t>(w - 1) * size + w];
        const u32 left = heights[static_cast<size_t>(w) * size + w - 1];
        heights[static_cast<size_t>(w) * size + w] = static_cast<u16>((above + left) / 2);
    }
    // Counted in cells between pixels: a side of 1025 gives a half size of 512 and an inner limit
    // of 1024.
    halfSize = static_cast<f32>(size - 1) * 0.5f;
    innerLimit = static_cast<f32>(size - 1);
    return true;
}

void GeoMipMappingTerrain::setScales(f32 newHeightScale, f32 newUnitsPerPixel) {
    heightScale = newHeightScale;
    unitsPerPixel = newUnitsPerPixel;
}

// Coordinates outside the map take the height of the nearest edge pixel, which lets the normal
// filters read past the border. Needs a loaded heightmap: with size 0 the clamp's upper bound
// would lie below its lower one.
f32 GeoMipMappingTerrain::scaledHeight(i32 x, i32 z) const {
    const i32 last = static_cast<i32>(size) - 1;
    return static_cast<f32>(getRawHeight(static_cast<u32>(std::clamp(x, 0, last)),
                                         static_cast<u32>(std::clamp(z, 0, last)))) *
           heightScale;
}

Vector3 GeoMipMappingTerrain::getNormalAtPixel(i32 x, i32 z) const {
    if (size == 0) return {0.0f, 1.0f, 0.0f};
    const f32 s = 0.1f * unitsPerPixel;
    auto h = [this](i32 hx, i32 hz) { return scaledHeight(hx, hz); };
    const f32 nx = s * ((h(x - 1, z - 1) + 2.0f * h(x - 1, z) + h(x - 1, z + 1)) -
                        (h(x + 1, z - 1) + 2.0f * h(x + 1, z) + h(x + 1, z + 1)));
    const f32 nz = s * ((h(x - 1, z - 1) + 2.0f * h(x, z - 1) + h(x + 1, z - 1)) -
                        (h(x - 1, z + 1) + 2.0f * h(x, z + 1) + h(x + 1, z + 1)));
    return {nx, 1.0f, nz};
}

// Writes width * height normals row by row to out, and the scaled heights in the same order to
// heights unless it is null. Reading the heights into a window once spares fetching and clamping
// up to eight neighbours for each pixel; the window is per thread, so concurrent calls do not
// share it.
void GeoMipMappingTerrain::getNormalsAtPixels(i32 x0, i32 z0, u32 width, u32 height,
                                              Vector3* out, f32* heights) const {
    if (size == 0) {
        std::fill(out, out + static_cast<size_t>(width) * height, Vector3{0.0f, 1.0f, 0.0f});
        if (heights != nullptr) std::fill(heights, heights + static_cast<size_t>(width) * height, 0.0f);
        return;
    }
    // The heights of the rectangle and its one-pixel border.
    thread_local std::vector<f32> window;
    const u32 w = width + 2;
    window.resize(static_cast<size_t>(w) * (height + 2));
    for (u32 j = 0; j < height + 2; ++j)
        for (u32 i = 0; i < w; ++i)
            window[static_cast<size_t>(j) * w + i] =
                scaledHeight(x0 - 1 + static_cast<i32>(i), z0 - 1 + static_cast<i32>(j));
    const f32 s = 0.1f * unitsPerPixel;
    for (u32 z = 0; z < height; ++z) {
        // The + 1 skips the border column, so that index -1 and index width stay inside the
        // window.
        const f32* const above = window.data() + static_cast<size_t>(z) * w + 1;
        const f32* const row = above + w;
        const f32* const below = row + w;
        for (u32 x = 0; x < width; ++x) {
            const f32* const a = above + x;
            const f32* const r = row + x;
            const f32* const b = below + x;
            // The same sums as getNormalAtPixel, in the same order.
            const f32 nx = s * ((a[-1] + 2.0f * r[-1] + b[-1]) - (a[1] + 2.0f * r[1] + b[1]));
            const f32 nz = s * ((a[-1] + 2.0f * a[0] + a[1]) - (b[-1] + 2.0f * b[0] + b[1]));
            *out++ = {nx, 1.0f, nz};
        }
        if (heights != nullptr) heights = std::copy(row, row + width, heights);
    }
}

// Gives straight up for positions outside the map, for NaN and without a heightmap. Otherwise it
// rounds to the nearest pixel or blends the four surrounding normals; the blend is not normalised
// either.
Vector3 GeoMipMappingTerrain::getNormalAtPixelInterpolated(f32 px, f32 pz,
                                                           bool interpolate) const {
    const f32 limit = static_cast<f32>(size);
    if (size == 0 || !(px >= 0.0f && pz >= 0.0f && px <= limit && pz <= limit))
        return {0.0f, 1.0f, 0.0f};
    if (!interpolate)
        return getNormalAtPixel(static_cast<i32>(px + 0.5f), static_cast<i32>(pz + 0.5f));
    const i32 ix = static_cast<i32>(px);
    const i32 iz = static_cast<i32>(pz);
    const f32 fx = px - static_cast<f32>(ix);
    const f32 fz = pz - static_cast<f32>(iz);
    // On the last column or row the missing neighbours repeat the ones that exist, so the blend
    // there varies only along the edge.
    const bool right = ix + 1 < static_cast<i32>(size);
    const bool below = iz + 1 < static_cast<i32>(size);
    const Vector3 a = getNormalAtPixel(ix, iz);
    const Vector3 b = right ? getNormalAtPixel(ix + 1, iz) : a;
    const Vector3 c = below ? getNormalAtPixel(ix, iz + 1) : a;
    const Vector3 d = right && below ? getNormalAtPixel(ix + 1, iz + 1) : !below ? b : c;
    return {blendHeights(a.x, b.x, c.x, d.x, fx, fz), blendHeights(a.y, b.y, c.y, d.y, fx, fz),
            blendHeights(a.z, b.z, c.z, d.z, fx, fz)};
}

// Appends a layer only when its detail texture, weight map and distance colour are all usable;
// otherwise it logs or returns with the list unchanged. A refused layer takes no index, so later
// layers move up. The heightmap and scales must be set beforehand, because the repeats are derived
// from the terrain's width.
void GeoMipMappingTerrain::addLayer(const TerrainLayerDesc& desc) {
    if (layers.size() >= MaxLayers) {
        logError("Terrain layer '" + desc.name + "' refused: a terrain has at most 128 layers.");
        return;
    }
    TerrainLayer layer;
    {
        ResourceManager& resources = ResourceManager::getInstance();
        // The lock covers only the texture request and is released before the weight map is read.
        const std::lock_guard guard(resources.getLock());
        const TextureDesc textureDesc(true);
        layer.detailTexture = static_cast<Texture*>(resources.loadResource(
            getOwner(), desc.detailMapFile, Resource::TextureType, &textureDesc, true));
    }
    if (layer.detailTexture == nullptr) {
        logError("Terrain layer texture '" + desc.detailMapFile + "' not found.");
        return;
    }
    ImagePointer weights = readImage(desc.weightMapFile);
    const bool accepted = weights != nullptr ? acceptWeightMap(desc, *weights)
                                             : (logError("Terrain weightmap '" + desc.weightMapFile +
                                                         "' not found."),
                                                false);
    if (!accepted || !takeDistanceColor(desc, layer)) {
        // The layer is a local that will be dropped, so its texture reference has to be given back
        // here; for accepted layers the destructor does it.
        ResourceManager::getInstance().releaseResource(layer.detailTexture);
        return;
    }
    // The first accepted layer fixes the weight map size that acceptWeightMap demands of the later
    // ones.
    if (layers.empty()) {
        weightMapWidth = weights->width;
        weightMapHeight = weights->height;
    }
    layer.name = desc.name;
    layer.weightMapFile = desc.weightMapFile;
    layer.weights.assign(weights->data,
                         weights->data + static_cast<size_t>(weights->width) * weights->height);
    layer.plane = desc.plane;
    // World width: 1025 pixels at 2 units each span 2048 units, so a unitSize of 4 repeats the
    // detail texture 512 times. The distance repeat is cut to a whole number.
    const f32 width = static_cast<f32>(size - 1) * unitsPerPixel;
    layer.repeat = width / desc.unitSize;
    layer.distanceRepeat = truncateToInt(width / desc.distanceMapUnitSize);
    layer.distanceMapFile = desc.distanceMapFile;
    layers.push_back(std::move(layer));
}

bool GeoMipMappingTerrain::acceptWeightMap(const TerrainLayerDesc& desc, const ImageDesc& image) {
    const std::string prefix = "Terrain weightmap '" + desc.weightMapFile + "' ";
    if (image.channels != 1 || image.bytesPerChannel != 1 || image.numMipMaps != 0 ||
        image.layout != ImageLayoutGrey) {
        logError(prefix + "incorrect format. Must be 8bit single channel.");
        return false;
    }
    if (image.width != image.height) { // the patches' weights textures are square
        logError(prefix + "must be square.");
        return false;
    }
    if (!layers.empty() && (image.width != weightMapWidth || image.height != weightMapHeight)) {
        logError(prefix + "size incorrect. Same size as is needed.");
        return false;
    }
    return true;
}

// Picks the colour seen from afar: pixels supplied with the description come first, and otherwise,
// if no distance map is named, a single pixel averaged from the detail texture.
bool GeoMipMappingTerrain::takeDistanceColor(const TerrainLayerDesc& desc,
                                             TerrainLayer& layer) const {
    if (!desc.distanceColor.empty()) {
        layer.distanceColor = desc.distanceColor;
        layer.distanceColorWidth = desc.distanceWidth;
        layer.distanceColorHeight = desc.distanceHeight;
        layer.distanceColorGiven = true;
        // Three bytes per pixel are needed, so a 64 by 64 map must supply at least 12288. On false
        // the caller discards the layer, including the fields already filled in.
        return desc.distanceColor.size() >= static_cast<size_t>(desc.distanceWidth) *
                                                desc.distanceHeight * 3 &&
               desc.distanceWidth > 0 && desc.distanceHeight > 0;
    }
    if (!desc.distanceMapFile.empty()) return false; // the named map could not be read
    const ImagePointer image = readImage(desc.detailMapFile);
    u8 color[3];
    if (image == nullptr || !computeMeanColor(*image, color)) {
        logError("Failed to load layer texture '" + desc.detailMapFile +
                 "' to calculate distance color.");
        return false;
    }
    // A 1 by 1 map lets the averaged colour be handled like a supplied one; distanceColorGiven is
    // not set here, which keeps the two apart.
    layer.distanceColor.assign(color, color + 3);
    layer.distanceColorWidth = layer.distanceColorHeight = 1;
    return true;
}

void GeoMipMappingTerrain::addInfoLayer(const std::string&, const std::string&, u32) {}

// Must run before buildPatches to have an effect, since computeLodColors uses the map and then
// frees it. After a failure the pointer is null.
bool GeoMipMappingTerrain::loadGlobalLayerMap(const std::string& fileName) {
    globalLayerMapFileName = fileName;
    globalLayerMap = readImage(fileName);
    if (globalLayerMap == nullptr) return false;
    if (globalLayerMap->channels == 3 && globalLayerMap->bytesPerChannel == 1) return true;
    logError("Global layer map '" + fileName + "' does not have 3 channels");
    globalLayerMap.reset();
    return false;
}

// Checks that patches, LOD texture and weight maps fit together before buildPatches changes the
// grid. A heightmap of 1025 with patches of 33 gives 1024 / 32 = 32 patches per side, so the LOD
// texture and the weight maps need at least 32 pixels per side, one for each patch.
bool GeoMipMappingTerrain::checkPatchGrid(u32 newPatchSize, u32 newLodTextureSize) const {
    if (!isPatchSizeValid(newPatchSize, size)) {
        logError("Terrain patch size " + std::to_string(newPatchSize) +
                 " must be 2^k+1, from 3 up to the heightmap size " + std::to_string(size));
        return false;
    }
    const u32 patchCount = (size - 1) / (newPatchSize - 1);
    if (!isPowerOfTwo(newLodTextureSize) || newLodTextureSize < patchCount ||
        newLodTextureSize > MaxLodTextureSize) {
        logError("Terrain LOD texture size " + std::to_string(newLodTextureSize) +
                 " must be a power of two from the patch count " + std::to_string(patchCount) +
                 " up to " + std::to_string(MaxLodTextureSize));
        return false;
    }
    if (!layers.empty() && weightMapWidth < patchCount) {
        logError("Terrain weightmap size " + std::to_string(weightMapWidth) +
                 " is below the patch count " + std::to_string(patchCount));
        return false;
    }
    return true;
}

bool GeoMipMappingTerrain::buildPatches(u32 newPatchSize, u32 newLodTextureSize,
                                        bool newDynamicLodTexture, f32 newGlobalLayerWeight,
                                        f32 newMaxLODDistance, StreamQueue* queue) {
    perVertexLighting = TerrainSettings::current().terrainPerPixelLightingDisabled;
    // A refusal here leaves the patches, weights and LOD colours as they were.
    if (size == 0 || !checkPatchGrid(newPatchSize, newLodTextureSize)) return false;
    // Has to precede computeLodColors, which mixes the layers by these weights.
    normalizeWeights();
    globalLayerWeight = newGlobalLayerWeight;
    lodTextureSize = newLodTextureSize;
    dynamicLodTexture = newDynamicLodTexture;
    patchSize = newPatchSize;
    patchesPerSide = (size - 1) / (patchSize - 1);
    // One user for each patch plus one for the LOD colour pass: 32 patches per side give 1025. It
    // must be set before computeLodColors, whose closing releaseWeightUse would do nothing on a
    // count of 0.
    pendingWeightUsers = patchesPerSide * patchesPerSide + 1;
    halfSize = static_cast<f32>(size - 1) * 0.5f;
    computeLodColors();
    releasePatches();
    numLodLevels = 0;
    // Counts how often the cell count can be halved before reaching 2: a patch size of 33 passes
    // 32, 16, 8 and 4, giving 4 levels unless MaxLodLevels is lower. A patch size of 3 gives none.
    for (u32 cells = patchSize - 1; cells > 2 && numLodLevels < MaxLodLevels; cells /= 2)
        ++numLodLevels;
    maxLODDistance = newMaxLODDistance;
    createPatches(queue);
    TerrainMaterial::setVertexLighting(perVertexLighting);
    return true;
}

// The weight normalisation and the LOD colour pass spread over the engine's worker pool.
void GeoMipMappingTerrain::normalizeWeights() {
    normalizeTerrainWeights(layers, static_cast<size_t>(weightMapWidth) * weightMapHeight,
                            WorkerPool::shared());
}

void GeoMipMappingTerrain::computeLodColors() {
    const size_t texels = static_cast<size_t>(lodTextureSize) * lodTextureSize;
    reserveOnLargePages(lodColorRgb, texels * 3);
    lodColorRgb.resize(texels * 3);
    // Only a dynamic texture keeps a second, editable copy with alpha; lodColorRgb then stays as
    // the unblended base that resetLodTexel restores.
    if (dynamicLodTexture) {
        reserveOnLargePages(lodColorRgba, texels * 4);
        lodColorRgba.resize(texels * 4);
    }
    TerrainLodColorPass(layers, weightMapWidth, weightMapHeight, globalLayerMap.get(),
                        globalLayerWeight, lodTextureSize)
        .run(WorkerPool::shared(), lodColorRgb.data(),
             dynamicLodTexture ? lodColorRgba.data() : nullptr);
    globalLayerMap.reset();
    if (dynamicLodTexture) lodOwners = BitVector::create(static_cast<u64>(texels) * LodOwnerBits);
    releaseWeightUse();
}

// Reports one user as done with the layer weights, and the last report frees them. Calls beyond
// the count are ignored, so it cannot wrap below 0.
void GeoMipMappingTerrain::releaseWeightUse() {
    if (pendingWeightUsers == 0 || --pendingWeightUsers > 0) return;
    // Swapping with an empty vector gives the memory back, whereas clear would keep the capacity.
    for (TerrainLayer& layer : layers) std::vector<u8>().swap(layer.weights);
}

// Drops the reference createPatches took; a patch that is still referenced elsewhere survives and
// is only forgotten here.
void GeoMipMappingTerrain::releasePatches() {
    for (GeoMipMappingTerrainPatch* const patch : patches)
        if (patch->removeRef() == 0) delete patch;
    patches.clear();
}

// Stores the patches row by row, the order getPatch indexes by. Neighbours are linked in a second
// pass because a patch's right and lower neighbours do not exist yet when it is created; at the
// terrain's edge they are null.
void GeoMipMappingTerrain::createPatches(StreamQueue* queue) {
    const u32 n = patchesPerSide;
    patches.reserve(static_cast<size_t>(n) * n);
    for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c) {
            GeoMipMappingTerrainPatch* const patch = new GeoMipMappingTerrainPatch(*this, c, r, queue);
            patch->addRef();
            patches.push_back(patch);
        }
    for (u32 r = 0; r < n; ++r)
        for (u32 c = 0; c < n; ++c)
            getPatch(r, c)->setNeighbours(r > 0 ? getPatch(r - 1, c) : nullptr,
                                          r + 1 < n ? getPatch(r + 1, c) : nullptr,
                                          c > 0 ? getPatch(r, c - 1) : nullptr,
                                          c + 1 < n ? getPatch(r, c + 1) : nullptr);
}

// Takes the row first, while the patch constructor takes the column first. Positions outside the
// grid give null.
GeoMipMappingTerrainPatch* GeoMipMappingTerrain::getPatch(u32 row, u32 column) const {
    if (row >= patchesPerSide || column >= patchesPerSide) return nullptr;
    return patches[static_cast<size_t>(row) * patchesPerSide + column];
}

bool GeoMipMappingTerrain::streamIn(IRenderDevice* renderDevice, IAudioDevice*, LuaScriptSystem*) {
    // A repeated call returns true without creating the texture and declaration again; without a
    // device nothing is created.
    if (streamed || renderDevice == nullptr) return streamed;
    if (lodTextureSize > 0 && !createLodTexture(*renderDevice)) return false;
    // The elements add up to 20 bytes per vertex: 12 for the position, 4 for the normal and 4 for
    // the texture coordinate.
    VertexDeclarationDesc desc;
    desc.elements[VertexSlotPosition].type = VertexElementFloat3;
    desc.elements[VertexSlotNormal].type = VertexElementUByte4;
    desc.elements[VertexSlotTexCoord0].type = VertexElementShort2N;
    vertexDeclaration = renderDevice->createVertexDeclaration(desc);
    streamed = true;
    return true;
}

// Uploads the LOD colours and registers the texture with the resource manager. A static texture
// gets alpha 255 throughout and its CPU colours are freed; a dynamic one keeps both colour arrays,
// because later blends read the base and write the copy.
bool GeoMipMappingTerrain::createLodTexture(IRenderDevice& device) {
    const size_t texels = static_cast<size_t>(lodTextureSize) * lodTextureSize;
    std::vector<u8> bgra;
    if (!dynamicLodTexture) {
        reserveOnLargePages(bgra, texels * 4);
        bgra.resize(texels * 4);
        TerrainLodColorPass::addAlpha(WorkerPool::shared(), lodColorRgb.data(), 255, bgra.data(),
                                      lodTextureSize);
        std::vector<u8>().swap(lodColorRgb);
    }
    TextureObjectDesc desc;
    desc.data = dynamicLodTexture ? lodColorRgba.data() : bgra.data();
    desc.width = desc.height = lodTextureSize;
    desc.format = PF_BYTE_BGRA32;
    desc.mipmapCount = 0;
    desc.usage = dynamicLodTexture ? UsageDynamic : UsageStatic | UsageWriteOnly;
    desc.minFilter = desc.magFilter = TextureFilterLinear;
    desc.mipFilter = TextureFilterNone;
    ITextureObject* const deviceTexture = device.createTexture(desc);
    if (deviceTexture == nullptr) return false;
    const TextureDesc wrapped(true);
    lodTexture = new Texture("BaseTerrainLodTexture", &wrapped, deviceTexture);
    // The terrain's own reference, which the destructor releases.
    lodTexture->addRef();
    ResourceManager::getInstance().addResource(lodTexture, nullptr, false);
    return true;
}

// Uploads all edits made since the last call at once, and does nothing on the device if no texel
// changed.
void GeoMipMappingTerrain::updateLodTexture() {
    if (lodColorDirty && !lodColorRgba.empty() && lodTexture != nullptr &&
        lodTexture->getDeviceTexture() != nullptr) {
        ITextureObject& texture = *lodTexture->getDeviceTexture();
        LockedBox box;
        const u32 s = lodTextureSize;
        // A discarding lock gives up the old contents, so the whole texture has to be written, not
        // just the changed texels.
        if (texture.lock(0, 0, 0, 0, s, s, 0, 1, LockDiscard, &box) != nullptr) {
            // The locked memory may have another pixel format and row length than the CPU copy, so
            // a plain copy would not do.
            PixelFormatUtil::convertPixelFormat(lodColorRgba.data(), PF_BYTE_BGRA32, 0,
                                                static_cast<u8*>(box.data),
                                                texture.getPixelFormat(), box.rowPitch, s, s, 1);
            texture.unlock(&box);
        }
    }
    lodColorDirty = false;
}

// An id of 0 means the texel is unowned, which is also the answer outside the texture or when it
// is not dynamic.
u32 GeoMipMappingTerrain::getLodOwner(u32 x, u32 y) const {
    if (lodOwners == nullptr || x >= lodTextureSize || y >= lodTextureSize) return 0;
    return lodOwners->readRange((y * lodTextureSize + x) * LodOwnerBits, LodOwnerBits);
}

// Lays color over the base colour of one texel. color must already be multiplied by weight, as
// only the base is scaled here: a base of 100, a weight of 0.75 and a color of 150 give 150 + 25 =
// 175. Each call starts from the untouched base, so repeated blends do not pile up.
void GeoMipMappingTerrain::blendLodTexel(u32 ownerId, u32 x, u32 y, const u8* color, f32 weight,
                                         const u8* tolerance) {
    if (lodColorRgba.empty() || x >= lodTextureSize || y >= lodTextureSize) return;
    const size_t i = static_cast<size_t>(y) * lodTextureSize + x;
    const u32 owner = getLodOwner(x, y);
    // Another owner's texel can be taken over only with a weight above 0.5; weaker blends leave it
    // alone.
    if (owner != ownerId && owner != 0 && weight <= 0.5f) return;
    const u8* const base = &lodColorRgb[i * 3];
    const f32 k = 1.0f - weight;
    // color runs in the opposite channel order to the stored texels, so color[0] pairs with
    // base[2] and ends up in texel[2].
    const u8 blended[3] = {toByte(static_cast<f32>(color[0]) + static_cast<f32>(base[2]) * k),
                           toByte(static_cast<f32>(color[1]) + static_cast<f32>(base[1]) * k),
                           toByte(static_cast<f32>(color[2]) + static_cast<f32>(base[0]) * k)};
    // A result within tolerance in all three channels counts as unchanged: it gets alpha 0 and
    // gives up ownership. The comparison is strict, so a tolerance of 0 never matches.
    const bool close = std::abs(blended[0] - base[2]) < tolerance[0] &&
                       std::abs(blended[1] - base[1]) < tolerance[1] &&
                       std::abs(blended[2] - base[0]) < tolerance[2];
    const u8 alpha = !close && weight > 0.0f ? 255 : 0;
    const u32 newOwner = !close && weight > 0.5f ? ownerId : 0;
    lodOwners->writeRange(static_cast<u32>(i) * LodOwnerBits, LodOwnerBits, newOwner);
    u8* const texel = &lodColorRgba[i * 4];
    texel[0] = blended[2];
    texel[1] = blended[1];
    texel[2] = blended[0];
    texel[3] = alpha;
    lodColorDirty = true;
}

// Restores the base colour with alpha 0 and clears the owner. Texels held by another id are left
// alone, so one owner cannot erase what another has blended.
void GeoMipMappingTerrain::resetLodTexel(u32 ownerId, u32 x, u32 y) {
    if (lodColorRgba.empty() || x >= lodTextureSize || y >= lodTextureSize) return;
    const u32 owner = getLodOwner(x, y);
    if (owner != ownerId && owner != 0) return;
    const size_t i = static_cast<size_t>(y) * lodTextureSize + x;
    std::memcpy(&lodColorRgba[i * 4], &lodColorRgb[i * 3], 3);
    lodColorRgba[i * 4 + 3] = 0;
    lodOwners->writeRange(static_cast<u32>(i) * LodOwnerBits, LodOwnerBits, 0);
    lodColorDirty = true;
}

u32 GeoMipMappingTerrain::takeLodOwnerId() {
    const u32 id = nextLodOwnerId;
    // Wraps to 1, not 0, because 0 marks an unowned texel. After the wrap, ids are handed out
    // again even if texels still carry them.
    if (++nextLodOwnerId >= 1u << LodOwnerBits) nextLodOwnerId = 1;
    return id;
}

// Fills range with the first column, first row, last column and last row, all inclusive and
// clamped to the grid. A map side of 0 means the rectangle is already in heightmap pixels;
// otherwise it is scaled first: pixel 100 of a 2048 map on a 1025 terrain becomes 50, which lies
// in patch 1 for patches of 33.
void GeoMipMappingTerrain::patchRange(i32 x, i32 z, i32 width, i32 height, u32 mapWidth,
                                      u32 mapHeight, u32 range[4]) const {
    const i64 cells = patchSize - 1;
    const i64 last = static_cast<i64>(patchesPerSide) - 1;
    auto index = [cells, last](i64 pixel, u32 mapSide, u32 side) {
        const i64 scaled = mapSide == 0 ? pixel : pixel * static_cast<i64>(side - 1) / mapSide;
        const i64 cell = scaled >= 0 ? scaled / cells : 0;
        return static_cast<u32>(std::clamp<i64>(cell, 0, last));
    };
    // The rectangle grows by one pixel on each side to reach patches that merely touch it. With
    // patches of 33, a change at pixel 32 covers 31 to 33 and so patches 0 and 1, which share that
    // pixel.
    range[0] = index(static_cast<i64>(x) - 1, mapWidth, size);
    range[1] = index(static_cast<i64>(z) - 1, mapHeight, size);
    range[2] = index(static_cast<i64>(x) + width, mapWidth, size);
    range[3] = index(static_cast<i64>(z) + height, mapHeight, size);
}

// The layer index is ignored: every patch in the range is rebuilt whichever layer changed.
void GeoMipMappingTerrain::onWeightsChanged(u32, i32 x, i32 z, i32 width, i32 height) {
    if (patches.empty()) return;
    u32 range[4];
    patchRange(x, z, width, height, weightMapWidth, weightMapHeight, range);
    for (u32 r = range[1]; r <= range[3]; ++r)
        for (u32 c = range[0]; c <= range[2]; ++c) getPatch(r, c)->rebuildWeights();
}

// True only if every patch touched by the rectangle, including those reached by the one-pixel
// margin, already uses the layer.
bool GeoMipMappingTerrain::canUseLayer(u32 layer, i32 x, i32 z, i32 width, i32 height) {
    if (patches.empty() || layer >= layers.size()) return false;
    u32 range[4];
    patchRange(x, z, width, height, weightMapWidth, weightMapHeight, range);
    for (u32 r = range[1]; r <= range[3]; ++r)
        for (u32 c = range[0]; c <= range[2]; ++c)
            if (!getPatch(r, c)->usesLayer(layer)) return false;
    return true;
}

void GeoMipMappingTerrain::onHeightsChanged(i32 x, i32 z, i32 width, i32 height) {
    if (patches.empty()) return;
    u32 range[4];
    // The margin matters for normals, which read one pixel to each side: a new height at pixel 31
    // also alters the normal at pixel 32, where the next patch of size 33 begins.
    patchRange(x, z, width, height, 0, 0, range);
    for (u32 r = range[1]; r <= range[3]; ++r)
        for (u32 c = range[0]; c <= range[2]; ++c) getPatch(r, c)->rebuildVertices();
}

// Gives the square of LOD texels belonging to the patch that contains a heightmap pixel, or all
// zeros before the grid exists. With 512 texels and 32 patches of 33 per side, each patch has 16
// texels, and px = 100 falls in patch 3, so x is 48.
void GeoMipMappingTerrain::getLodTextureRect(u32 px, u32 pz, u32& x, u32& y, u32& width,
                                             u32& height) const {
    x = y = width = height = 0;
    if (patchesPerSide == 0) return;
    width = height = lodTextureSize / patchesPerSide;
    // The last pixel, 1024 in a 1025 map, would fall in patch 32, one past the end, so it is
    // assigned to patch 31.
    x = width * std::min(px / (patchSize - 1), patchesPerSide - 1);
    y = height * std::min(pz / (patchSize - 1), patchesPerSide - 1);
}
