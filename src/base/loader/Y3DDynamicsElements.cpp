// The "Dynamics" section of a Y3D file: particle systems that "Dynamic" nodes of the scene
// place later, with the forces of their "Gravity" children.

#include "base/core/Log.h"
#include "base/scene/BkShape.h"
#include "base/loader/Y3DAttributes.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/ParticleSystem.h"
#include "base/util/StringUtil.h"

#include <span>
#include <vector>

namespace {

// Assembles one particle system at a time in the loader's particleSystemDesc. The start handler
// resets and fills it and looks up the emitter shape and material by id, "Gravity" children then
// add their forces, and the end handler builds the system and files a prototype shape under its
// dynamic id. The children therefore have to be handled between start and end. Tables pair
// attribute names with members or bits of the description, and readParticleSystemDesc walks
// through them.
struct DescFloat {
    const char* name;
    f32 ParticleSystemDesc::*field;
};
// One row is all that a further float attribute needs. Attributes absent from the element leave
// the description's default in place.
constexpr DescFloat descFloats[] = {
    {"rate", &ParticleSystemDesc::emissionRate},
    {"emitStartTime", &ParticleSystemDesc::emitStartTime},
    {"emitStopTime", &ParticleSystemDesc::emitStopTime},
    {"speed", &ParticleSystemDesc::speed},
    {"speedRandom", &ParticleSystemDesc::speedRandom},
    {"tangentSpeed", &ParticleSystemDesc::tangentSpeed},
    {"normalSpeed", &ParticleSystemDesc::normalSpeed},
    {"lifespan", &ParticleSystemDesc::lifespan},
    {"spriteScaleX", &ParticleSystemDesc::spriteScaleX},
    {"spriteScaleY", &ParticleSystemDesc::spriteScaleY},
    {"blendFactor", &ParticleSystemDesc::blendFactor},
    {"blendInFactor", &ParticleSystemDesc::blendInFactor},
    {"blendOutFactor", &ParticleSystemDesc::blendOutFactor},
    {"spriteScaleXGain", &ParticleSystemDesc::spriteScaleXGain},
    {"spriteScaleYGain", &ParticleSystemDesc::spriteScaleYGain},
    {"emitterShapeVelocityScale", &ParticleSystemDesc::emitterShapeVelocityScale},
    {"deltaRotateMin", &ParticleSystemDesc::deltaRotateMin},
    {"deltaRotateMax", &ParticleSystemDesc::deltaRotateMax},
    {"emitTrianglesLifespan", &ParticleSystemDesc::emitTrianglesLifespan},
};

// Switches that are members of their own; an absent attribute keeps the default, and any text but
// "true" gives false.
struct DescFlag {
    const char* name;
    bool ParticleSystemDesc::*field;
};
constexpr DescFlag descFlags[] = {
    {"lifespanInfinite", &ParticleSystemDesc::lifespanInfinite},
    {"depthSort", &ParticleSystemDesc::depthSort},
    {"buildTangents", &ParticleSystemDesc::buildTangents},
    {"randomInitRotation", &ParticleSystemDesc::randomInitRotation},
};

// These switches share one word of bits, so they are listed by bit and not by member pointer.
struct DestructionFlag {
    const char* name;
    u32 bit;
};
constexpr DestructionFlag destructionFlags[] = {
    {"emitDestructionCollision", EmitOnDestructionCollision},
    {"emitDestructionBreak", EmitOnDestructionBreak},
    {"emitDestructionChunkDelete", EmitOnDestructionChunkDelete},
};

// The three numbers of a vector attribute that holds exactly three; false otherwise.
bool readExactVector(const char** attributes, const char* name, Vector3& out) {
    const char* const value = findAttribute(attributes, name);
    if (value == nullptr) return false;
    std::vector<f32> numbers;
    parseFloatList(value, numbers);
    // A list of any other length is refused as a whole and out stays untouched: "0 -9.8" sets
    // nothing.
    if (numbers.size() != 3) return false;
    out = {numbers[0], numbers[1], numbers[2]};
    return true;
}

} // namespace

