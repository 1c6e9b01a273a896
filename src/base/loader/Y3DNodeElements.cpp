// The node elements of the "Scene" section besides transform groups: shapes and particle
// systems cloned from the prototypes of the sections before, cameras, lights, audio
// sources and navigation meshes, each a new node linked under the current parent.

#include "base/navigation/NavigationMeshScenegraphNode.h"
#include "base/core/Log.h"
#include "base/physics/DestructionShape.h"
#include "base/render/BkMaterial.h"
#include "base/scene/AudioSource.h"
#include "base/scene/BkShape.h"
#include "base/scene/Camera.h"
#include "base/scene/LightSource.h"
#include "base/loader/Y3DAttributes.h"
#include "base/scene/Geometry.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/ParticleSystem.h"
#include "base/util/StringUtil.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Creates scene nodes from element attributes and links them into the graph the loader is
// building. Each start method calls beginNodeElement, checks the attributes it needs, builds or
// clones its node, applies the common node attributes and links the node last. Shapes, particle
// systems, audio files and navigation meshes are looked up by id in the loader's maps, so the
// sections that fill those maps have to be read first. References to other nodes, namely skin
// bones and emitter shapes, are only queued in skinBindings and emitterLinks.
constexpr f32 DefaultAudioRange = 10.0f;
constexpr f32 SinglePrecisionPi = 3.1415927f;
constexpr u32 NavMeshMaskShift = 10;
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

// Pairs an attribute name with the description field it fills, so one loop can read a whole table
// and a new setting needs only a new row.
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
    // The readers overwrite a field only when its attribute is there, so these values decide what
    // a sparse light element gets. The shadow and spot values are set for lights of other kinds
    // too, which simply never read those attributes.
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

// Letter case does not matter, so "Spot" and "spot" give the same type. An absent or unknown type
// silently becomes ambient.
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

void readShadowSettings(LightSourceDesc& desc, const char** attributes) {
    readLightFloats(desc, attributes, shadowMapFloats);
    // The attribute is read into a signed variable and converted only on success, so an absent
    // depthMapResolution keeps 512.
    i32 resolution = 0;
    if (readIntegerAttribute(attributes, "depthMapResolution", resolution))
        desc.depthMapResolution = static_cast<u32>(resolution);
    readTrueFlagAttribute(attributes, "shadowPerspective", desc.shadowPerspective);
    readLightFloats(desc, attributes, shadowRangeFloats);
    readUIntAttribute(attributes, "numShadowMapSplits", desc.numShadowMapSplits);
    readFloatAttribute(attributes, "shadowMapSplitDistancesParameter",
                       desc.shadowMapSplitDistancesParameter);
}

// Builds the description by laying the attributes over sceneLightDefaults. The type and
// castShadowMap must be read before the tests that depend on them.
LightSourceDesc readLightDesc(const char** attributes) {
    LightSourceDesc desc = sceneLightDefaults();
    desc.type = readLightType(attributes);
    readVectorAttribute(attributes, "diffuseColor", desc.diffuseColor);
    readTrueFlagAttribute(attributes, "emitDiffuse", desc.emitDiffuse);
    readVectorAttribute(attributes, "specularColor", desc.specularColor);
    readTrueFlagAttribute(attributes, "emitSpecular", desc.emitSpecular);
    readTrueFlagAttribute(attributes, "castShadowMap", desc.castShadowMap);
    // Shadow attributes on a light that casts no shadow map are not looked at, and the defaults
    // stay.
    if (desc.castShadowMap) readShadowSettings(desc, attributes);
    readFloatAttribute(attributes, "range", desc.range);
    readUIntAttribute(attributes, "decayRate", desc.decayRate);
    // Only a spot light reads its cone. For other types coneAngle stays 60 and dropOff stays 4,
    // even if the file gives them.
    if (desc.type == LightTypeSpot) {
        readFloatAttribute(attributes, "coneAngle", desc.coneAngle);
        readFloatAttribute(attributes, "dropOff", desc.dropOff);
    }
    return desc;
}

bool isSet(const char** attributes, const char* name) {
    bool value = false;
    return readTrueFlagAttribute(attributes, name, value) && value;
}

// The shadow flags both kinds of shapes read, added to flags.
u32 addShadowFlags(u32 flags, const char** attributes) {
    if (isSet(attributes, "castsShadows")) flags |= ShapeFlagCastsShadows;
    if (isSet(attributes, "receiveShadows")) flags |= ShapeFlagReceiveShadows;
    return flags;
}

