// The terrain elements of the "Scene" section: "TerrainTransformGroup" with its "Layer" and
// "InfoLayer" children, and the distance maps its layers read.

#include "base/core/Log.h"
#include "base/image/ImageFile.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/TerrainTransformGroup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// True only for the exact value "true"; false when absent.
bool readExactTrue(const char** attributes, const char* name, bool& out) {
    const char* const value = findAttribute(attributes, name);
    // The return value tells whether the attribute is present, not what it says. When it is
    // absent, out is untouched and the caller's default survives; a value such as "TRUE" returns
    // true but sets out to false.
    if (value == nullptr) return false;
    out = std::strcmp(value, "true") == 0;
    return true;
}

// Exactly three blank-separated floats.
bool readThreeFloats(const char* text, f32 out[3]) {
    if (text == nullptr) return false;
    const char* cursor = text;
    for (u32 i = 0; i < 3; ++i) {
        char* end = nullptr;
        // strtof skips leading white space itself and leaves end at cursor when it finds no
        // number, so a text with only two numbers fails on the third pass. By then out already
        // holds the first two, and callers must ignore it after a false result.
        out[i] = std::strtof(cursor, &end);
        if (end == cursor) return false;
        cursor = end;
    }
    while (*cursor == ' ' || *cursor == '\t' || *cursor == '\n' || *cursor == '\r') ++cursor;
    // Anything but white space after the third number, such as a fourth value, refuses the whole
    // text.
    return *cursor == '\0';
}

u8 colorByte(f32 value) {
    const f32 scaled = value * 255.0f;
    // The value is clamped before the cast, since converting a float outside the range of u8 is
    // undefined. The fraction is cut off, so 0.5 gives 127.5 and then 127. A NaN fails both
    // comparisons and becomes 0.
    return static_cast<u8>(scaled >= 255.0f ? 255.0f : scaled > 0.0f ? scaled : 0.0f);
}

// The problem text has to begin with the closing quote of the path and end with the line break, as
// neither is added here.
void logDistanceMapError(const char* kind, const std::string& path, const char* problem) {
    Log::getInstance()
        .writeText("Error: ")
        .writeText(kind)
        .writeText(" distance texture '")
        .writeText(path.c_str())
        .writeText(problem);
}

} // namespace

// Starts collecting a terrain. The real node cannot be made yet because its layers come as child
// elements, so the node attributes are kept on a placeholder and the rest in terrainDesc until
// endTerrainTransformGroup.
void Y3DLoader::startTerrainTransformGroup(Y3DLoader& loader, const char*,
                                           const char** attributes) {
    // Both are reset before the name is checked, so a nameless element leaves a null placeholder
    // and no layers from the terrain before it.
    loader.terrainPlaceholder.reset();
    loader.terrainDesc = TerrainDesc();
    const char* const name = findAttribute(attributes, "name");
    if (name == nullptr) return; // like the other node elements, nothing without a name
    loader.terrainPlaceholder = std::make_unique<TransformGroup>(name);
    loader.applyNodeAttributes(*loader.terrainPlaceholder, attributes, true, false, false);
    // The id starts at 0, which createTerrain takes to mean that the node is not entered in
    // nodeMap.
    i32 nodeId = 0;
    readIntegerAttribute(attributes, "nodeId", nodeId);
    loader.terrainNodeId = static_cast<u32>(nodeId);
    loader.readTerrainDesc(attributes);
}

