#include "base/script/ScriptTestFixture.h"

#include "base/core/Entity.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/script/ScriptTableObject.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptConstantTables.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// The methods each class holds of its own, as the script interface lists them.
const std::map<std::string, std::vector<std::string>> ownMethods = {
    {"Entity", {"delete", "getClassName", "getClassId", "getHasClassId"}},
    {"Properties",
     {"getXMLInt", "getXMLFloat", "getXMLBool", "getXMLString", "setXMLInt", "setXMLFloat",
      "setXMLBool", "setXMLString", "hasXMLProperty"}},
    {"XMLConfigFile", {"saveXMLFile"}},
    {"File", {"fileWrite"}},
    {"Node",
     {"getParent", "link", "unlink", "getNumOfChildren", "getChildAt", "getChild", "getChildIndex",
      "getName", "setName", "addDeleteListener", "removeDeleteListener"}},
    {"ScenegraphNode", {"setCullOverride", "getCullOverride"}},
    {"TransformGroup",
     {"setTranslation",
      "getTranslation",
      "getWorldTranslation",
      "localToWorld",
      "localDirectionToWorld",
      "worldToLocal",
      "worldDirectionToLocal",
      "rotateAboutLocalAxis",
      "setRotation",
      "getRotation",
      "getWorldRotation",
      "setQuaternion",
      "getQuaternion",
      "getWorldQuaternion",
      "setDirection",
      "setScale",
      "getScale",
      "setVisibility",
      "getVisibility",
      "clone",
      "getUserAttribute",
      "setUserAttribute",
      "addForce",
      "addImpulse",
      "getLinearVelocity",
      "setLinearVelocity",
      "getAngularVelocity",
      "setAngularVelocity",
      "createWheelShape",
      "setWheelShapeProps",
      "setWheelShapeTireFunction",
      "getWheelShapeAxleSpeed",
      "getWheelShapeContactPoint",
      "getWheelShapePosition",
      "getWheelShapeSlip",
      "setRigidBodyType",
      "getRigidBodyType",
      "addToPhysics",
      "removeFromPhysics",
      "setCollisionMask",
      "getCollisionMask",
      "getCenterOfMass",
      "setCenterOfMass",
      "setSolverIterationCount",
      "setMass",
      "getMass",
      "getAnimCharacterSet",
      "setObjectMask",
      "getObjectMask",
      "setClipDistance",
      "getClipDistance",
      "getEffectiveClipDistance",
      "setMinClipDistance",
      "getMinClipDistance",
      "getEffectiveMinClipDistance"}},
    {"Light",
     {"getLightDiffuseColor", "setLightDiffuseColor", "getLightSpecularColor",
      "setLightSpecularColor", "getLightRange", "setLightRange"}},
    {"Camera",
     {"setFovy", "getFovy", "setNearClip", "getNearClip", "setFarClip", "getFarClip", "aimCamera",
      "setEyeSeparation", "setFocalDistance"}},
    {"Shape", {"getGeometry", "setShaderParameter", "setReflectionMapObjectMask", "getTriangles"}},
    {"AudioSource", {"getAudioSourceSample"}},
    {"TerrainDetailTransformGroup",
     {"setDensityNewTypeIndexMode",
      "setDensityTypeIndexCompareMode",
      "setDensityReturnValueShift",
      "setDensityCompareParams",
      "setDensityMaskParams",
      "getDensityParallelogramArea",
      "getDensityParallelogram",
      "setDensityParallelogram",
      "getDensityMaskedParallelogram",
      "setDensityMaskedParallelogram",
      "addDensityParallelogram",
      "addDensityMaskedParallelogram",
      "setTypeIndexMaskedParallelogram",
      "getDensityRegion",
      "getDensityRegionWorld",
      "saveDensityMapToFile",
      "getDensityMapFileName",
      "getDensityMapSize",
      "getTerrainDetailNumChannels",
      "getTerrainDetailViewDistance",
      "writeDensityDataToStream",
      "readDensityDataFromStream"}},
    {"FoliageTransformGroup",
     {"setEnableGrowth", "saveGrowthStateToFile", "loadGrowthStateFromFile", "getGrowthStateTime",
      "setGrowthStateTime", "getFoliageViewDistance", "writeGrowthDataToStream",
      "readGrowthDataFromStream", "writeGrowthUpdateDataToStream",
      "readGrowthUpdateDataFromStream"}},
    {"TerrainDetailUpdater",
     {"setUpdateCycleTime", "setUpdateDeltaValue", "setUpdateMaskFromInfoLayer",
      "setUpdateMinMaxValue"}},
    {"TerrainTransformGroup",
     {"getTerrainHeightAtWorldPos", "getTerrainNormalAtWorldPos", "getTerrainLodBlendDistances",
      "getTerrainLodBlendDynamicDistances", "setTerrainLodBlendDistances",
      "setTerrainLodBlendDynamicDistances", "getTerrainSize"}},
    {"CharacterSet",
     {"enableAnimTrack", "disableAnimTrack", "isAnimTrackEnabled", "setAnimTrackSpeedScale",
      "setAnimTrackLoopState", "setAnimTrackTime", "getAnimTrackTime", "getAnimClipDuration",
      "setAnimTrackBlendWeight", "getAnimTrackBlendWeight", "getAnimClipIndex",
      "assignAnimTrackClip", "isAnimTrackClipAssigned", "getAnimTrackAssignedClip",
      "clearAnimTrackClip", "getAnimNumOfClips"}},
    {"Overlay", {"setOverlayColor", "setOverlayUVs", "setOverlayRotation", "renderOverlay"}},
    {"VideoOverlay",
     {"playVideoOverlay", "stopVideoOverlay", "updateVideoOverlay", "getVideoOverlayDuration",
      "getVideoOverlayCurrentTime", "setVideoOverlayPosition", "isVideoOverlayPlaying",
      "setVideoOverlayVolume"}},
    {"FoliageStateOverlay",
     {"resetFoliageStateOverlay", "setFoliageStateOverlayFruitTypeColor",
      "setFoliageStateOverlayGrowthStateColor", "generateFoliageStateOverlayFruitTypeColors",
      "generateFoliageStateOverlayGrowthStateColors", "getIsFoliageStateOverlayReady"}},
    {"StreamedSample",
     {"loadStreamedSample", "playStreamedSample", "pauseStreamedSample", "resumeStreamedSample",
      "stopStreamedSample", "setStreamedSampleVolume", "getStreamedSampleVolume"}},
    {"Sample",
     {"loadSample", "playSample", "stopSample", "setSamplePitch", "getSamplePitch",
      "setSampleVolume", "getSampleVolume", "getSampleDuration", "setSampleVelocity",
      "getSampleVelocity", "getSamplePlayOffset", "isSamplePlaying"}},
    {"ParticleSystem",
     {"setEmittingState", "setEmitCountScale", "resetNumOfEmittedParticles", "resetEmitStartTimer",
      "resetEmitStopTimer", "getEmitStartTime", "setEmitStartTime", "getEmitStopTime",
      "setEmitStopTime", "setParticleSystemTimeScale", "getParticleSystemLifespan",
      "setParticleSystemLifespan", "getParticleSystemAverageSpeed", "getEmitterShape",
      "setEmitterShape", "addParticleSystemSimulationTime"}},
    {"Precipitation", {"setDropCountScale", "setWindVelocity"}},
    {"Stream",
     {"streamWriteTimestamp",
      "streamWriteBool",
      "streamWriteInt8",
      "streamWriteUInt8",
      "streamWriteInt16",
      "streamWriteUInt16",
      "streamWriteInt32",
      "streamWriteIntN",
      "streamWriteUIntN",
      "streamWriteFloat32",
      "streamWriteString",
      "streamWriteStream",
      "streamReadBool",
      "streamReadInt8",
      "streamReadUInt8",
      "streamReadInt16",
      "streamReadUInt16",
      "streamReadInt32",
      "streamReadIntN",
      "streamReadUIntN",
      "streamReadFloat32",
      "streamReadString",
      "streamGetNumOfUnreadBits",
      "streamGetReadOffset",
      "streamSetReadOffset",
      "streamGetWriteOffset",
      "streamSetWriteOffset",
      "streamAlignWriteToByteBoundary",
      "streamAlignReadToByteBoundary",
      "streamGetIpAndPort"}},
    {"IKChain", {"setJointTransformGroup", "solve"}},
    {"JointConstructor",
     {"setActors", "setJointTransforms", "setBreakable", "setRotationLimit", "setTranslationLimit",
      "setTranslationLimitSpring", "setTranslationLimitDamping", "setEnableCollision",
      "setLinearDrive", "setAngularDriveTwist", "setAngularDriveSwing", "setAngularDriveSlerp",
      "setAngularDriveVelocity", "setAngularDriveOrientation", "finalize"}},
    {"NavigationPath",
     {"buildNavPath", "getNavPathLength", "getNavPathPosition", "getNavPathOrientation",
      "getNavPathDirection", "getNavPathNumOfWaypoints", "getNavPathWaypoint", "getNavPathIsValid",
      "getNavPathHasValidSlope"}},
    {"NavigationMesh", {"getNavMeshDistanceToWall", "navMeshRaycast"}},
    {"AnimalHusbandry",
     {"addAnimalEntities", "removeAnimalEntities", "addFeedingPlace", "updateFeedingPlace",
      "addMilkingPlace", "setMilkingPlaceDoors", "reportAnimalThreat", "setAnimalDaytime"}},
    {"BitVectorMap",
     {"loadBitVectorMapNew", "loadBitVectorMapFromFile", "saveBitVectorMapToFile",
      "readBitVectorMapFromStream", "writeBitVectorMapToStream", "getBitVectorMapPoint",
      "getBitVectorMapParallelogram", "setBitVectorMapParallelogram", "getBitVectorMapSize",
      "getBitVectorMapNumChannels"}},
};