u32 addShapeFlags(u32 flags, const char** attributes) {
    flags = addShadowFlags(flags, attributes);
    if (isSet(attributes, "nonRenderable")) flags |= ShapeFlagNonRenderable;
    // The low eight bits of the mask go to bits 10 to 17: a mask of 5 adds 0x1400, and 0x105 adds
    // the same because higher bits are cut off. When buildNavMeshMask is present, even as 0,
    // buildNavMesh is not consulted.
    u32 mask = 0;
    if (readUIntAttribute(attributes, "buildNavMeshMask", mask))
        flags |= (mask & 0xFF) << NavMeshMaskShift;
    else if (isSet(attributes, "buildNavMesh"))
        flags |= ShapeFlagNavMeshBuildMask;
    return flags;
}

// The comma-separated ids of "materialIds", each read by readId.
std::vector<u32> readMaterialIds(const char** attributes, u32 (*readId)(const char*)) {
    std::vector<u32> ids;
    const char* p = findAttribute(attributes, "materialIds");
    if (p == nullptr || *p == '\0') return ids;
    for (;;) {
        ids.push_back(readId(p));
        // The search for the comma starts at the beginning of the current entry, so it does not
        // matter where readId stopped. With readInteger, "12,,5" gives 12, 0 and 5, because an
        // empty entry reads as 0.
        p = std::strchr(p, ',');
        if (p == nullptr) return ids;
        ++p;
    }
}

u32 readDigits(const char* text) {
    return parseUInt(text);
}

// strtol stops at the comma after the number. A negative id wraps around, so "-1" becomes
// 4294967295.
u32 readInteger(const char* text) {
    return static_cast<u32>(std::strtol(text, nullptr, 10));
}

// How the materials of one kind of shape are read and a missing one is reported.
struct MaterialListReading {
    u32 (*readId)(const char*);
    const char* missingBefore;
    const char* missingAfter;
};
constexpr MaterialListReading shapeMaterials = {readDigits, "Warning: Material with id ",
                                                " not found in shape '"};
constexpr MaterialListReading dynamicMaterials = {readInteger, "Warning: Material id ",
                                                  " not found in dynamic '"};

struct BreakSetting {
    const char* name;
    f32 DestructionShape::*field;
};
// Attribute and field names need not match: worldJointsYOffset fills worldJointsHeightOffset.
// Settings absent from the element keep what the clone has.
constexpr BreakSetting breakSettings[] = {
    {"innerJointsBreakForce", &DestructionShape::innerJointsBreakForce},
    {"innerJointsBreakTorque", &DestructionShape::innerJointsBreakTorque},
    {"worldJointsBreakForce", &DestructionShape::worldJointsBreakForce},
    {"worldJointsBreakTorque", &DestructionShape::worldJointsBreakTorque},
    {"worldJointsYOffset", &DestructionShape::worldJointsHeightOffset},
    {"breakThreshold", &DestructionShape::breakThreshold},
    {"renderUpdateThreshold", &DestructionShape::renderUpdateThreshold},
    {"maxDamage", &DestructionShape::maxDamage},
    {"density", &DestructionShape::density},
};

// The settings of a breakable shape over a prefractured mesh; nothing for other shapes.
void readBreakSettings(BkShape& shape, const char** attributes) {
    const Geometry* const geometry = shape.getGeometry();
    // The class bit is what makes the cast below valid, so this test has to stay ahead of it.
    if ((shape.getClassBits() & EntityClassDestructionShape) == 0 || geometry == nullptr ||
        (geometry->getFlags() & GeometryDestruction) == 0)
        return;
    auto& breakable = static_cast<DestructionShape&>(shape);
    for (const BreakSetting& setting : breakSettings)
        readFloatAttribute(attributes, setting.name, breakable.*setting.field);
    f32 degrees = 0.0f;
    // The angle comes in degrees and is stored as its cosine, so a larger angle gives a smaller
    // number: 60 becomes about 0.5 and 90 about 0.
    if (readFloatAttribute(attributes, "angularBreakThreshold", degrees))
        breakable.cosAngularBreakThreshold = std::cos(degrees / 180.0f * SinglePrecisionPi);
}

// The element's "name" when it and the integer attribute idName are both there, with the id;
// null otherwise.
const char* readNameAndId(const char** attributes, const char* idName, u32& id) {
    const char* const name = findAttribute(attributes, "name");
    i32 value = 0;
    if (name == nullptr || !readIntegerAttribute(attributes, idName, value)) return nullptr;
    id = static_cast<u32>(value);
    return name;
}

