// The loaded tree of random valid scene files compared with what an independent reader
// (tests/base/loader/y3d_reference.py, over Python's ElementTree) expects from the same
// files.

#include "base/io/FileSystem.h"
#include "base/io/NativeFileLoader.h"
#include "base/core/StreamQueue.h"
#include "base/physics/PhysicsRBObject.h"
#include "base/scene/AudioSource.h"
#include "base/scene/Camera.h"
#include "base/render/BkMaterial.h"
#include "base/render/Texture.h"
#include "base/scene/BkShape.h"
#include "base/scene/IndexedTriangleSet.h"
#include "base/scene/IndexedTriangleSetGeometry.h"
#include "base/scene/Spline.h"
#include "base/scene/SplineGeometry.h"
#include "base/terrain/Precipitation.h"
#include "base/scene/LODTransformGroup.h"
#include "base/scene/LightSource.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DLoader.h"
#include "base/terrain/ParticleSystem.h"
#include "support/ExternalTool.h"
#include "support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The path starts from the test data folder, so the script is found whatever the working directory
// is.
const std::string ReferenceReader = std::string(TEST_DATA_DIR) + "/../base/loader/y3d_reference.py";

// Nine significant digits are enough to tell any two different floats apart, so equal text means
// equal values. For example, 0.1f prints as 0.100000001. The reference reader has to format its
// numbers the same way.
std::string number(f32 value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

// The separator goes before each value but the first, so 1, 2 and 3 give "1,2,3" and a count of 0
// gives an empty string. The count must not exceed the length of the array.
std::string numbers(const f32* values, u32 count, const char* separator = ",") {
    std::string text;
    for (u32 i = 0; i < count; ++i)
        text += (i > 0 ? separator : "") + number(values[i]);
    return text;
}

std::string vector(const Vector3& v) {
    const f32 values[] = {v.x, v.y, v.z};
    return numbers(values, 3);
}

// The format must take exactly one unsigned value. With "%08x" a 3 becomes 00000003, with "%x"
// just 3; both fit the buffer, as a u32 has at most eight hex digits.
std::string hex(u32 value, const char* format) {
    char text[16];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Finds out by dynamic_cast whether the object is a body or a joint, as PhysicsObject is all that
// the node hands out. An object that is neither prints just its flags and changed settings.
std::string physics(const PhysicsObject& object) {
    const auto* const body = dynamic_cast<const PhysicsRBObject*>(&object);
    const auto* const joint = dynamic_cast<const PhysicsJointObject*>(&object);
    std::string text = body != nullptr ? " body " : joint != nullptr ? " joint " : " plain ";
    text += hex(object.flags, "%x") + " " + hex(object.changedSettings, "%x");
    if (body != nullptr) {
        // The order here is the order in the text, which is compared as a whole. A new member
        // needs the matching change in the reference reader and in the count passed to numbers.
        const f32 values[] = {body->restitution,   body->staticFriction, body->dynamicFriction,
                              body->linearDamping, body->angularDamping, body->skinWidth,
                              body->density};
        text += " cm=" + std::to_string(body->collisionMask) + " " + numbers(values, 7, " ") +
                " sic=" + std::to_string(body->solverIterationCount);
    }
    if (joint != nullptr) {
        const f32 values[] = {joint->projectionDistance, joint->projectionAngle,
                              joint->driveForceLimit,    joint->driveSpring,
                              joint->driveDamping,       joint->breakForce,
                              joint->breakTorque};
        text += " " + numbers(values, 7, " ");
        // Each axis prints its letter, two digits telling whether the rotation and translation
        // limits were set, and the four limits. An X axis limited in rotation alone to -1 and 1
        // gives " X:10,-1,1,0,0" if its translation limits are zero.
        for (u32 axis = 0; axis < 3; ++axis) {
            const PhysicsJointObject::AxisLimits& a = joint->axes[axis];
            const f32 limits[] = {a.minRotation, a.maxRotation, a.minTranslation, a.maxTranslation};
            text += std::string(" ") + "XYZ"[axis] + ":" + (a.rotationLimitSet ? "1" : "0") +
                    (a.translationLimitSet ? "1" : "0") + "," + numbers(limits, 4);
        }
    }
    return text;
}

// The type goes in front of the value, so an attribute read with the wrong type is noticed even if
// the values look alike: true gives "bool:1" and the integer 1 gives "int:1".
std::string userAttribute(const UserAttributeValue& value) {
    switch (value.getType()) {
    case UserAttributeBoolean:
        return std::string("bool:") + (value.getBool() ? "1" : "0");
    case UserAttributeInteger:
        return "int:" + std::to_string(value.getInt());
    case UserAttributeFloat:
        return "float:" + number(value.getFloat());
    case UserAttributeScriptCallback:
        return "callback:" + value.getString();
    // Types without a case of their own are printed through their string value, under the same
    // prefix as plain strings.
    default:
        return "string:" + value.getString();
    }
}

std::string camera(const Camera& camera) {
    const f32 values[] = {camera.getFovy(), camera.getNearClip(), camera.getFarClip()};
    return " cam=" + numbers(values, 3);
}

std::string light(const LightSource& light) {
    const LightSourceDesc& d = light.getSettings();
    // These are sixteen floats, two colours of three channels and ten single settings. The integer
    // settings and flags are printed separately in front, and the affected mask comes last.
    const f32 values[] = {d.diffuseColor.x, d.diffuseColor.y, d.diffuseColor.z,
                          d.specularColor.x, d.specularColor.y, d.specularColor.z,
                          d.range, d.coneAngle, d.dropOff, d.depthMapBias,
                          d.depthMapSlopeScaleBias, d.depthMapSlopeClamp,
                          d.shadowPerspectiveParameter, d.shadowFarDistance,
                          d.shadowExtrusionDistance, d.shadowMapSplitDistancesParameter};
    return " light=" + std::to_string(d.type) + "," + hex(light.getLightFlags(), "%x") + "," +
           std::to_string(d.decayRate) + "," + std::to_string(d.depthMapResolution) + "," +
           std::to_string(d.numShadowMapSplits) + "," + numbers(values, 16) + "," +
           hex(light.getAffectedLightMask(), "%08x");
}

std::string particles(const ParticleSystem& system) {
    const ParticleSystemDesc& d = system.getDesc();
    // Holds nineteen floats, the count passed to numbers below; the two must change together.
    const f32 values[] = {d.emissionRate, d.emitStartTime, d.emitStopTime, d.speed,
                          d.speedRandom, d.tangentSpeed, d.normalSpeed, d.lifespan,
                          d.spriteScaleX, d.spriteScaleY, d.blendFactor, d.blendInFactor,
                          d.blendOutFactor, d.spriteScaleXGain, d.spriteScaleYGain,
                          d.emitterShapeVelocityScale, d.deltaRotateMin, d.deltaRotateMax,
                          d.emitTrianglesLifespan};
    const f32 force[] = {d.force.x, d.force.y, d.force.z};
    std::string switches;
    // One digit per switch in this fixed order, so a system with depth sorting alone gives 0100.
    for (const bool on : {d.lifespanInfinite, d.depthSort, d.buildTangents, d.randomInitRotation})
        switches += on ? "1" : "0";
    return " ps=\"" + d.name + "\" " +
           std::to_string(d.maxCount) + "," + std::to_string(d.maxEmit) + "," +
           numbers(values, 19) + "," + numbers(force, 3) + "," +
           std::to_string(d.textureAtlasSize) + "," + std::to_string(d.destructionEmissionFlags) +
           "," + switches;
}

std::string shape(const BkShape& shape) {
    const std::string flags = " shape=" + hex(shape.getShapeFlags(), "%x");
    const Geometry* const geometry = shape.getGeometry();
    // A particle system is described entirely by its own settings, so it returns early, without a
    // material count or bones.
    if ((geometry->getClassBits() & EntityClassParticleSystem) != 0)
        return flags + particles(static_cast<const ParticleSystem&>(*geometry));
    // Splines are recognised by a class bit but precipitation by a geometry flag. Whatever matches
    // neither is printed as a mesh.
    const char* const kind = (geometry->getClassBits() & EntityClassSplineGeometry) != 0 ? " spline"
                             : (geometry->getFlags() & GeometryPrecipitation) != 0 ? " precipitation"
                                                                                  : " mesh";
    std::string text =
        flags + kind + " materials=" + std::to_string(shape.getMaterials().size());
    // The skin is read only for skinned shapes, because an unskinned one may have a null skin.
    if (shape.isSkinned()) text += " bones=" + std::to_string(shape.getSkin()->getBoneCount());
    return text;
}

std::string audio(const AudioSource& source) {
    const f32 values[] = {source.getRange(), source.getInnerRange(), source.getVolume()};
    return " audio=" + numbers(values, 3) + "," + std::to_string(source.getLoops());
}

// The kind of a node as the reference reader names it, and what only that kind carries.
std::pair<const char*, std::string> kindOf(TransformGroup& node) {
    // Decides by class bits before each cast, so that the cast matches the node. The kind names
    // are part of the compared text and must be spelled as the reference reader spells them.
    if (node.hasClassBits(EntityClassLODTransformGroup)) {
        const f32* const distances = static_cast<LODTransformGroup&>(node).getLodDistances();
        return {"LODTransformGroup", " lod=" + numbers(distances, 4)};
    }
    if (node.hasClassBits(EntityClassCamera))
        return {"Camera", camera(static_cast<Camera&>(node))};
    if (node.hasClassBits(EntityClassLightSource))
        return {"LightSource", light(static_cast<LightSource&>(node))};
    if (node.hasClassBits(EntityClassBkShape)) return {"BkShape", shape(static_cast<BkShape&>(node))};
    if (node.hasClassBits(EntityClassAudioSource))
        return {"AudioSource", audio(static_cast<AudioSource&>(node))};
    if (node.hasClassBits(EntityClassNavigationMeshScenegraphNode)) return {"NavigationMesh", ""};
    // Reached by plain groups and by nodes of a kind not tested above, so a missing shape that was
    // replaced by an empty group also appears under this name.
    return {"TransformGroup", ""};
}

// Writes one line per node, parent before children, with two spaces of indentation per level. The
// nesting therefore shows in the text, and a node hung under the wrong parent makes the comparison
// fail.
void dump(TransformGroup& node, u32 depth, std::string& out) {
    const auto [kind, extra] = kindOf(node);
    out += std::string(2 * depth, ' ') + kind + " \"" +
           node.getName() + "\" t=" + vector(node.getTranslation()) +
           " r=" + vector(node.getRotation()) + " s=" + vector(node.getScale()) +
           " vis=" + (node.isVisible() ? "1" : "0") + " clip=" + number(node.getClipDistance()) +
           "/" + number(node.getMinClipDistance()) + " masks=" +
           hex(node.getObjectMask(), "%08x") + "/" + hex(node.getLightMask(), "%08x") +
           physics(*node.getPhysicsObject()) + extra;
    // The attributes appear in the order the node's container gives them, so that order is part of
    // what is compared.
    for (const auto& [name, value] : node.getUserAttributes())
        out += " [" + name + "=" + userAttribute(value) + "]";
    out += "\n";
    // Children keep their scene order. The cast relies on each child being a TransformGroup, which
    // is also what dump needs for the next level.
    for (u32 i = 0; i < node.getNumChildren(); ++i)
        dump(*static_cast<TransformGroup*>(node.getChildAt(i)), depth + 1, out);
}

std::string loadAndDump(const std::string& name) {
    // The caller owns the returned tree, and the unique_ptr frees it once the text is made. A
    // failed load gives a null pointer and thus an empty string, which cannot match a dump that
    // has a root line.
    const std::unique_ptr<TransformGroup> root(loadY3DScene(name.c_str(), false, false, false));
    std::string text;
    if (root) dump(*root, 0, text);
    return text;
}

// The id maps of the sections before the scene, in the reference reader's "sections" form.
constexpr u32 MaxProbedId = 10;

// A missing texture is written as a dash, so the field stays in place and an absent map differs
// from one with an empty name.
std::string textureName(const Texture* texture) {
    return texture != nullptr ? texture->getName() : "-";
}

std::string materialLine(u32 id, const BkMaterial& material) {
    MaterialDesc d;
    // Filling in the defaults first gives every member that setDefaults covers a defined value
    // before getDesc writes to the description.
    d.setDefaults();
    material.getDesc(d);
    char flags[128];
    // The switches are printed as digits without separators, so fog and blending read like
    // fog=1010. The result easily fits, with single digits for the switches and at most ten digits
    // for the resolution.
    std::snprintf(flags, sizeof(flags), " fog=%d%d%d%d refl=%d,%u,%d,%x,", d.allowFog,
                  d.allowVolumeFog, d.allowSubsequentPasses, d.alphaBlending, d.hasReflectionMap,
                  d.reflectionMapResolution, d.reflectionMapIsCube, d.reflectionObjectMask);
    return "material " + std::to_string(id) + " amb=" + numbers(d.ambientColor, 3) +
           " specular=" + numbers(d.specularColor, 3) + " cos=" + number(d.cosPower) +
           " emc=" + number(d.emissiveCoeff) + " bump=" + number(d.bumpDepth) + flags +
           number(d.refractiveIndex) + "," + number(d.reflectionBumpScale) +
           " refr=" + (d.hasRefractionMap ? "1," : "0,") + number(d.refractionCoeff) + "," +
           number(d.refractionBumpScale) + " depth=" + (d.hasDepthBlendMap ? "1," : "0,") +
           std::to_string(d.depthBlendMapResolution) + "," + numbers(d.blendDistances, 3) + "," +
           hex(d.depthBlendObjectMask, "%x") + " base=" + textureName(d.baseMap) +
           " emissive=" + textureName(d.emissiveMap);
}

// Prints the indices and positions in full rather than just their counts. A mesh of three vertices
// gives nine position numbers, three for each vertex.
std::string meshLine(const IndexedTriangleSet& set) {
    std::string indices;
    for (u32 i = 0; i < set.indexCount; ++i)
        indices += (i > 0 ? "," : "") + std::to_string(set.getIndex(i));
    return " v=" + std::to_string(set.vertexCount) + " mask=" + std::to_string(set.formatMask) +
           " i=" + indices + " p=" + numbers(set.positions.data(), 3 * set.vertexCount);
}

std::string precipitationLine(const PrecipitationDesc& d) {
    const f32 values[] = {d.boundsWidth, d.boundsHeight, d.dropWidth, d.dropHeight};
    const f32 drops[] = {d.dropMinVelocity, d.dropMaxVelocity, d.dropMinMass, d.dropMaxMass};
    return " \"" + d.name + "\" " + std::to_string(d.maxNumDrops) + " " + numbers(values, 4, " ") +
           " " + std::to_string(d.dropAtlasSize) + " " + numbers(drops, 4, " ") +
           " splashes=" + (d.generateSplashes ? "1" : "0");
}

// Chooses the format by geometry flags. What is neither a triangle set nor a spline is treated as
// precipitation, so a further kind of shape in the sections would need its own branch before the
// last return.
std::string shapeLine(u32 id, const BkShape& shape) {
    const Geometry* const geometry = shape.getGeometry();
    const std::string head = "shape " + std::to_string(id);
    if (geometry->getFlags() & GeometryIndexedTriangleSet)
        return head + " mesh \"" + shape.getName() + "\"" +
               meshLine(static_cast<const IndexedTriangleSetGeometry*>(geometry)->getTriangleSet());
    if (geometry->getFlags() & GeometrySpline) {
        const Spline& spline = static_cast<const SplineGeometry*>(geometry)->getSpline();
        return head + " curve \"" + shape.getName() + "\" points=" +
               std::to_string(spline.getPointCount()) + " closed=" + (spline.isClosed() ? "1" : "0");
    }
    // The name here comes from the precipitation description, inside precipitationLine, and not
    // from the shape as in the two branches above.
    return head + " precipitation" +
           precipitationLine(static_cast<const Precipitation*>(geometry)->getDesc()) +
           " materials=" + std::to_string(shape.getMaterials().size());
}

std::string loadAndDumpSections(const std::string& name) {
    // Declared before the loader so that it is destroyed after it; the loader is given a pointer
    // to the queue.
    StreamQueue queue;
    Y3DLoader loader;
    loader.setDeferReleases(true); // keeps the id maps until the loader goes
    if (!loader.loadFile(&queue, name.c_str(), false)) return "";
    std::string text;
    // Probes ids in rising order, so the text does not depend on their order in the scene file. An
    // id without an entry gives null and no line. Ids above MaxProbedId would not appear, so the
    // generator has to stay within 0 to 10.
    for (u32 id = 0; id <= MaxProbedId; ++id)
        if (const char* path = loader.getFilePath(std::to_string(id).c_str()))
            text += "file " + std::to_string(id) + " " + path + "\n";
    for (u32 id = 0; id <= MaxProbedId; ++id)
        if (const BkMaterial* material = loader.findMaterial(id)) text += materialLine(id, *material) + "\n";
    for (u32 id = 0; id <= MaxProbedId; ++id)
        if (const BkShape* shape = loader.findShape(id)) text += shapeLine(id, *shape) + "\n";
    return text;
}

// Writes count random scenes with their expected dumps into folder and serves the folder
// under relative names: its loader stays in the list after the test, serving nothing once
// the folder is gone.
bool generateRandomScenes(const ScratchFolder& folder, u32 count, const char* seed) {
    if (!folder.valid()) return false;
    const std::string base = folder.file("");
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(base + "/"));
    // The script receives the folder, the number of scenes and the seed. A non-zero exit code
    // makes the function return false, so the tests stop before reading files that were not
    // written.
    return runCommand("python3 " + ReferenceReader + " generate " + base + " " +
                      std::to_string(count) + " " + seed)
               .exitCode == 0;
}

// The file at folder/name passes xmllint, and loaded under name it gives the tree the
// reference reader expects, which holds at least one node of kind.
void expectValidAndAsReferenced(const std::string& folder, const std::string& name,
                                const char* kind) {
    const std::string path = folder + "/" + name;
    // With --noout xmllint prints nothing for a well-formed file. Its complaints go to the error
    // stream, which is redirected so that they reach the compared text.
    EXPECT_EQ(runCommand("xmllint --noout " + path + " 2>&1").text(), "") << path;
    const std::string expected = runCommand("python3 " + ReferenceReader + " dump " + path).text();
    // Guards the comparison below: if the script failed and printed nothing, an equally empty dump
    // would otherwise count as a match.
    EXPECT_NE(expected.find(kind), std::string::npos) << path;
    // The loader gets the relative name, not the path, so the caller must already have registered
    // a file loader for the folder.
    EXPECT_EQ(loadAndDump(name), expected) << path;
}

TEST(Y3DReferenceReaderTest, SeedScenesAreValidAndLoadAsTheReferenceReaderExpects) {
    const std::string seeds = std::string(TEST_DATA_DIR) + "/../fuzz/y3d_seeds";
    // Must come before the loop, as the scenes are opened by their bare file names.
    FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>(seeds + "/"));
    RecordingLogSink log;
    for (const auto& entry : std::filesystem::directory_iterator(seeds))
        expectValidAndAsReferenced(seeds, entry.path().filename().string(), "TransformGroup");
    // One sink covers all the seed scenes, so a single message from any of them fails the test.
    EXPECT_EQ(log.joined(), "");
}