std::vector<std::unique_ptr<Entity>> createdEntities;

Entity* makeEntity(const char* name, u32 classId) {
    createdEntities.push_back(std::make_unique<Entity>(name, true, classId));
    return createdEntities.back().get();
}

// The classes are process-wide: built once, with the script API's own areas.
class ScriptApiTest : public ScriptTest {
protected:
    ScriptApiTest() {
        if (ScriptClassRegistry::getInstance().findClass("Entity") == nullptr)
            registerScriptClasses();
        registerScriptFunctions(*host);
    }

    void setGlobalId(const char* name, const Entity* entity) {
        lua_pushnumber(state(), entity->getId());
        lua_setglobal(state(), name);
    }
};

const ScriptClassDesc* findDesc(const std::string& name) {
    for (const ScriptClassDesc& desc : getScriptClassTable())
        if (desc.name == name) return &desc;
    return nullptr;
}

TEST(ScriptClassTable, IdsAreUniqueAndParentsComeFirst) {
    const auto table = getScriptClassTable();
    ASSERT_EQ(table.size(), 33u);
    std::set<std::string> seenNames;
    std::set<u32> ids;
    std::set<std::string> constructors;
    for (const ScriptClassDesc& desc : table) {
        SCOPED_TRACE(desc.name);
        if (desc.parentName != nullptr) {
            EXPECT_EQ(seenNames.count(desc.parentName), 1u);
        }
        EXPECT_TRUE(seenNames.insert(desc.name).second);
        if (desc.tableObject) {
            EXPECT_EQ(desc.classId, 0u);
            EXPECT_EQ(desc.parentName, nullptr);
            EXPECT_EQ(desc.constructorName, nullptr);
        } else {
            EXPECT_TRUE(ids.insert(desc.classId).second);
        }
        if (desc.constructorName != nullptr) {
            EXPECT_TRUE(constructors.insert(desc.constructorName).second);
        }
    }
    // Ids 1 to 32 name one entity class each, except 15.
    EXPECT_EQ(ids.size(), 31u);
    EXPECT_EQ(ids.count(15), 0u);
    EXPECT_EQ(*ids.begin(), 1u);
    EXPECT_EQ(*ids.rbegin(), 32u);
    EXPECT_EQ(constructors.size(), 14u);
    EXPECT_EQ(std::string(findDesc("NavigationPath")->constructorName), "createNavPath");
}

