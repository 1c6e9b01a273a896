// The foliage layers inside a terrain's "Layers": "FoliageLayer", and "FoliageMultiLayer"
// whose "FoliageSubLayer"s share its density map.

#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/render/VertexBufferPool.h"
#include "base/scene/BkShape.h"
#include "base/scene/Geometry.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/FoliageTransformGroup.h"
#include "base/terrain/TerrainTransformGroup.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr u32 NumStates = FoliageLayerDesc::NumStates;

// A list of up to 16 per-state floats; the last given value fills the remaining states.
u32 readStateList(const char** attributes, const char* name, f32 (&out)[NumStates]) {
    // The fill needs at least one value, because with none out[count - 1] would lie before the
    // array. A single value spreads over all states, and three values leave states 3 and up equal
    // to the third.
    const u32 count = readFloatListAttribute(attributes, name, out);
    if (count > 0) std::fill(out + count, out + NumStates, out[count - 1]);
    return count;
}

// A state count; 1 means none, with a warning.
void readStateCount(const char** attributes, const char* name, u32& out) {
    i32 value = 0;
    // Without the attribute out is left alone, so the description's default count stands.
    if (!readIntegerAttribute(attributes, name, value)) return;
    out = static_cast<u32>(value);
    if (out != 1) return;
    Log::getInstance().writeText("Warning: ").writeText(name).writeText(" 1 is equal to 0\n");
    // Folding 1 into 0 gives "no growth" one spelling, though later code still tests for n <= 1 or
    // n > 1 and so copes with either.
    out = 0;
}

void warnDeprecatedFoliage(const char* feature) {
    Log::getInstance()
        .writeText("Warning: Deprecated Y3D foliage feature '")
        .writeText(feature)
        .writeText("'. Use 'texCoords' instead\n");
}

// Exactly four blank-separated floats, else all zero.
void readTexCoordEntry(const std::string& text, f32 (&cell)[4]) {
    std::vector<std::string> fields;
    tokenizeString(text, " ", fields, true, false);
    // Empty fields are dropped before the count below, so that doubled blanks do not make four
    // numbers look like five.
    fields.erase(std::remove(fields.begin(), fields.end(), std::string()), fields.end());
    // The cell is cleared before the count is checked, so an entry of the wrong length ends as
    // zeros and not as the description's earlier contents.
    std::fill(std::begin(cell), std::end(cell), 0.0f);
    if (fields.size() != 4) return;
    for (u32 i = 0; i < 4; ++i)
        parseFloat(fields[i].c_str(), cell[i]);
}

// Fills the states after lastGiven with that state's cell. lastGiven must be a valid state; for
// the last state the loop has nothing to do.
void repeatLastCell(FoliageLayerDesc& desc, u32 lastGiven) {
    for (u32 s = lastGiven + 1; s < NumStates; ++s)
        std::copy(std::begin(desc.texCoords[lastGiven]), std::end(desc.texCoords[lastGiven]),
                  desc.texCoords[s]);
}

void readTexCoords(const char* text, FoliageLayerDesc& desc) {
    std::vector<std::string> entries;
    tokenizeString(text, ";", entries, false, false);
    // Entries beyond the last state are cut off here, since the loop below indexes desc.texCoords
    // by entry number.
    if (entries.size() > NumStates) entries.resize(NumStates);
    for (u32 s = 0; s < entries.size(); ++s)
        readTexCoordEntry(entries[s], desc.texCoords[s]);
    if (!entries.empty()) repeatLastCell(desc, static_cast<u32>(entries.size()) - 1);
    // Set for any "texCoords" attribute, even one that yields no entries; the cells then keep what
    // the description started with.
    desc.texCoordsGiven = true;
}

// One atlas cell per growth state shown: state 0 (no crop yet) shows nothing unless the
// first growth state has a cell of its own.
void deriveTexCoords(FoliageLayerDesc& desc, bool hasGrowthAtlas, bool showFirstGrowthState) {
    // Splits the unit range evenly along the first component. With n = 4, an atlas and the first
    // state hidden there are 3 cells: state 0 is all zero, states 1 to 3 start at 0, 1/3 and 2/3
    // with size 1/3, and state 3 is repeated to the end. With the first state shown there are 4
    // cells of size 0.25, starting at state 0.
    const u32 n = desc.growthNumStates;
    // Never 0: the n - 1 branch is reached only with n > 1, so the division for size below is
    // sound.
    const u32 cells = n <= 1 || !hasGrowthAtlas ? 1 : showFirstGrowthState ? n : n - 1;
    u32 state = 0;
    if (n > 1 && !showFirstGrowthState) {
        std::fill(std::begin(desc.texCoords[0]), std::end(desc.texCoords[0]), 0.0f);
        state = 1;
    }
    const f32 size = 1.0f / static_cast<f32>(cells);
    // The second condition guards the array when a file asks for more growth states than the
    // description has room for.
    for (u32 i = 0; i < cells && state < NumStates; ++i, ++state) {
        f32* const cell = desc.texCoords[state];
        cell[0] = static_cast<f32>(i) / static_cast<f32>(cells);
        cell[1] = 0.0f;
        cell[2] = size;
        cell[3] = 1.0f;
    }
    // state is at least 1 here because the loop always runs once, so state - 1 is the last cell
    // written.
    repeatLastCell(desc, state - 1);
    // With the default flags this stays false although the cells above are filled in; it becomes
    // true only through one of the two deprecated settings.
    desc.texCoordsGiven = !hasGrowthAtlas || showFirstGrowthState;
}