TEST(Y3DReferenceReaderTest, SampleScenesAreValidAndLoadAsTheReferenceReaderExpects) {
    FileSystem::getInstance().addFileLoader(
        std::make_unique<NativeFileLoader>(std::string(SAMPLE_DIR) + "/"));
    RecordingLogSink log;
    for (const char* scene : {"scenes/farm.y3d", "scenes/yard.y3d"})
        expectValidAndAsReferenced(SAMPLE_DIR, scene, "BkShape");
    // Textures, sounds and the custom shader are not served here; every id resolves.
    EXPECT_EQ(log.joined().find("Warning: "), std::string::npos) << log.joined();
}

TEST(Y3DReferenceReaderTest, RandomScenesLoadAsTheReferenceReaderExpects) {
    constexpr u32 Count = 150;
    ScratchFolder folder;
    // Without the generated files there is nothing to compare, hence an assertion rather than an
    // expectation.
    ASSERT_TRUE(generateRandomScenes(folder, Count, "20261215"));
    RecordingLogSink log;
    // The files are numbered from 0, so 150 scenes end at scene_149. The same constant goes to the
    // generator and bounds this loop.
    for (u32 i = 0; i < Count; ++i) {
        const std::string scene = "scene_" + std::to_string(i) + ".y3d";
        const std::string loaded = loadAndDump(scene);
        const std::vector<unsigned char> expected =
            readBinaryFile(folder.file("scene_" + std::to_string(i) + ".dump"));
        // Stops at the first difference and names the scene, instead of printing long dumps for
        // all the scenes after it.
        ASSERT_EQ(loaded, std::string(expected.begin(), expected.end())) << scene;
    }
    // Only the refusals of unusable particle and precipitation values are reported, and the
    // shapes of refused precipitation are missed.
    std::istringstream lines(log.joined());
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can match only at the start of the line, so each of
        // these is a prefix test. A phrase further along in a message does not excuse it.
        const bool refusal = line.rfind("Error: ParticleSystem '", 0) == 0 ||
                             line.rfind("Error: Precipitation '", 0) == 0 ||
                             line.rfind("Warning: Shape ", 0) == 0;
        EXPECT_TRUE(refusal) << line;
    }
}

TEST(Y3DReferenceReaderTest, RandomScenesFillTheSectionsAsTheReferenceReaderExpects) {
    constexpr u32 Count = 150;
    ScratchFolder folder;
    // A different seed from the test above is passed on, and the expected text comes from the
    // .sections files that the same generator run writes.
    ASSERT_TRUE(generateRandomScenes(folder, Count, "31"));
    for (u32 i = 0; i < Count; ++i) {
        const std::string scene = "scene_" + std::to_string(i) + ".y3d";
        const std::vector<unsigned char> expected =
            readBinaryFile(folder.file("scene_" + std::to_string(i) + ".sections"));
        // Compares the id maps rather than the tree, so a material or shape that is registered but
        // used by no node is checked as well.
        ASSERT_EQ(loadAndDumpSections(scene), std::string(expected.begin(), expected.end())) << scene;
    }
}

} // namespace