void Y3DLoader::readTerrainDesc(const char** attributes) {
    TerrainDesc& desc = terrainDesc;
    if (const char* const path = getFilePath(findAttribute(attributes, "heightMapId")))
        desc.heightmapFile = path;
    if (const char* const path = getFilePath(findAttribute(attributes, "globalLayerMapId")))
        desc.globalLayerMapFile = path;
    readFloatAttribute(attributes, "globalLayerWeight", desc.globalLayerWeight);
    readFloatAttribute(attributes, "maxLODDistance", desc.maxLODDistance);
    readFloatAttribute(attributes, "heightScale", desc.heightScale);
    readFloatAttribute(attributes, "unitsPerPixel", desc.unitsPerPixel);
    readFloatAttribute(attributes, "lodBlendStart", desc.lodBlendStart);
    readFloatAttribute(attributes, "lodBlendEnd", desc.lodBlendEnd);
    // The dynamic distances start from the static ones just read and are then replaced by their
    // own attributes if present. A file that gives only a lodBlendStart of 100 gets 100 for both,
    // so these copies must stay between the two groups of reads.
    desc.lodBlendStartDynamic = desc.lodBlendStart;
    desc.lodBlendEndDynamic = desc.lodBlendEnd;
    readFloatAttribute(attributes, "lodBlendStartDynamic", desc.lodBlendStartDynamic);
    readFloatAttribute(attributes, "lodBlendEndDynamic", desc.lodBlendEndDynamic);
    readUIntAttribute(attributes, "patchSize", desc.patchSize);
    readUIntAttribute(attributes, "lodTextureSize", desc.lodTextureSize);
    readExactTrue(attributes, "dynamicLodTexture", desc.dynamicLodTexture);
    readExactTrue(attributes, "patchVisibility", desc.patchVisibility);
}

void Y3DLoader::startLayer(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const detailMap = loader.getFilePath(findAttribute(attributes, "detailMapId"));
    const char* const weightMap = loader.getFilePath(findAttribute(attributes, "weightMapId"));
    TerrainLayerDesc layer;
    // Both map files and the unit size are required; a layer lacking one of them is left out
    // without a log line.
    if (detailMap == nullptr || weightMap == nullptr ||
        !readFloatAttribute(attributes, "unitSize", layer.unitSize))
        return;
    const char* name = findAttribute(attributes, "name");
    // The name falls back to the "detailMap" attribute and then to a fixed text, so a layer is not
    // refused for having no name.
    if (name == nullptr) name = findAttribute(attributes, "detailMap");
    layer.name = name != nullptr ? name : "UnnamedLayer";
    layer.detailMapFile = detailMap;
    layer.weightMapFile = weightMap;
    const char* const plane = findAttributeOrEmpty(attributes, "plane");
    // The plane is stored as a number: 0.5 for "xy", 1 for "zy", and 0 for other text or a missing
    // attribute.
    layer.plane = std::strcmp(plane, "xy") == 0 ? 0.5f : std::strcmp(plane, "zy") == 0 ? 1.0f : 0.0f;
    readFloatAttribute(attributes, "distanceMapUnitSize", layer.distanceMapUnitSize);
    loader.readLayerDistanceMap(attributes, layer);
    loader.terrainDesc.layers.push_back(std::move(layer));
}

void Y3DLoader::readLayerDistanceMap(const char** attributes, TerrainLayerDesc& layer) {
    // A distance map file takes precedence over "distanceColor". If it fails to load, the pixels
    // are cleared and the colour attribute is still not consulted.
    if (const char* const path = getFilePath(findAttribute(attributes, "distanceMapId"))) {
        layer.distanceMapFile = path;
        if (!loadDistanceMap(path, "Terrain", layer.distanceColor, layer.distanceWidth,
                             layer.distanceHeight))
            layer.distanceColor.clear();
        return;
    }
    f32 color[3];
    if (!readThreeFloats(findAttribute(attributes, "distanceColor"), color)) return;
    // A plain colour is stored as a map of one RGB pixel, so it has the same form as a loaded
    // file. The text "1 0.5 0" gives the bytes 255, 127 and 0 with a width and height of 1.
    layer.distanceColor = {colorByte(color[0]), colorByte(color[1]), colorByte(color[2])};
    layer.distanceWidth = layer.distanceHeight = 1;
}

void Y3DLoader::startInfoLayer(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const name = findAttribute(attributes, "name");
    const char* const file = loader.getFilePath(findAttribute(attributes, "fileId"));
    if (name == nullptr || file == nullptr) return;
    // The channel count is 1 unless "numChannels" gives another.
    TerrainInfoLayerDesc info{name, file, 1};
    readUIntAttribute(attributes, "numChannels", info.numChannels);
    loader.terrainDesc.infoLayers.push_back(std::move(info));
}

