// The "Materials" section of a Y3D file: each "Material" fills the loader's description
// element by element (colours, switches, texture maps, custom shader inputs) and becomes a
// shared material of the material manager under its "materialId" when it ends.

#include "base/core/Log.h"
#include "base/core/ResourceManager.h"
#include "base/render/MaterialManager.h"
#include "base/render/Texture.h"
#include "base/render/TextureDesc.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

namespace {

// Turns the attributes of a material and its child elements into one MaterialDesc held in the
// loader's materialRecord, then exchanges that description for a material from MaterialManager.
// startMaterial resets the record and reads the plain values, the map and custom handlers add to
// the same description, and endMaterial fills gaps, obtains the material and drops the texture and
// shader references. The handlers share state only through this record, so they work on one
// material at a time and depend on startMaterial having run first. findMaterial later answers
// lookups by id for materials that were registered.
constexpr u32 MaxCustomNameLength = MaterialDesc::CustomNameSize - 1;
constexpr u32 MaxBlendDistances = 3;
constexpr u32 CustomParameterValues = 4;
constexpr f32 BumpDepthScale = 0.035f;

// Present: up to count blank-separated floats into out; components not given keep theirs.
bool readColor(const char** attributes, const char* name, f32* out, u32 count) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    parseFloatArray(value, std::span<f32>(out, count));
    return true;
}

// A true-flag: true only when present and "true" without regard to case.
bool isTrue(const char** attributes, const char* name) {
    return readBoolAttribute(attributes, name);
}

// A false-flag that is false: present and "false" without regard to case.
bool isFalse(const char** attributes, const char* name) {
    // Starting from true makes an absent attribute count as "not false", so callers change a
    // default only when the file spells out the opposite.
    bool value = true;
    readFalseFlagAttribute(attributes, name, value);
    return !value;
}

// The fallback covers only an absent attribute. Text that is present but not numeric goes through
// atoi and gives 0.
i32 readInteger(const char** attributes, const char* name, i32 otherwise) {
    const char* const value = findAttribute(attributes, name);
    return value != nullptr ? std::atoi(value) : otherwise;
}

void readCFloat(const char** attributes, const char* name, f32& out) {
    if (const char* const value = findAttribute(attributes, name))
        out = static_cast<f32>(std::atof(value));
}

void logCustomNameError(const char* what, const char* name) {
    Log::getInstance()
        .writeText("Error: too long custom ")
        .writeText(what)
        .writeText(" name '")
        .writeText(name)
        .writeText("'! Maximal ")
        .writeUInt(MaterialDesc::CustomNameSize)
        .writeText("allowed.\n");
}

void logCustomCountError(const char* what, u32 maximum) {
    Log::getInstance()
        .writeText("Error: too many custom ")
        .writeText(what)
        .writeText("! Maximal ")
        .writeUInt(maximum)
        .writeText("allowed.\n");
}

// Up to four numbers, each followed by exactly one separator character.
void readParameterValues(const char* p, f32 (&out)[CustomParameterValues]) {
    // Zeroing first gives components that the text leaves out a defined value: "1 2" ends as 1, 2,
    // 0, 0.
    std::fill(std::begin(out), std::end(out), 0.0f);
    for (f32& value : out) {
        if (*p == '\0') return;
        p = parseFloat(p, value);
        // The end has to be tested again before the separator is skipped, otherwise the increment
        // would step past the terminator and the next round would read beyond the string.
        if (*p == '\0') return;
        ++p;
    }
}

} // namespace

Y3DLoader::MaterialRecord::MaterialRecord() {
    description.setDefaults();
}