TEST(ScriptClassTable, AncestorsOfDeepClasses) {
    const struct {
        const char* name;
        std::vector<std::string> ancestors; // nearest first
    } cases[] = {
        {"XMLConfigFile", {"Properties", "Entity"}},
        {"Camera", {"TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"DestructionShape", {"Shape", "TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"FoliageTransformGroup",
         {"TerrainDetailTransformGroup", "TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"NavigationMesh", {"TransformGroup", "ScenegraphNode", "Node", "Entity"}},
        {"FoliageStateOverlay", {"Overlay", "Entity"}},
        {"Stream", {"Entity"}},
        {"Entity", {}},
        {"IKChain", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> ancestors;
        for (const ScriptClassDesc* desc = findDesc(c.name); desc->parentName != nullptr;
             desc = findDesc(desc->parentName))
            ancestors.push_back(desc->parentName);
        EXPECT_EQ(ancestors, c.ancestors);
    }
}

// Every method an area adds belongs to the class that lists it, and no name is in two
// classes, so a subclass never redefines what it inherits.
TEST(ScriptClassTable, AreaMethodsBelongToTheClassesThatListThem) {
    std::map<std::string, std::string> classOfMethod;
    size_t count = 0;
    for (const auto& [className, names] : ownMethods) {
        ASSERT_NE(findDesc(className), nullptr) << className;
        for (const std::string& name : names) {
            EXPECT_TRUE(classOfMethod.emplace(name, className).second) << name;
            ++count;
        }
    }
    EXPECT_EQ(count, 293u);
    for (const char* name : getMethodNamesWithoutMethod())
        EXPECT_EQ(classOfMethod.count(name), 0u) << name;
    for (const ScriptApiArea& area : getScriptApiAreas()) {
        for (const ScriptApiMethod& entry : area.methods) {
            const auto it = classOfMethod.find(entry.method.name);
            ASSERT_NE(it, classOfMethod.end()) << entry.method.name;
            EXPECT_EQ(it->second, entry.className) << entry.method.name;
        }
        for (const ScriptApiConstructor& constructor : area.constructors)
            EXPECT_NE(findDesc(constructor.className), nullptr) << constructor.className;
    }
}

TEST_F(ScriptApiTest, RegistryHoldsEveryClassByNameAndId) {
    const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        SCOPED_TRACE(desc.name);
        const ScriptClass* const scriptClass = registry.findClass(desc.name);
        ASSERT_NE(scriptClass, nullptr);
        EXPECT_EQ(scriptClass->getClassId(), desc.classId);
        if (desc.parentName != nullptr) {
            ASSERT_NE(scriptClass->getParent(), nullptr);
            EXPECT_STREQ(scriptClass->getParent()->getName(), desc.parentName);
            EXPECT_TRUE(scriptClass->getParent()->getHasSubclasses());
        } else {
            EXPECT_EQ(scriptClass->getParent(), nullptr);
        }
        if (!desc.tableObject) {
            EXPECT_EQ(registry.findClassById(desc.classId), scriptClass);
        }
    }
    EXPECT_STREQ(registry.findClassById(0)->getName(), "IKChain"); // the first of id 0
    EXPECT_EQ(registry.findClassById(15), nullptr);
    EXPECT_EQ(registry.findClass("Properties")->getCreateFunction(), nullptr);
    EXPECT_NE(registry.findClass("Stream")->getCreateFunction(), nullptr);
}

TEST_F(ScriptApiTest, ClassesHoldTheMethodsOfAllTheirAncestors) {
    const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    const struct {
        const char* className;
        std::vector<const char*> held;
        std::vector<const char*> notHeld;
    } cases[] = {
        {"Entity", {"getClassName", "delete"}, {"getXMLInt", "saveXMLFile", "streamWriteBool"}},
        {"Properties", {"getClassName", "getXMLInt"}, {"saveXMLFile"}},
        {"XMLConfigFile", {"getClassName", "getXMLInt", "hasXMLProperty", "saveXMLFile"}, {}},
        {"Stream", {"getHasClassId", "streamWriteBool"}, {"getXMLInt"}},
        {"Camera", {"getClassId", "delete"}, {"getXMLInt", "streamWriteBool"}},
        {"FoliageTransformGroup", {"getClassName"}, {"saveXMLFile"}},
        {"IKChain", {}, {"getClassName"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        const ScriptClass* const scriptClass = registry.findClass(c.className);
        for (const char* name : c.held)
            EXPECT_NE(scriptClass->findMethod(name), nullptr) << name;
        for (const char* name : c.notHeld)
            EXPECT_EQ(scriptClass->findMethod(name), nullptr) << name;
    }
}

TEST_F(ScriptApiTest, MethodsReachObjectsOfEveryClassThatHoldsThem) {
    setGlobalId("camera", makeEntity("camera", 20));
    setGlobalId("overlay", makeEntity("overlay", 5));
    EXPECT_EQ(eval("getClassName(camera)"), "Camera");
    EXPECT_EQ(eval("getClassName(tostring(overlay))"), "Overlay");
    // Classes without the method: nothing, and nothing logged.
    EXPECT_EQ(eval("select('#', getXMLInt(camera, 'a'))"), "0");
    EXPECT_EQ(eval("select('#', streamWriteBool(overlay, true))"), "0");
    EXPECT_EQ(eval("select('#', removeChildAt(camera, 0))"), "0");
    EXPECT_EQ(eval("select('#', setInheritTransform(camera, true))"), "0");
    EXPECT_EQ(takeLog(), "");
}

// A constructor, or a table-object class's table, is a global exactly when an area gave
// the class its create function.
TEST_F(ScriptApiTest, OnlyNamesThatWorkBecomeGlobals) {
    const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    for (const ScriptClassDesc& desc : getScriptClassTable()) {
        const char* const global = desc.tableObject ? desc.name : desc.constructorName;
        if (global == nullptr) continue;
        const bool created = registry.findClass(desc.name)->getCreateFunction() != nullptr;
        const char* const expected = !created ? "nil" : desc.tableObject ? "table" : "function";
        EXPECT_EQ(eval(std::string("type(") + global + ")"), expected) << global;
    }
    EXPECT_EQ(eval("type(createStream)"), "function");
    for (const char* name : {"removeChildAt", "setInheritTransform", "getClassName"})
        EXPECT_EQ(eval(std::string("type(") + name + ")"), "function") << name;
    for (const char* name : {"Network", "Upnp", "ClassIds", "FileAccess"}) {
        EXPECT_EQ(eval(std::string("type(") + name + ")"), "table") << name;
        EXPECT_EQ(host->getHiddenGlobals().count(name), 1u) << name;
    }
}

TEST_F(ScriptApiTest, ConstructorsCreateObjectsOfTheirClass) {
    EXPECT_EQ(eval("getClassName(createStream())"), "Stream");
    EXPECT_EQ(eval("createStream('ignored', 5, {}) > 0"), "true");
    EXPECT_EQ(takeLog(), "");
}

struct TestChain : ScriptTableObject {
    explicit TestChain(i32 joints) : joints(joints) {}
    ~TestChain() override { ++deleted; }
    i32 joints;
    static inline int deleted = 0;
};
void* createChain(ScriptCallFrame* frame) {
    if (frame->args[0].type != ScriptTypeFloat) return nullptr;
    return static_cast<ScriptTableObject*>(new TestChain(static_cast<i32>(frame->args[0].number)));
}
void chainJointsBody(void* object, ScriptCallFrame* frame) {
    frame->results[0].setInt(
        static_cast<TestChain*>(static_cast<ScriptTableObject*>(object))->joints);
}

TEST_F(ScriptApiTest, TableObjectsAreDeletedOnceWhenCollected) {
    if (ScriptClassRegistry::getInstance().findClass("TestChain") == nullptr) {
        ScriptClass* const chain = new ScriptClass("TestChain", 0, createChain, nullptr);
        chain->addMethod(Method("getJointCount", chainJointsBody, {}, {1}));
        ScriptClassRegistry::getInstance().registerClass(chain);
    }
    host->registerTable("TestChain", &LuaScriptSystem::tableCreateEntry,
                        &LuaScriptSystem::tableObjectGc);
    host->pushGlobal("TestChain");
    host->pushEntry(&LuaScriptSystem::tableMethodEntry, "getJointCount");
    lua_setfield(state(), -2, "getJointCount");
    lua_pop(state(), 1);

    TestChain::deleted = 0;
    ASSERT_TRUE(run("a = TestChain:new(3) b = TestChain:new(4)"));
    EXPECT_EQ(eval("a ~= b"), "true");
    EXPECT_EQ(eval("a:getJointCount() .. ',' .. b:getJointCount()"), "3,4");
    EXPECT_EQ(eval("select('#', TestChain:new('x'))"), "0");
    // A foreign userdata in the class metatable holds nothing to delete.
    ASSERT_TRUE(run("debug.setmetatable(newproxy(), debug.getmetatable(a))"));
    run("a = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(TestChain::deleted, 1);
    EXPECT_EQ(eval("b:getJointCount()"), "4");
    run("b = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(TestChain::deleted, 2);
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScriptApiTest, ConstantTablesHoldExactlyTheirKeys) {
    const struct {
        const ScriptConstantTable& table;
        size_t size;
    } tables[] = {{networkConstants, 12},
                  {upnpConstants, 3},
                  {classIdConstants, 14},
                  {fileAccessConstants, 2}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.table.name);
        const std::string name = t.table.name;
        EXPECT_EQ(t.table.constants.size(), t.size);
        for (const ScriptConstant& constant : t.table.constants)
            EXPECT_EQ(eval(name + "." + constant.key), std::to_string(constant.value));
        EXPECT_EQ(eval("(function() local n = 0 for _ in pairs(" + name +
                       ") do n = n + 1 end return n end)()"),
                  std::to_string(t.size));
        EXPECT_EQ(eval(name + ".NO_SUCH_KEY"), "nil");
    }
    EXPECT_EQ(eval("Network.TYPE_APPLICATION_UNCONNECTED"), "26");
    EXPECT_EQ(eval("Upnp.ADD_PORT_CONFLICT"), "2");
    EXPECT_EQ(eval("FileAccess.READ"), "1");
}

// Each ClassIds value is the id of the class that its key names.
TEST(ScriptConstantTables, ClassIdsAreTheClassTablesIds) {
    const std::map<std::string, std::string> classOfKey = {
        {"OVERLAY", "Overlay"},
        {"IMAGE_OVERLAY", "ImageOverlay"},
        {"VIDEO_OVERLAY", "VideoOverlay"},
        {"PARTICLE_SYSTEM", "ParticleSystem"},
        {"PRECIPITATION", "Precipitation"},
        {"TERRAIN_TRANSFORM_GROUP", "TerrainTransformGroup"},
        {"FOLIAGE_TRANSFORM_GROUP", "FoliageTransformGroup"},
        {"TERRAIN_DETAIL_TRANSFORM_GROUP", "TerrainDetailTransformGroup"},
        {"AUDIO_SOURCE", "AudioSource"},
        {"CAMERA", "Camera"},
        {"LIGHT_SOURCE", "Light"},
        {"SHAPE", "Shape"},
        {"DESTRUCTION_SHAPE", "DestructionShape"},
        {"TRANSFORM_GROUP", "TransformGroup"},
    };
    ASSERT_EQ(classIdConstants.constants.size(), classOfKey.size());
    for (const ScriptConstant& constant : classIdConstants.constants) {
        const auto it = classOfKey.find(constant.key);
        ASSERT_NE(it, classOfKey.end()) << constant.key;
        EXPECT_EQ(constant.value, findDesc(it->second)->classId) << constant.key;
    }
}

} // namespace