// Heights that grow with the state from a single given height.
void deriveHeights(FoliageLayerDesc& desc, bool showFirstGrowthState) {
    // Callers must make sure that n > 1, or the division by n - 1 fails. With n = 5 and a height
    // of 2, state 0 gets 0, state 1 gets 0.5 and state 4 gets the full 2; with the first state
    // shown, state 0 gets 0.4 and state 4 again 2.
    const u32 n = desc.growthNumStates;
    // Kept in a local because the loop overwrites height[0] in its first round.
    const f32 h = desc.height[0];
    for (u32 i = 0; i < NumStates; ++i)
        desc.height[i] = showFirstGrowthState
                             ? h * static_cast<f32>(i + 1) / static_cast<f32>(n)
                             : h * static_cast<f32>(i) / static_cast<f32>(n - 1);
    if (showFirstGrowthState) desc.heightsGiven = true;
}

// Null for a missing shape, a shape without geometry, or a source mesh of another type. The result
// is borrowed, not owned by the caller.
const IndexedTriangleSet* blockMeshOf(const BkShape* shape) {
    const Geometry* const geometry = shape != nullptr ? shape->getGeometry() : nullptr;
    return geometry != nullptr ? dynamic_cast<const IndexedTriangleSet*>(geometry->getSourceMesh())
                               : nullptr;
}

void logFailedLayer(const char* name) {
    Log::getInstance()
        .writeText("Error: failed to load terrain foliage layer ")
        .writeText(name)
        .writeText("\n");
}

} // namespace

void Y3DLoader::startFoliageLayer(Y3DLoader& loader, const char*, const char** attributes) {
    loader.readFoliageLayer("FoliageLayer", attributes, nullptr);
}

void Y3DLoader::startFoliageSubLayer(Y3DLoader& loader, const char*, const char** attributes) {
    // A multi-layer whose density map could not be set up leaves the pointer null, and its
    // sub-layers are then passed over without a message.
    if (loader.foliageSharedDensityMap != nullptr)
        loader.readFoliageLayer("FoliageSubLayer", attributes,
                                loader.foliageSharedDensityMap.get());
}

void Y3DLoader::startFoliageMultiLayer(Y3DLoader& loader, const char*, const char** attributes) {
    // Cleared first, so that each early return below leaves no map and startFoliageSubLayer skips
    // the children.
    loader.foliageSharedDensityMap.reset();
    const char* const path = loader.getFilePath(findAttribute(attributes, "densityMapId"));
    u32 numChannels = 0, numTypeIndexChannels = 0;
    if (path == nullptr || !readUIntAttribute(attributes, "numChannels", numChannels) ||
        !readUIntAttribute(attributes, "numTypeIndexChannels", numTypeIndexChannels))
        return;
    ResourceManager& resources = ResourceManager::getInstance();
    const DensityMapDesc mapDesc(numChannels, numTypeIndexChannels);
    // Held during the whole load. The mutex is recursive, so code further down on the same thread
    // can lock it again.
    const std::lock_guard<std::recursive_mutex> guard(resources.getLock());
    loader.foliageSharedDensityMap.reset(static_cast<DensityMap*>(
        resources.loadResource(loader.streamQueue, resolveDensityMapFile(path),
                               Resource::DensityMapType, &mapDesc, true)));
}

void Y3DLoader::endFoliageMultiLayer(Y3DLoader& loader, const char*) {
    loader.foliageSharedDensityMap.reset();
}

