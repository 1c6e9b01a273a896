// The node elements of the "Scene" section besides transform groups: cameras, lights,
// audio sources and navigation meshes, each a new node linked under the current parent.

#include "base/animals/NavigationMeshScenegraphNode.h"
#include "base/core/Log.h"
#include "base/scene/AudioSource.h"
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/scene/Y3DAttributes.h"
#include "base/scene/Y3DLoader.h"

#include <span>
#include <strings.h>

namespace {

constexpr f32 DefaultAudioRange = 10.0f;
// The part of the range used as inner range when the file gives none: the default range of 10
// yields 3.3.
constexpr f32 InnerRangeShare = 0.33f;

struct LightTypeName {
    const char* name;
    u32 type;
};
constexpr LightTypeName lightTypeNames[] = {
    {"point", LightTypePoint},
    {"ambient", LightTypeAmbient},
    {"directional", LightTypeDirectional},
    {"spot", LightTypeSpot},
};

// Ties an attribute name to a member of LightSourceDesc, so that one loop in readLightFloats can
// fill any list of floats; a further float setting needs only another row.
struct LightFloat {
    const char* name;
    f32 LightSourceDesc::*field;
};
constexpr LightFloat shadowMapFloats[] = {
    {"depthMapBias", &LightSourceDesc::depthMapBias},
    {"depthMapSlopeScaleBias", &LightSourceDesc::depthMapSlopeScaleBias},
    {"depthMapSlopeClamp", &LightSourceDesc::depthMapSlopeClamp},
};
constexpr LightFloat shadowRangeFloats[] = {
    {"shadowPerspectiveParameter", &LightSourceDesc::shadowPerspectiveParameter},
    {"shadowFarDistance", &LightSourceDesc::shadowFarDistance},
    {"shadowExtrusionDistance", &LightSourceDesc::shadowExtrusionDistance},
};

// The light a scene file describes when it names nothing but the light.
LightSourceDesc sceneLightDefaults() {
    // Fields not set here, such as the colours and the emit and shadow flags, start with whatever
    // LightSourceDesc itself gives them.
    LightSourceDesc desc;
    desc.type = LightTypeAmbient;
    desc.depthMapBias = 0.005f;
    desc.depthMapSlopeScaleBias = 0.005f;
    desc.depthMapSlopeClamp = 0.02f;
    desc.depthMapResolution = 512;
    desc.shadowPerspectiveParameter = 5.0f;
    desc.shadowFarDistance = 80.0f;
    desc.shadowExtrusionDistance = 200.0f;
    desc.numShadowMapSplits = 1;
    desc.shadowMapSplitDistancesParameter = 0.4f;
    desc.range = 1.0f;
    desc.decayRate = 2;
    desc.coneAngle = 60.0f;
    desc.dropOff = 4.0f;
    return desc;
}

// Letter case does not matter, so "Spot" and "SPOT" both give a spot light. A missing or unknown
// type becomes ambient without a message.
u32 readLightType(const char** attributes) {
    const char* const type = findAttribute(attributes, "type");
    if (type == nullptr) return LightTypeAmbient;
    for (const LightTypeName& entry : lightTypeNames) {
        if (strcasecmp(type, entry.name) == 0) return entry.type;
    }
    return LightTypeAmbient;
}

void readLightFloats(LightSourceDesc& desc, const char** attributes,
                     std::span<const LightFloat> fields) {
    for (const LightFloat& field : fields)
        readFloatAttribute(attributes, field.name, desc.*field.field);
}

// Reached only for lights that cast shadow maps; for the others these fields keep the values of
// sceneLightDefaults, even if the file has attributes for them.
void readShadowSettings(LightSourceDesc& desc, const char** attributes) {
    readLightFloats(desc, attributes, shadowMapFloats);
    // Read into a signed local because the field is unsigned; without the attribute the default of
    // 512 stays.
    i32 resolution = 0;
    if (readIntegerAttribute(attributes, "depthMapResolution", resolution))
        desc.depthMapResolution = static_cast<u32>(resolution);
    readTrueFlagAttribute(attributes, "shadowPerspective", desc.shadowPerspective);
    readLightFloats(desc, attributes, shadowRangeFloats);
    readUIntAttribute(attributes, "numShadowMapSplits", desc.numShadowMapSplits);
    readFloatAttribute(attributes, "shadowMapSplitDistancesParameter",
                       desc.shadowMapSplitDistancesParameter);
}

// Lays the file's attributes over the scene defaults, so the defaults must be in place before the
// first read. The type and castShadowMap have to be read ahead of the branches that test them.
LightSourceDesc readLightDesc(const char** attributes) {
    LightSourceDesc desc = sceneLightDefaults();
    desc.type = readLightType(attributes);
    readVectorAttribute(attributes, "diffuseColor", desc.diffuseColor);
    readTrueFlagAttribute(attributes, "emitDiffuse", desc.emitDiffuse);
    readVectorAttribute(attributes, "specularColor", desc.specularColor);
    readTrueFlagAttribute(attributes, "emitSpecular", desc.emitSpecular);
    readTrueFlagAttribute(attributes, "castShadowMap", desc.castShadowMap);
    if (desc.castShadowMap) readShadowSettings(desc, attributes);
    readFloatAttribute(attributes, "range", desc.range);
    readUIntAttribute(attributes, "decayRate", desc.decayRate);
    // The cone belongs to spot lights: a point light with a coneAngle of 30 in the file still
    // keeps 60.
    if (desc.type == LightTypeSpot) {
        readFloatAttribute(attributes, "coneAngle", desc.coneAngle);
        readFloatAttribute(attributes, "dropOff", desc.dropOff);
    }
    return desc;
}

} // namespace