// Copies the RGB pixels of a distance map to the caller, decoding each file once and keeping it in
// distanceMaps under its path. Failures are not kept, so a bad file is tried and logged again at
// the next request. On failure the output arguments are left unchanged.
bool Y3DLoader::loadDistanceMap(const std::string& path, const char* kind,
                                std::vector<u8>& pixels, u32& width, u32& height) {
    auto found = distanceMaps.find(path);
    if (found == distanceMaps.end()) {
        RawImage image;
        if (!loadImageFile(path.c_str(), image, 0)) {
            logDistanceMapError(kind, path, "' not found.\n");
            return false;
        }
        const bool rgb = image.channels == 3 && image.bytesPerChannel == 1 &&
                         image.layout == ImageLayoutRgb && image.numMipMaps == 0;
        DistanceMap map;
        if (rgb) {
            map.width = image.width;
            map.height = image.height;
            // The cast makes the product of width, height and 3 bytes per pixel use size_t rather
            // than 32-bit arithmetic.
            map.pixels.assign(image.data, image.data + static_cast<size_t>(image.width) *
                                                           image.height * 3);
        }
        // The decoded data is freed whether or not the format was accepted, and only after the
        // pixels have been copied out.
        std::free(image.data);
        if (!rgb) {
            logDistanceMapError(kind, path, "' incorrect format. Must be 8bit RGB format.\n");
            return false;
        }
        found = distanceMaps.emplace(path, std::move(map)).first;
    }
    pixels = found->second.pixels;
    width = found->second.width;
    height = found->second.height;
    return true;
}

void Y3DLoader::endTerrainTransformGroup(Y3DLoader& loader, const char*) {
    // A terrain is made only if it had a name and at least one accepted layer.
    if (loader.terrainPlaceholder != nullptr && !loader.terrainDesc.layers.empty())
        loader.createTerrain();
    loader.terrainPlaceholder.reset();
    // The detail and foliage lists are emptied even when no terrain was made, so they cannot carry
    // over to the next one.
    loader.detailLayers.clear();
    loader.foliageLayers.clear();
}

void Y3DLoader::createTerrain() {
    TransformGroup& placeholder = *terrainPlaceholder;
    TerrainTransformGroup* const terrain =
        new TerrainTransformGroup(placeholder.getName(), terrainDesc, streamQueue);
    if (terrainNodeId != 0) nodeMap.emplace(terrainNodeId, terrain);
    // Translation and rotation come from the placeholder, but its scale is replaced by 1 on each
    // axis.
    terrain->setTRS(placeholder.getTranslation(), placeholder.getRotation(), {1.0f, 1.0f, 1.0f});
    if (placeholder.isVisible() != terrain->isVisible()) {
        terrain->setFlags(NodeFlagVisible, placeholder.isVisible());
        terrain->markDirty(DirtyVisibility, DirtyModeOrdinary);
    }
    terrain->setObjectMask(placeholder.getObjectMask());
    currentParent->addChild(terrain, AppendChildIndex);
    createFoliageLayers(*terrain);
    createDetailLayers(*terrain);
    const PhysicsObject* const object = placeholder.getPhysicsObject();
    constexpr u32 StaticBody = PhysicsObjectRigidBody | PhysicsObjectStatic;
    // Physics is taken over only from a body that has both the rigid body and static bits and
    // neither the dynamic nor the kinematic bit. The rigid body bit is also what justifies the
    // static_cast below.
    if (object == nullptr || (object->flags & StaticBody) != StaticBody ||
        (object->flags & (PhysicsObjectDynamic | PhysicsObjectKinematic)) != 0)
        return;
    const auto& body = static_cast<const PhysicsRBObject&>(*object);
    // The terrain gets a new object with copied settings, because the existing one belongs to the
    // placeholder, which endTerrainTransformGroup destroys right after this method.
    PhysicsRBObject* const copy = new PhysicsRBObject(terrain);
    copy->collisionMask = body.collisionMask;
    copy->restitution = body.restitution;
    copy->dynamicFriction = body.dynamicFriction;
    copy->staticFriction = body.staticFriction;
    copy->skinWidth = body.skinWidth;
    copy->flags |= StaticBody;
    // The changed bits name the settings copied above; the single friction bit stands for both
    // dynamic and static friction.
    copy->changedSettings |= PhysicsRBChangeCollisionMask | PhysicsRBChangeRestitution |
                             PhysicsRBChangeFriction | PhysicsRBChangeSkinWidth | StaticBody;
    terrain->setPhysicsObject(copy);
}