void Y3DLoader::readFoliageLayer(const char* element, const char** attributes,
                                 DensityMap* sharedDensityMap) {
    const char* const name = findAttribute(attributes, "name");
    FoliageLayerDesc desc;
    // The name is tested first, so a nameless layer takes no resources. A failed
    // readTerrainDetailDesc holds nothing either, which is why the return needs no cleanup.
    if (name == nullptr || !readTerrainDetailDesc(attributes, desc, sharedDensityMap, false)) {
        logFailedLayer(name != nullptr ? name : "Unknown");
        return;
    }
    bool separateAvailability = false;
    if (readTrueFlagAttribute(attributes, "separateAvailabilityChannel", separateAvailability) &&
        separateAvailability)
        Log::getInstance().writeText(
            "Error: Unsupported Y3D foliage feature 'separateAvailabilityChannel'.\n");
    readUIntAttribute(attributes, "atlasSize", desc.atlasSize);
    readFloatAttribute(attributes, "numBlocksPerUnit", desc.numBlocksPerUnit);
    readStateList(attributes, "width", desc.width);
    // One height does not count as given: it is the full height that deriveHeights scales per
    // state further down.
    desc.heightsGiven = readStateList(attributes, "height", desc.height) > 1;
    readStateList(attributes, "widthVariance", desc.widthVariance);
    readStateList(attributes, "heightVariance", desc.heightVariance);
    readStateList(attributes, "horizontalPositionVariance", desc.horizontalPositionVariance);
    readStateCount(attributes, "growthNumStates", desc.growthNumStates);
    if (findAttribute(attributes, "numStates") != nullptr) {
        readStateCount(attributes, "numStates", desc.numStates);
        // Growth states can't outnumber all states: 6 growth states with "numStates" 4 become 4,
        // while 3 with 5 stay 3. Without "numStates" both counts are equal.
        desc.growthNumStates = std::min(desc.growthNumStates, desc.numStates);
    } else {
        desc.numStates = desc.growthNumStates;
    }
    readFloatAttribute(attributes, "growthStateTime", desc.growthStateTime);
    bool hasGrowthAtlas = true, showFirstGrowthState = false;
    if (readTrueFlagAttribute(attributes, "hasGrowthAtlas", hasGrowthAtlas) && !hasGrowthAtlas)
        warnDeprecatedFoliage("hasGrowthAtlas");
    if (readTrueFlagAttribute(attributes, "showFirstGrowthState", showFirstGrowthState) &&
        showFirstGrowthState)
        warnDeprecatedFoliage("showFirstGrowthState");
    // Must come after the state counts, which deriveTexCoords uses to size the cells. Explicit
    // coordinates replace the derived ones, but "showFirstGrowthState" still affects the heights
    // below.
    if (const char* const texCoords = findAttribute(attributes, "texCoords"))
        readTexCoords(texCoords, desc);
    else
        deriveTexCoords(desc, hasGrowthAtlas, showFirstGrowthState);
    // The test for more than one growth state also keeps the divisor in deriveHeights from
    // becoming zero.
    if (!desc.heightsGiven && desc.growthNumStates > 1) deriveHeights(desc, showFirstGrowthState);
    i32 shapeId = 0;
    if (readIntegerAttribute(attributes, "blockShapeId", shapeId))
        desc.blockShape = blockMeshOf(findShape(static_cast<u32>(shapeId)));
    readTrueFlagAttribute(attributes, "useShapeNormals", desc.useShapeNormals);
    readTrueFlagAttribute(attributes, "alignWithTerrain", desc.alignWithTerrain);
    // The first foliage layer creates the pool; later ones find it here. The loader keeps one
    // reference and each description takes its own.
    if (foliageVertexBufferPool == nullptr)
        foliageVertexBufferPool.reset(retainVertexBufferPool(new VertexBufferPool()));
    desc.vertexBufferPool.reset(retainVertexBufferPool(foliageVertexBufferPool.get()));
    // The name is copied because expat's attribute text lasts only for the callback. element is
    // stored as a bare pointer, so callers must pass a string literal, as both start handlers do.
    foliageLayers.push_back({name, element, std::move(desc)});
}

void Y3DLoader::createFoliageLayers(TerrainTransformGroup& terrain) {
    const f32 unitsPerPixel = terrain.getTerrain().getUnitsPerPixel();
    for (auto& [name, element, desc] : foliageLayers) {
        // A layer that does not fit is skipped alone; the others are still created.
        if (!fitLayerToTerrain(element, name, desc, terrain)) continue;
        // Converted only after the fit, which works in terrain pixels: 16 pixels at 2 units per
        // pixel become 32 units.
        desc.cellSize *= unitsPerPixel;
        auto* const layer =
            new FoliageTransformGroup(name.c_str(), desc, terrain.getTerrain(), streamQueue);
        terrain.addChild(layer, AppendChildIndex);
    }
    // Drops the references the descriptions still hold and leaves the list empty for the next
    // terrain.
    foliageLayers.clear();
}