// Gives null for a shape without geometry or with geometry of another class. The class bit is
// tested before the cast because the static type says nothing about it.
ParticleSystem* particleSystemOf(const BkShape& shape) {
    Geometry* const geometry = shape.getGeometry();
    return geometry != nullptr && (geometry->getClassBits() & EntityClassParticleSystem) != 0
               ? static_cast<ParticleSystem*>(geometry)
               : nullptr;
}

// Adds the materials that "materialIds" names to shape, reporting the missing ones.
void addListedMaterials(BkShape& shape, const char** attributes, const char* name,
                        const std::map<u32, BkMaterial*>& materials,
                        const MaterialListReading& reading) {
    // A missing material is logged and skipped and the rest of the list is still added, so the
    // shape can end up with fewer materials than ids.
    for (const u32 id : readMaterialIds(attributes, reading.readId)) {
        const auto material = materials.find(id);
        if (material != materials.end()) {
            shape.addMaterial(material->second);
            continue;
        }
        Log::getInstance()
            .writeText(reading.missingBefore)
            .writeUInt(id)
            .writeText(reading.missingAfter)
            .writeText(name)
            .writeText("'.\n");
    }
}

} // namespace

// Clones the prototype with the given shapeId and lays the element's attributes over the copy.
// Without a name or a shapeId the element yields no node at all, whereas an unknown id still
// yields a placeholder.
void Y3DLoader::startShape(Y3DLoader& loader, const char*, const char** attributes) {
    // This comes before every early return, so it also happens for an element that is then
    // dropped. The other start methods here keep the same order.
    loader.beginNodeElement();
    u32 shapeId = 0;
    const char* const name = readNameAndId(attributes, "shapeId", shapeId);
    if (name == nullptr) return;
    const auto prototype = loader.shapeMap.find(shapeId);
    if (prototype == loader.shapeMap.end() || prototype->second == nullptr) {
        // The empty group takes the name and node attributes of the shape, so the scene keeps a
        // node in this place.
        loader.linkNewNode(new TransformGroup(name), attributes, true);
        Log::getInstance()
            .writeText("Warning: Shape ")
            .writeText(name)
            .writeText(" not found: no shape with shapeId ")
            .writeUInt(shapeId)
            .writeText(" in '")
            .writeText(loader.fileName.c_str())
            .writeText("'. Replaced with empty transform group.\n");
        return;
    }
    BkShape* const shape = prototype->second->clone(name, nullptr, 0, false);
    // The break settings are in place before applyNodeAttributes runs with physics reading
    // switched on.
    readBreakSettings(*shape, attributes);
    loader.applyNodeAttributes(*shape, attributes, true, false, true);
    shape->setShapeFlags(addShapeFlags(shape->getShapeFlags(), attributes));
    std::vector<u32> bones;
    if (readSkinBindNodeIds(attributes, bones) > 0)
        loader.skinBindings.push_back({shape, std::move(bones)});
    const Geometry* const geometry = shape->getGeometry();
    const u32 geometryFlags = geometry != nullptr ? geometry->getFlags() : 0;
    // Splines and precipitation ignore "materialIds". A shape without geometry counts as having no
    // flags and therefore does read the list.
    if ((geometryFlags & (GeometrySpline | GeometryPrecipitation)) == 0)
        addListedMaterials(*shape, attributes, name, loader.materialMap, shapeMaterials);
    loader.linkNode(shape);
}

// Clones a particle system prototype and gives the copy its emitter. Unlike startShape it leaves
// no placeholder when the id is unknown, and an absent dynamicId is looked up as 0.
void Y3DLoader::startDynamic(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    if (name == nullptr) return;
    i32 id = 0;
    readIntegerAttribute(attributes, "dynamicId", id);
    const auto prototype = loader.dynamicMap.find(static_cast<u32>(id));
    if (prototype == loader.dynamicMap.end()) {
        Log::getInstance()
            .writeText("Warning: '")
            .writeText(name)
            .writeText("' dynamic with id ")
            .writeUInt(static_cast<u32>(id))
            .writeText(" not found.\n");
        return;
    }
    BkShape* const shape = prototype->second->clone(name, nullptr, 0, false);
    ParticleSystem* const particles = particleSystemOf(*shape);
    // The emitter is taken from the prototype's particle system, then cloned, hung below the new
    // shape and handed to the clone's particle system. The copy therefore does not emit from the
    // prototype's own emitter node.
    BkShape* const emitter = particleSystemOf(*prototype->second)->getEmitterShape();
    i32 emitterNodeId = 0;
    if (emitter != nullptr) {
        BkShape* const emitterCopy =
            emitter->clone(emitter->getName(), nullptr, 0, false);
        shape->addChild(emitterCopy, AppendChildIndex);
        particles->createEmitterShape(emitterCopy);
    } else if (readIntegerAttribute(attributes, "emitterShapeNodeId", emitterNodeId)) {
        loader.emitterLinks.push_back({particles, static_cast<u32>(emitterNodeId)});
    }
    loader.applyNodeAttributes(*shape, attributes, false, false, true);
    shape->setShapeFlags(addShadowFlags(shape->getShapeFlags(), attributes));
    // Materials that came with the clone win, and "materialIds" is read only when there are none.
    if (shape->getMaterials().empty())
        addListedMaterials(*shape, attributes, name, loader.materialMap, dynamicMaterials);
    loader.linkNode(shape);
}

