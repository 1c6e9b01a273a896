// The terrain detail layers inside a terrain's "Layers": "DetailLayer" and the description
// reader that foliage layers share.

#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/io/FileSystem.h"
#include "base/loader/LoaderSettings.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/render/BkMaterial.h"
#include "base/render/MaterialManager.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"
#include "base/terrain/GeoMipMappingTerrain.h"
#include "base/terrain/TerrainDetailTransformGroup.h"
#include "base/terrain/TerrainTransformGroup.h"
#include "base/util/BitVector.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <strings.h>

namespace {

// Reads terrain detail layers in two stages. While the elements are parsed, startDetailLayer fills
// a description, which takes references to its density map and material, and queues it in
// detailLayers. Once the terrain node exists, createDetailLayers holds each queued description to
// the terrain's limits, turns its cell size from pixels into world units, adds a layer node to the
// terrain and empties the queue. Older attribute forms are still read, with a warning, into the
// same fields as the newer ones.
std::vector<std::string> semicolonList(const char* text) {
    std::vector<std::string> pieces;
    if (text != nullptr) tokenizeString(text, ";", pieces, false, false);
    return pieces;
}

void warnDeprecated(const char* kind, const char* feature, const char* instead) {
    Log::getInstance()
        .writeText("Warning: Deprecated Y3D ")
        .writeText(kind)
        .writeText(" feature '")
        .writeText(feature)
        .writeText("'. Use ")
        .writeText(instead)
        .writeText(" instead\n");
}

// Up to max blank-separated unsigned numbers; returns how many were read.
u32 readUnsignedNumbers(const std::string& text, u32* out, u32 max) {
    const char* p = text.c_str();
    u32 count = 0;
    while (count < max) {
        while (*p == ' ' || *p == '\t') ++p;
        // Anything but a digit ends the reading, so "3 x 2" gives one number and leaves the other
        // entries of out as they were.
        if (*p < '0' || *p > '9') break;
        p = parseUIntPrefix(p, out[count++]);
    }
    return count;
}

// Exactly three blank-separated floats.
bool readColor(const std::string& text, u8 out[3]) {
    std::vector<f32> values;
    std::vector<std::string> pieces;
    tokenizeString(text, " ", pieces, true, false);
    // Blanks in a row can leave empty pieces, which would spoil the count of three.
    pieces.erase(std::remove(pieces.begin(), pieces.end(), std::string()), pieces.end());
    if (pieces.size() != 3) return false;
    for (u32 i = 0; i < 3; ++i) {
        f32 v = 0.0f;
        // parseFloat returns where it stopped, so a piece with text left over, such as "0.5x", is
        // refused.
        if (*parseFloat(pieces[i].c_str(), v) != '\0') return false;
        const f32 scaled = v * 255.0f;
        // Held to 0 to 255 before the cast, which is undefined for values out of range. 0.5
        // becomes 127.5 and is cut to 127, 2 gives 255, and a NaN fails both comparisons and gives
        // 0.
        out[i] = static_cast<u8>(scaled >= 255.0f ? 255.0f : scaled > 0.0f ? scaled : 0.0f);
    }
    return true;
}

void readShaderNames(const char** attributes, TerrainDetailDesc& desc) {
    if (const char* const names = findAttribute(attributes, "densityMapShaderNames")) {
        const std::vector<std::string> pieces = semicolonList(names);
        // Names beyond the second are ignored, and long ones are cut to the description's limit.
        for (u32 t = 0; t < 2 && t < pieces.size(); ++t)
            desc.shaderNames[t] = pieces[t].substr(0, TerrainDetailDesc::MaxShaderNameLength);
    } else if (const char* const name = findAttribute(attributes, "densityMapShaderName")) {
        warnDeprecated("terrain detail", "densityMapShaderName", "'densityMapShaderNames'");
        // The older attribute knows one name only, so the second shader name stays as it was.
        desc.shaderNames[0] = std::string(name).substr(0, TerrainDetailDesc::MaxShaderNameLength);
    }
}

void readCombinedValues(const char** attributes, TerrainDetailDesc& desc) {
    if (const char* const text = findAttribute(attributes, "combinedValuesChannels")) {
        // Set by the attribute's presence alone, so a list without one usable entry still differs
        // from no list.
        desc.hasCombinedValues = true;
        for (const std::string& piece : semicolonList(text)) {
            // Each piece is first channel, channel count and an optional shader index that
            // defaults to 0. "0 4 1;4 2" gives shader 1 the pair {0, 4} and shader 0 the pair {4,
            // 2}.
            u32 numbers[3] = {0, 0, 0};
            const u32 read = readUnsignedNumbers(piece, numbers, 3);
            const u32 shader = numbers[2];
            // The shader index has to be checked before it is used to look up combinedCount; a
            // piece that fails is skipped and the rest are still read.
            if (read < 2 || shader >= 2 ||
                desc.combinedCount[shader] >= TerrainDetailDesc::MaxCombinedValues)
                continue;
            desc.combinedValues[shader][desc.combinedCount[shader]++] = {numbers[0], numbers[1]};
        }
    } else if (const char* const counts = findAttribute(attributes, "combinedValuesNumChannels")) {
        warnDeprecated("terrain detail", "combinedValuesNumChannels", "'combinedValuesChannels'");
        desc.hasCombinedValues = true;
        std::vector<std::string> pieces = semicolonList(counts);
        if (pieces.size() > TerrainDetailDesc::MaxCombinedValues)
            pieces.resize(TerrainDetailDesc::MaxCombinedValues);
        // The older form lists only widths, so the first channels are their running sum: "4;3;1"
        // becomes {0, 4}, {4, 3} and {7, 1}, all for shader 0.
        u32 first = 0;
        for (const std::string& piece : pieces) {
            const u32 channels = parseUInt(piece.c_str());
            desc.combinedValues[0][desc.combinedCount[0]++] = {first, channels};
            first += channels;
        }
    }
}

void readRemappings(const char** attributes, TerrainDetailDesc& desc) {
    readUIntAttribute(attributes, "remappingNumChannels", desc.remappingNumChannels);
    // Without remapped channels the other remapping attributes are not looked at.
    if (desc.remappingNumChannels == 0) return;
    readUIntAttribute(attributes, "remappingFirstChannel", desc.remappingFirstChannel);
    std::vector<std::string> pieces = semicolonList(findAttribute(attributes, "remappings"));
    if (pieces.size() > TerrainDetailDesc::MaxRemappings)
        pieces.resize(TerrainDetailDesc::MaxRemappings);
    for (u32 i = 0; i < pieces.size(); ++i) parseFloat(pieces[i].c_str(), desc.remappings[i]);
    // Must come before the fill, whose size() - 1 would wrap around for an empty list.
    if (pieces.empty()) return;
    // The last value given fills the remaining entries: "0.2;0.5" becomes 0.2, 0.5, 0.5 and so on
    // to the end of the array.
    std::fill(desc.remappings + pieces.size(), std::end(desc.remappings),
              desc.remappings[pieces.size() - 1]);
}

void readInterpolation(const char** attributes, TerrainDetailDesc& desc) {
    const std::vector<std::string> pieces =
        semicolonList(findAttribute(attributes, "useInterpolatedDensityMap"));
    // A shader without a piece of its own keeps the description's default; a piece other than
    // "true" switches interpolation off.
    for (u32 t = 0; t < 2 && t < pieces.size(); ++t)
        desc.useInterpolated[t] = strcasecmp(pieces[t].c_str(), "true") == 0;
}

void readDistanceColors(const char** attributes, TerrainDetailDesc& desc) {
    const char* const text = findAttribute(attributes, "distanceColors");
    if (text == nullptr) return;
    warnDeprecated("foliage", "distanceColors", "'distanceMapIds' and 'distanceMapUnitSizes'");
    std::vector<std::string> pieces = semicolonList(text);
    if (pieces.size() > TerrainDetailDesc::MaxDistanceMaps)
        pieces.resize(TerrainDetailDesc::MaxDistanceMaps);
    // Only ever grows the list, so that maps already read from distanceMapIds are not cut off.
    if (desc.distanceMaps.size() < pieces.size()) desc.distanceMaps.resize(pieces.size());
    for (u32 i = 0; i < pieces.size(); ++i) {
        TerrainDetailDistanceMap& map = desc.distanceMaps[i];
        u8 color[3];
        // A map that has a file keeps it; a colour only fills entries without one, and a malformed
        // colour leaves its entry alone.
        if (!map.fileName.empty() || !readColor(pieces[i], color)) continue;
        // The colour becomes an image of one RGB pixel, the same form in which a loaded map is
        // kept.
        map.pixels.assign(color, color + 3);
        map.width = map.height = 1;
    }
}

// The resource manager's density map of a path, one reference for the caller, or null.
DensityMap* loadDensityMap(const std::string& path, u32 numChannels) {
    ResourceManager& resources = ResourceManager::getInstance();
    const DensityMapDesc mapDesc(numChannels, 0);
    const std::lock_guard<std::recursive_mutex> guard(resources.getLock());
    // The cast rests on the resource type passed with the request, so the two must be changed
    // together.
    return static_cast<DensityMap*>(
        resources.loadResource(nullptr, Y3DLoader::resolveDensityMapFile(path),
                               Resource::DensityMapType, &mapDesc, true));
}

// The shortest text that reads back as the value; "nan" for any NaN.
std::string numberText(f32 value) {
    if (std::isnan(value)) return "nan";
    char text[32];
    // The shortest form of a float is far below 32 characters, so the conversion cannot run out of
    // room and its error code is not checked.
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// "<file>: <element> '<name>' <attribute> <value>"
Log& writeLayerValue(const char* kind, const std::string& file, const char* element,
                     const std::string& name, const char* attribute, f32 value) {
    return Log::getInstance()
        .writeText(kind)
        .writeText(file.c_str())
        .writeText(": ")
        .writeText(element)
        .writeText(" '")
        .writeText(name.c_str())
        .writeText("' ")
        .writeText(attribute)
        .writeText(" ")
        .writeText(numberText(value).c_str());
}

} // namespace

// Looks for the map in the configured folder by its bare file name, first as named and then with
// the ending ".brle", and falls back to the path as given. With the folder "/data/t",
// "maps/fruit.gdm" is tried as "/data/t/fruit.gdm", then as "/data/t/fruit.brle". The result may
// thus have another ending than the request.
std::string Y3DLoader::resolveDensityMapFile(const std::string& path) {
    const std::string& directory = LoaderSettings::current().terrainLoadDirectory;
    if (directory.empty()) return path;
    const size_t slash = path.rfind('/');
    std::string candidate = directory + (directory.back() == '/' ? "" : "/") +
                            (slash == std::string::npos ? path : path.substr(slash + 1));
    // The folder's second candidate alone reports a folder outside the program's folders.
    FileSystem& files = FileSystem::getInstance();
    if (files.fileExists(candidate.c_str(), ReadRefusal::Quiet)) return candidate;
    // The candidate always holds a '/', put there with the folder. Comparing the dot with the
    // name's start keeps a dot in a folder name from being taken for the file's ending:
    // "/save.1/fruit" becomes "/save.1/fruit.brle".
    const size_t nameStart = candidate.rfind('/') + 1;
    const size_t dot = candidate.rfind('.');
    if (dot != std::string::npos && dot >= nameStart) candidate.erase(dot);
    candidate += ".brle";
    return files.fileExists(candidate.c_str()) ? candidate : path;
}

// Fills desc from the attributes and gives it its own references to the density map and the
// material. With a shared map given, "densityMapId" is not read and that map gains a reference
// instead. On false, desc may already be partly filled, so the caller has to discard it.
bool Y3DLoader::readTerrainDetailDesc(const char** attributes, TerrainDetailDesc& desc,
                                      DensityMap* sharedDensityMap, bool requireShaderNames) {
    const char* const densityPath =
        sharedDensityMap == nullptr ? getFilePath(findAttribute(attributes, "densityMapId"))
                                    : nullptr;
    i32 materialId = 0;
    const bool hasMaterialId = readIntegerAttribute(attributes, "materialId", materialId);
    BkMaterial* const material = hasMaterialId ? findMaterial(static_cast<u32>(materialId)) : nullptr;
    readShaderNames(attributes, desc);
    readUIntAttribute(attributes, "numDensityMapChannels", desc.numDensityMapChannels);
    readUIntAttribute(attributes, "densityMapChannelOffset", desc.channelOffset);
    // Goes through an unsigned copy so that the default survives the round trip when the attribute
    // is absent, even a negative one.
    u32 typeIndex = static_cast<u32>(desc.typeIndex);
    readUIntAttribute(attributes, "densityMapTypeIndex", typeIndex);
    desc.typeIndex = static_cast<i32>(typeIndex);
    const bool named = !desc.shaderNames[0].empty() || !desc.shaderNames[1].empty();
    // A pixel's channels are read as one range of at most 16 bits.
    if ((sharedDensityMap == nullptr && densityPath == nullptr) || material == nullptr ||
        (requireShaderNames && !named) || desc.numDensityMapChannels > BitVector::MaxRangeBits)
        return false;
    if (sharedDensityMap != nullptr) {
        // The count is changed under the manager's lock, and the reference added here is the one
        // that desc goes on to hold.
        const std::lock_guard<std::recursive_mutex> guard(ResourceManager::getInstance().getLock());
        sharedDensityMap->addRef();
        desc.densityMap.reset(sharedDensityMap);
    } else {
        // loadDensityMap already returns a reference for the caller, so none is added here.
        desc.densityMap.reset(loadDensityMap(densityPath, desc.numDensityMapChannels));
        if (desc.densityMap == nullptr) return false;
    }
    readCombinedValues(attributes, desc);
    readRemappings(attributes, desc);
    readInterpolation(attributes, desc);
    {
        const std::lock_guard<std::recursive_mutex> guard(MaterialManager::getInstance().getLock());
        material->addRef();
    }
    desc.material.reset(material);
    i32 cellSize = 0;
    // Counted in whole terrain pixels at this stage, so "2.5" is read as 2; createDetailLayers
    // turns it into world units.
    if (readIntegerAttribute(attributes, "cellSize", cellSize)) desc.cellSize = static_cast<f32>(cellSize);
    readFloatAttribute(attributes, "viewDistance", desc.viewDistance);
    readFloatAttribute(attributes, "terrainOffset", desc.terrainOffset);
    readMaskAttribute(attributes, "objectMask", desc.objectMask);
    readTerrainDetailDistanceMaps(attributes, desc);
    return true;
}

void Y3DLoader::readTerrainDetailDistanceMaps(const char** attributes, TerrainDetailDesc& desc) {
    desc.distanceMaps.clear();
    readTrueFlagAttribute(attributes, "repeatLastDistanceMap", desc.repeatLastDistanceMap);
    std::vector<std::string> ids = semicolonList(findAttribute(attributes, "distanceMapIds"));
    if (ids.size() > TerrainDetailDesc::MaxDistanceMaps) ids.resize(TerrainDetailDesc::MaxDistanceMaps);
    const std::vector<std::string> unitSizes =
        semicolonList(findAttribute(attributes, "distanceMapUnitSizes"));
    desc.distanceMaps.resize(ids.size());
    // Carried from one map to the next, so a missing size repeats the one before it. Three ids
    // with the sizes "2" all get 2, and without sizes all get 1.
    f32 unitSize = 1.0f;
    for (u32 i = 0; i < ids.size(); ++i) {
        TerrainDetailDistanceMap& map = desc.distanceMaps[i];
        // Brings the id into plain decimal form before the lookup by text: "07" and "7x" both
        // become "7".
        const std::string id = std::to_string(parseUInt(ids[i].c_str()));
        if (const char* const path = getFilePath(id.c_str())) {
            map.fileName = path;
            // A map that fails to load keeps its file name with no pixels, and that name also
            // stops readDistanceColors from putting a colour in its place.
            if (!loadDistanceMap(path, "TerrainDetail", map.pixels, map.width, map.height))
                map.pixels.clear();
        }
        if (i < unitSizes.size() && !unitSizes[i].empty()) parseFloat(unitSizes[i].c_str(), unitSize);
        map.unitSize = unitSize;
    }
    if (const char* const text = findAttribute(attributes, "minDistanceColorDifference"))
        readColor(text, desc.minDistanceColorDifference);
    readUIntAttribute(attributes, "distanceMapFirstChannel", desc.distanceMapFirstChannel);
    // The density map's channel count is the default here, so numDensityMapChannels has to be read
    // before this method runs.
    desc.distanceMapNumChannels = desc.numDensityMapChannels;
    readUIntAttribute(attributes, "distanceMapNumChannels", desc.distanceMapNumChannels);
    // Comes last because it fills only those entries that got no file name above.
    readDistanceColors(attributes, desc);
}

void Y3DLoader::startDetailLayer(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const name = findAttribute(attributes, "name");
    TerrainDetailDesc desc;
    // The name is tested first, so a layer without one loads no density map and takes no
    // references.
    if (name == nullptr || !loader.readTerrainDetailDesc(attributes, desc, nullptr, true)) {
        Log::getInstance()
            .writeText("Error: failed to load terrain detail layer ")
            .writeText(name != nullptr ? name : "Unknown")
            .writeText("\n");
        return;
    }
    // The move hands the references over to the queue. The element name goes along for the
    // messages of fitLayerToTerrain.
    loader.detailLayers.push_back({name, "DetailLayer", std::move(desc)});
}

bool Y3DLoader::fitLayerToTerrain(const char* element, const std::string& name,
                                  TerrainDetailDesc& desc,
                                  const TerrainTransformGroup& terrainNode) const {
    const GeoMipMappingTerrain& terrain = terrainNode.getTerrain();
    // Written as a negation so that a NaN is refused along with negative distances; a plain test
    // for less than 0 would let it pass.
    if (!(desc.viewDistance >= 0.0f)) {
        writeLayerValue("Error: ", fileName, element, name, "viewDistance", desc.viewDistance)
            .writeText(" is not 0 or more; the layer is left out.\n");
        return false;
    }
    const auto holdTo = [&](const char* attribute, f32& value, f32 limit, const char* beyond) {
        // A value above the limit is reported and lowered rather than refused: 500 against a limit
        // of 320 logs a warning and goes on as 320.
        if (value <= limit) return;
        writeLayerValue("Warning: ", fileName, element, name, attribute, value)
            .writeText(beyond)
            .writeText(numberText(limit).c_str())
            .writeText(" is used.\n");
        value = limit;
    };
    holdTo("viewDistance", desc.viewDistance, TerrainDetailTransformGroup::maxViewDistance(terrain),
           " reaches beyond its terrain; ");
    // Compares in pixels, so this has to run before createDetailLayers multiplies the cell size.
    holdTo("cellSize", desc.cellSize,
           static_cast<f32>(TerrainDetailTransformGroup::maxCellPixels(terrain)),
           " is larger than its terrain; ");
    return true;
}

void Y3DLoader::createDetailLayers(TerrainTransformGroup& terrain) {
    const f32 unitsPerPixel = terrain.getTerrain().getUnitsPerPixel();
    for (auto& [name, element, desc] : detailLayers) {
        if (!fitLayerToTerrain(element, name, desc, terrain)) continue;
        // From pixels to world units: 8 pixels at 2 units each make a cell of 16.
        desc.cellSize *= unitsPerPixel;
        auto* const layer =
            new TerrainDetailTransformGroup(name.c_str(), desc, terrain.getTerrain(), streamQueue);
        terrain.addChild(layer, AppendChildIndex);
    }
    // Emptied so that a later call for another terrain does not create these layers again,
    // including those that were left out.
    detailLayers.clear();
}