// Begins a material by wiping what the previous one left in the shared record. The has... flags
// remember which colours the file really gave, because endMaterial cannot tell a given colour from
// a default by its value.
void Y3DLoader::startMaterial(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialRecord& record = loader.materialRecord;
    MaterialDesc& desc = record.description;
    desc.setDefaults();
    const char* const name = findAttribute(attributes, "name");
    // The text is kept in the record, so the pointer from c_str stays valid only while record.name
    // is left unchanged. An absent name becomes an empty string rather than null.
    record.name = name != nullptr ? name : "";
    desc.name = record.name.c_str();
    // An absent or non-numeric id becomes 0, which endMaterial treats as "do not register".
    record.materialId = static_cast<u32>(readInteger(attributes, "materialId", 0));
    // Alpha starts at 1, so a colour with three components such as "1 0 0" becomes opaque red: 1,
    // 0, 0, 1.
    const f32 noColor[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(record.diffuseColor, noColor, sizeof(noColor));
    record.hasDiffuseColor = readColor(attributes, "diffuseColor", record.diffuseColor, 4);
    readColor(attributes, "ambientColor", desc.ambientColor, 3);
    std::memcpy(record.emissiveColor, noColor, sizeof(noColor));
    record.hasEmissiveColor = readColor(attributes, "emissiveColor", record.emissiveColor, 4);
    readCFloat(attributes, "cosPower", desc.cosPower);
    record.hasSpecularColor = readColor(attributes, "specularColor", desc.specularColor, 3);
    // These switches work in one direction only. Writing alphaBlending="false" or allowFog="true"
    // leaves whatever setDefaults chose.
    if (isTrue(attributes, "alphaBlending")) desc.alphaBlending = true;
    readCFloat(attributes, "emissiveCoeff", desc.emissiveCoeff);
    if (isFalse(attributes, "allowFog")) desc.allowFog = false;
    if (isTrue(attributes, "allowVolumeFog")) desc.allowVolumeFog = true;
    if (isFalse(attributes, "allowSubsequentPasses")) desc.allowSubsequentPasses = false;
    if (const char* const shaderPath = loader.getFilePath(findAttribute(attributes, "customShaderId")))
        desc.customShader = MaterialManager::getInstance().getCustomShader(shaderPath);
}

// Completes the description, trades it for a material and gives up the references gathered on the
// way. The order matters: getMaterial has to see the filled gaps, and the references may go only
// after it has read them.
void Y3DLoader::endMaterial(Y3DLoader& loader, const char*) {
    MaterialRecord& record = loader.materialRecord;
    MaterialDesc& desc = record.description;
    MaterialManager& materials = MaterialManager::getInstance();
    // A map from a file wins over a plain colour. The one-colour texture is stored in the same
    // field as a loaded map, so releaseMaterialReferences lets go of it in the same way.
    if (desc.emissiveMap == nullptr && record.hasEmissiveColor)
        desc.emissiveMap = materials.getSingleColorTexture(record.emissiveColor, loader.streamQueue);
    if (desc.baseMap == nullptr && record.hasDiffuseColor)
        desc.baseMap = materials.getSingleColorTexture(record.diffuseColor, loader.streamQueue);
    // With a gloss map but no specularColor in the file, white replaces the default, so the
    // default colour does not tint the map.
    if (desc.glossMap != nullptr && !record.hasSpecularColor)
        desc.specularColor[0] = desc.specularColor[1] = desc.specularColor[2] = 1.0f;
    BkMaterial* const material = materials.getMaterial(desc);
    // Id 0 means that no element can refer to this material through the map, so the reference is
    // given back at once instead of being stored.
    if (record.materialId == 0)
        loader.releaseMaterial(material);
    else
        loader.addMaterial(record.materialId, material);
    loader.releaseMaterialReferences();
    desc.setDefaults();
}

// Gives back the textures and the custom shader that the description holds. The closing
// setDefaults clears the pointers, so a second call does not release the same references again.
void Y3DLoader::releaseMaterialReferences() {
    MaterialDesc& desc = materialRecord.description;
    for (Texture* const texture :
         {desc.baseMap, desc.normalMap, desc.glossMap, desc.emissiveMap, desc.reflectionMap})
        releaseTexture(texture);
    // Only the first customMapCount entries belong to this material; slots beyond the count must
    // not be read.
    for (u32 i = 0; i < desc.customMapCount; ++i) releaseTexture(desc.customMaps[i]);
    releaseCustomShader(desc.customShader);
    desc.setDefaults();
}

// Returns null when no file path results from "fileId". Otherwise the caller has to store the
// texture in the description or release it. Wrapping is on unless "wrap" is "false".
Texture* Y3DLoader::loadMapTexture(const char** attributes) const {
    const char* const path = getFilePath(findAttribute(attributes, "fileId"));
    if (path == nullptr) return nullptr;
    const TextureDesc textureDesc(!isFalse(attributes, "wrap"));
    ResourceManager& resources = ResourceManager::getInstance();
    // The guard is held until the function returns, so the whole loadResource call runs under the
    // resource manager's lock.
    const std::lock_guard guard(resources.getLock());
    return static_cast<Texture*>(
        resources.loadResource(streamQueue, path, Resource::TextureType, &textureDesc, true));
}

namespace {

// The plain maps load their texture only while the field is empty: a second element of the
// same kind in one material is ignored.
void loadMapOnce(Y3DLoader& loader, Texture*& field, const char** attributes,
                 Texture* (Y3DLoader::*load)(const char**) const) {
    // If a load returns null the field stays empty, so a later element of the same kind gets
    // another try.
    if (field == nullptr) field = (loader.*load)(attributes);
}

} // namespace

void Y3DLoader::startTexture(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialDesc& desc = loader.materialRecord.description;
    loadMapOnce(loader, desc.baseMap, attributes, &Y3DLoader::loadMapTexture);
}

void Y3DLoader::startNormalmap(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialDesc& desc = loader.materialRecord.description;
    loadMapOnce(loader, desc.normalMap, attributes, &Y3DLoader::loadMapTexture);
    f32 depth = 0.0f;
    // The factor is applied only to a value from the file: a bumpDepth of 2 is stored as 0.07. A
    // second Normalmap element can still change the depth although its texture is ignored.
    if (readFloatAttribute(attributes, "bumpDepth", depth)) desc.bumpDepth = depth * BumpDepthScale;
}

void Y3DLoader::startGlossmap(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialDesc& desc = loader.materialRecord.description;
    loadMapOnce(loader, desc.glossMap, attributes, &Y3DLoader::loadMapTexture);
}

void Y3DLoader::startEmissivemap(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialDesc& desc = loader.materialRecord.description;
    loadMapOnce(loader, desc.emissiveMap, attributes, &Y3DLoader::loadMapTexture);
}

void Y3DLoader::startReflectionmap(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const type = findAttribute(attributes, "type");
    // Without "type" the whole element is skipped, including the switch and the numeric settings
    // below.
    if (type == nullptr) return;
    MaterialDesc& desc = loader.materialRecord.description;
    desc.hasReflectionMap = true;
    loadMapOnce(loader, desc.reflectionMap, attributes, &Y3DLoader::loadMapTexture);
    desc.reflectionMapResolution =
        static_cast<u32>(readInteger(attributes, "resolution", static_cast<i32>(desc.reflectionMapResolution)));
    // A loaded texture counts as a cube map whatever "type" says. Without one, only the exact
    // lower-case text "cube" selects it.
    desc.reflectionMapIsCube = desc.reflectionMap != nullptr || std::strcmp(type, "cube") == 0;
    readFloatAttribute(attributes, "refractiveIndex", desc.refractiveIndex);
    readFloatAttribute(attributes, "bumpScale", desc.reflectionBumpScale);
    desc.reflectionObjectMask =
        static_cast<u32>(readInteger(attributes, "objectMask", static_cast<i32>(desc.reflectionObjectMask)));
}

void Y3DLoader::startRefractionmap(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialDesc& desc = loader.materialRecord.description;
    desc.hasRefractionMap = true;
    readFloatAttribute(attributes, "coeff", desc.refractionCoeff);
    readFloatAttribute(attributes, "bumpScale", desc.refractionBumpScale);
}

void Y3DLoader::startDepthBlendmap(Y3DLoader& loader, const char*, const char** attributes) {
    MaterialDesc& desc = loader.materialRecord.description;
    desc.hasDepthBlendMap = true;
    desc.depthBlendMapResolution = static_cast<u32>(
        readInteger(attributes, "resolution", static_cast<i32>(desc.depthBlendMapResolution)));
    if (const char* p = findAttribute(attributes, "blendDistances")) {
        // Distances missing at the end of the text keep the values they had before.
        for (u32 i = 0; i < MaxBlendDistances && *p != '\0'; ++i)
            p = parseFloat(p, desc.blendDistances[i]);
    }
    readUIntAttribute(attributes, "objectMask", desc.depthBlendObjectMask);
}

void Y3DLoader::startCustommap(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const name = findAttribute(attributes, "name");
    if (name == nullptr) return;
    // The texture is loaded before the name and count checks, so both rejecting branches below
    // must release it.
    Texture* const texture = loader.loadMapTexture(attributes);
    if (texture == nullptr) return;
    MaterialDesc& desc = loader.materialRecord.description;
    // The limit is one less than CustomNameSize, which leaves room for the terminator that strcpy
    // writes.
    if (std::strlen(name) > MaxCustomNameLength) {
        logCustomNameError("texture", name);
        loader.releaseTexture(texture);
    } else if (desc.customMapCount == MaterialDesc::MaxCustomMaps) {
        logCustomCountError("textures", MaterialDesc::MaxCustomMaps);
        loader.releaseTexture(texture);
    } else {
        // Raising the count hands the texture to the description, and releaseMaterialReferences
        // will release it from there. Names are not compared, so two maps with the same name take
        // two slots.
        desc.customMaps[desc.customMapCount] = texture;
        std::strcpy(desc.customMapNames[desc.customMapCount], name);
        ++desc.customMapCount;
    }
}

void Y3DLoader::startCustomParameter(Y3DLoader& loader, const char*, const char** attributes) {
    const char* const name = findAttribute(attributes, "name");
    const char* const value = findAttribute(attributes, "value");
    // An incomplete parameter is dropped without a message, while one that is too long or too many
    // is logged.
    if (name == nullptr || value == nullptr) return;
    MaterialDesc& desc = loader.materialRecord.description;
    if (std::strlen(name) > MaxCustomNameLength) {
        logCustomNameError("parameter", name);
    } else if (desc.customParameterCount == MaterialDesc::MaxCustomParameters) {
        logCustomCountError("parameters", MaterialDesc::MaxCustomParameters);
    } else {
        readParameterValues(value, desc.customParameterValues[desc.customParameterCount]);
        std::strcpy(desc.customParameterNames[desc.customParameterCount], name);
        ++desc.customParameterCount;
    }
}

// Gives null for an id that was not registered, so callers have to test the result.
BkMaterial* Y3DLoader::findMaterial(u32 materialId) const {
    const auto it = materialMap.find(materialId);
    return it != materialMap.end() ? it->second : nullptr;
}