// The attributes are applied before linking, so the node enters the graph already set up. Of the
// callers here, only the placeholder for a missing shape asks for physics.
void Y3DLoader::linkNewNode(TransformGroup* node, const char** attributes, bool readPhysics) {
    applyNodeAttributes(*node, attributes, readPhysics, false, true);
    linkNode(node);
}

void Y3DLoader::startCamera(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    f32 fov = 0.0f;
    f32 nearClip = 0.0f;
    f32 farClip = 0.0f;
    // A camera needs a name, fov, nearClip and farClip. If one is missing, the element is dropped
    // without a message, since no default is assumed.
    if (name == nullptr || !readFloatAttribute(attributes, "fov", fov) ||
        !readFloatAttribute(attributes, "nearClip", nearClip) ||
        !readFloatAttribute(attributes, "farClip", farClip))
        return;
    loader.linkNewNode(new Camera(name, fov, nearClip, farClip), attributes, false);
}

void Y3DLoader::startLight(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    const char* const name = findAttribute(attributes, "name");
    if (name == nullptr) return;
    LightSource* const light = new LightSource(name, readLightDesc(attributes));
    u32 mask = 0;
    // Without the attribute the setter is not called, and the light keeps the mask it was
    // constructed with.
    if (readMaskAttribute(attributes, "affectedLightMasks", mask)) light->setAffectedLightMask(mask);
    loader.linkNewNode(light, attributes, false);
}

void Y3DLoader::startAudioSource(Y3DLoader& loader, const char*, const char** attributes) {
    loader.beginNodeElement();
    u32 fileId = 0;
    const char* const name = readNameAndId(attributes, "fileId", fileId);
    if (name == nullptr) return;
    // The audio file is named by id, and its path comes from fileMap. An unknown id is logged and
    // no node is created.
    const auto file = loader.fileMap.find(fileId);
    if (file == loader.fileMap.end()) {
        Log::getInstance()
            .writeText("Warning: AudioSource ")
            .writeText(name)
            .writeText(" file not found.\n");
        return;
    }
    f32 range = DefaultAudioRange;
    readFloatAttribute(attributes, "range", range);
    // The inner range follows the final range, so "range" must be read first: a range of 30 gives
    // 9.9, and the default of 10 gives 3.3. An explicit innerRange replaces this and is not
    // compared with the range.
    f32 innerRange = range * InnerRangeShare;
    readFloatAttribute(attributes, "innerRange", innerRange);
    f32 volume = 1.0f;
    readFloatAttribute(attributes, "volume", volume);
    u32 loops = 0;
    readUIntAttribute(attributes, "loops", loops);
    AudioSource* const source = new AudioSource(name, file->second.c_str(), range, innerRange,
                                                volume, loops, loader.streamQueue);
    loader.linkNewNode(source, attributes, false);
}

void Y3DLoader::startNavigationMeshNode(Y3DLoader& loader, const char*,
                                        const char** attributes) {
    loader.beginNodeElement();
    u32 shapeId = 0;
    const char* const name = readNameAndId(attributes, "shapeId", shapeId);
    if (name == nullptr) return;
    // Here shapeId is a key into navigationMeshMap, not shapeMap. An unknown id drops the element
    // without a message, and nodes with the same id are given the same map entry.
    const auto mesh = loader.navigationMeshMap.find(shapeId);
    if (mesh == loader.navigationMeshMap.end()) return;
    NavigationMeshScenegraphNode* const node = new NavigationMeshScenegraphNode(name);
    node->setNavigationMesh(mesh->second);
    loader.linkNewNode(node, attributes, false);
}