void Y3DLoader::readParticleSystemDesc(ParticleSystemDesc& desc, const char** attributes) {
    // The loader uses the same description for one system after another; without the reset, the
    // force summed for the last one would carry over.
    desc = ParticleSystemDesc();
    if (const char* const name = findAttribute(attributes, "name")) desc.name = name;
    i32 id = 0;
    // The id is kept in the loader, not in the description, until endParticleSystem files the
    // prototype. 0 stands for no id.
    dynamicId = readIntegerAttribute(attributes, "dynamicId", id) ? static_cast<u32>(id) : 0;
    readIntegerAttribute(attributes, "maxCount", desc.maxCount);
    for (const DescFloat& field : descFloats)
        readFloatAttribute(attributes, field.name, desc.*field.field);
    readUIntAttribute(attributes, "maxEmit", desc.maxEmit);
    readUIntAttribute(attributes, "textureAtlasSize", desc.textureAtlasSize);
    for (const DescFlag& flag : descFlags)
        readTrueFlagAttribute(attributes, flag.name, desc.*flag.field);
    for (const DestructionFlag& flag : destructionFlags) {
        // Unlike the flags above, an absent attribute counts as false here and clears the bit,
        // whatever the default was.
        if (readBoolAttribute(attributes, flag.name))
            desc.destructionEmissionFlags |= flag.bit;
        else
            desc.destructionEmissionFlags &= ~flag.bit;
    }
}

void Y3DLoader::startParticleSystem(Y3DLoader& loader, const char*, const char** attributes) {
    loader.readParticleSystemDesc(loader.particleSystemDesc, attributes);
    i32 id = 0;
    // Cleared before the lookup, so that an absent or unknown id leaves no emitter instead of the
    // previous system's; the material below is handled alike.
    loader.emitterPrototype = nullptr;
    if (readIntegerAttribute(attributes, "emitterShapeId", id)) {
        const auto shape = loader.shapeMap.find(static_cast<u32>(id));
        if (shape != loader.shapeMap.end()) loader.emitterPrototype = shape->second;
    }
    loader.particleMaterial = nullptr;
    if (readIntegerAttribute(attributes, "materialId", id)) {
        const auto material = loader.materialMap.find(static_cast<u32>(id));
        if (material != loader.materialMap.end()) loader.particleMaterial = material->second;
    }
}

void Y3DLoader::endParticleSystem(Y3DLoader& loader, const char*) {
    ParticleSystemDesc& desc = loader.particleSystemDesc;
    BkShape* emitter = nullptr;
    if (loader.emitterPrototype != nullptr) {
        // Works on a clone because the shape found by id may serve elsewhere too; the flag set
        // below then makes only this copy non-renderable.
        emitter = loader.emitterPrototype->clone(loader.emitterPrototype->getName(), nullptr, 0,
                                                 false);
        emitter->setShapeFlags(emitter->getShapeFlags() | ShapeFlagNonRenderable);
    }
    desc.emitterShape = emitter;
    ParticleSystem* const particles = new ParticleSystem(desc, loader.streamQueue);
    // The description lives on in the loader after this call, so it must not keep pointing at an
    // emitter that now goes with the prototype.
    desc.emitterShape = nullptr;
    BkShape* const prototype = new BkShape((desc.name + "_Prototype").c_str(), particles);
    if (loader.particleMaterial != nullptr) prototype->addMaterial(loader.particleMaterial);
    if (emitter != nullptr) prototype->addChild(emitter, AppendChildIndex);
    // A system without an id, or with one already taken, can never be placed.
    if (loader.dynamicId == 0 || !loader.dynamicMap.emplace(loader.dynamicId, prototype).second)
        delete prototype;
}

void Y3DLoader::startGravity(Y3DLoader& loader, const char*, const char** attributes) {
    Vector3 force;
    if (!readExactVector(attributes, "force", force)) return;
    // Several "Gravity" children add up: (0, -9, 0) and (1, 0, 0) together contribute (1, -9, 0).
    Vector3& sum = loader.particleSystemDesc.force;
    sum = {sum.x + force.x, sum.y + force.y, sum.z + force.z};
}

void Y3DLoader::startAir(Y3DLoader& loader, const char*, const char** attributes) {
    Vector3 velocity;
    if (!readExactVector(attributes, "velocity", velocity)) return;
    // The velocity is read only to decide on the warning and is stored nowhere; still air would
    // have no effect, so it passes silently.
    if (velocity.x == 0.0f && velocity.y == 0.0f && velocity.z == 0.0f) return;
    Log::getInstance()
        .writeText("Warning: '")
        .writeText(loader.particleSystemDesc.name.c_str())
        .writeText("': Air is not supported anymore. Use gravity instead\n");
}