// The common last step for the nodes in this file: attributes are applied first, and linking then
// makes the node the current parent, so elements nested in it land beneath it. The two constants
// mean that no compound is forced and that the node id is registered.
void Y3DLoader::linkNewNode(TransformGroup* node, const char** attributes, bool readPhysics) {
    applyNodeAttributes(*node, attributes, readPhysics, false, true);
    linkNode(node);
}

// Without a name, fov, nearClip and farClip no camera is made. The current parent then stays as it
// was, so nodes nested in the skipped element are linked under the camera's would-be parent.
void Y3DLoader::startCamera(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    f32 fov = 0.0f;
    f32 nearClip = 0.0f;
    f32 farClip = 0.0f;
    // Evaluation stops at the first missing value, and as nothing has been allocated yet, the
    // early return has nothing to release.
    if (name == nullptr || !readFloatAttribute(attributes, "fov", fov) ||
        !readFloatAttribute(attributes, "nearClip", nearClip) ||
        !readFloatAttribute(attributes, "farClip", farClip))
        return;
    loader.linkNewNode(new Camera(name, fov, nearClip, farClip), attributes, false);
}

// Only the name is required; a light that gives nothing else is an ambient light with the scene
// defaults.
void Y3DLoader::startLight(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    if (name == nullptr) return;
    LightSource* const light = new LightSource(name, readLightDesc(attributes));
    u32 mask = 0;
    // The setter is called only when the attribute was read, so otherwise the light keeps the mask
    // it was constructed with, not the 0 above.
    if (readMaskAttribute(attributes, "affectedLightMasks", mask)) light->setAffectedLightMask(mask);
    loader.linkNewNode(light, attributes, false);
}

// Needs a name and a fileId that fileMap already holds when this element is reached; an unknown id
// logs a warning and makes no node.
void Y3DLoader::startAudioSource(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    i32 fileId = 0;
    if (name == nullptr || !readIntegerAttribute(attributes, "fileId", fileId)) return;
    const auto file = loader.fileMap.find(static_cast<u32>(fileId));
    if (file == loader.fileMap.end()) {
        Log::getInstance()
            .writeText("Warning: AudioSource ")
            .writeText(name)
            .writeText(" file not found.\n");
        return;
    }
    f32 range = DefaultAudioRange;
    readFloatAttribute(attributes, "range", range);
    // Worked out after the range has been read, so it follows the file's value: a range of 30
    // gives 9.9 unless innerRange overrides it.
    f32 innerRange = range * InnerRangeShare;
    readFloatAttribute(attributes, "innerRange", innerRange);
    f32 volume = 1.0f;
    readFloatAttribute(attributes, "volume", volume);
    u32 loops = 0;
    readUIntAttribute(attributes, "loops", loops);
    // The source gets the queue that was passed to loadFile, so that queue has to outlive any use
    // the source makes of it.
    AudioSource* const source = new AudioSource(name, file->second.c_str(), range, innerRange,
                                                volume, loops, loader.streamQueue);
    loader.linkNewNode(source, attributes, false);
}

// Puts a mesh from navigationMeshMap into the scene. The mesh is found by shapeId and must be in
// the map before this element is read; two nodes with the same shapeId are given the same map
// entry.
void Y3DLoader::startNavigationMeshNode(Y3DLoader& loader, const char*,
                                        const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    i32 shapeId = 0;
    if (name == nullptr || !readIntegerAttribute(attributes, "shapeId", shapeId)) return;
    const auto mesh = loader.navigationMeshMap.find(static_cast<u32>(shapeId));
    // Unlike a missing audio file, an unknown shapeId is skipped without a warning.
    if (mesh == loader.navigationMeshMap.end()) return;
    NavigationMeshScenegraphNode* const node = new NavigationMeshScenegraphNode(name);
    node->setNavigationMesh(mesh->second);
    loader.linkNewNode(node, attributes, false);
}
