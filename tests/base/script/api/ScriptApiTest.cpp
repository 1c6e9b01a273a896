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

// Each body names the class whose method ran.
void entityBody(void*, ScriptCallFrame* frame) {
    frame->results[0].setString("Entity");
}
void propertiesBody(void*, ScriptCallFrame* frame) {
    frame->results[0].setString("Properties");
}
void translationBody(void* object, ScriptCallFrame* frame) {
    for (int i = 0; i < 3; ++i)
        frame->results[i].setInt(static_cast<i32>(static_cast<Entity*>(object)->getId()) + i);
}
void* createTransformGroup(ScriptCallFrame* frame) {
    if (frame->args[0].type != ScriptTypeString) return nullptr;
    return makeEntity(frame->args[0].string, 27);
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

const Method testFunctions[] = {Method("testGlobal", entityBody, {}, {4})};
const ScriptApiMethod testMethods[] = {
    {"Entity", Method("testEntityMethod", entityBody, {}, {4})},
    {"Properties", Method("testPropertiesMethod", propertiesBody, {}, {4})},
    {"TransformGroup", Method("getTranslation", translationBody, {}, {1, 1, 1})},
    {"IKChain", Method("getJointCount", chainJointsBody, {}, {1})},
    {"JointConstructor", Method("finalize", entityBody, {}, {4})},
    {"NoSuchClass", Method("testOrphanMethod", entityBody, {}, {4})},
};
const ScriptApiConstructor testConstructors[] = {
    {"TransformGroup", createTransformGroup},
    {"IKChain", createChain},
};
const std::vector<ScriptApiArea> testAreas = {
    {testFunctions, testMethods, nullptr, testConstructors},
};

// The registry is process-wide: the classes are built once, with the test areas.
void registerTestClasses() {
    static bool done = false;
    if (!done) registerScriptClasses(testAreas);
    done = true;
}

class ScriptApiTest : public ScriptTest {
protected:
    ScriptApiTest() {
        registerTestClasses();
        registerScriptFunctions(*host, testAreas);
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
    EXPECT_EQ(registry.findClass("TransformGroup")->getCreateFunction(), createTransformGroup);
}

TEST_F(ScriptApiTest, ClassesHoldTheMethodsOfAllTheirAncestors) {
    const ScriptClassRegistry& registry = ScriptClassRegistry::getInstance();
    const struct {
        const char* className;
        std::set<std::string> methods;
    } cases[] = {
        {"Entity", {"testEntityMethod"}},
        {"XMLConfigFile", {"testEntityMethod", "testPropertiesMethod"}},
        {"Node", {"testEntityMethod"}},
        {"Camera", {"testEntityMethod", "getTranslation"}},
        {"FoliageTransformGroup", {"testEntityMethod", "getTranslation"}},
        {"ImageOverlay", {"testEntityMethod"}},
        {"IKChain", {"getJointCount"}},
        {"JointConstructor", {"finalize"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.className);
        std::set<std::string> methods;
        for (const auto& [name, method] : registry.findClass(c.className)->getMethods())
            methods.emplace(name);
        EXPECT_EQ(methods, c.methods);
    }
}

TEST_F(ScriptApiTest, MethodsReachObjectsOfEveryClassThatHoldsThem) {
    setGlobalId("camera", makeEntity("camera", 20));
    setGlobalId("xml", makeEntity("xml", 4));
    setGlobalId("overlay", makeEntity("overlay", 5));
    EXPECT_EQ(eval("testEntityMethod(camera)"), "Entity");
    EXPECT_EQ(eval("testPropertiesMethod(xml)"), "Properties");
    EXPECT_EQ(eval("select('#', getTranslation(camera))"), "3");
    EXPECT_EQ(eval("select(3, getTranslation(camera)) - camera"), "2");
    // Classes without the method: nothing, and nothing logged.
    EXPECT_EQ(eval("select('#', getTranslation(overlay))"), "0");
    EXPECT_EQ(eval("select('#', testPropertiesMethod(camera))"), "0");
    EXPECT_EQ(eval("select('#', removeChildAt(camera, 0))"), "0");
    EXPECT_EQ(eval("select('#', setInheritTransform(camera, true))"), "0");
    EXPECT_EQ(takeLog(), "");
    EXPECT_EQ(eval("testGlobal()"), "Entity");
}

TEST_F(ScriptApiTest, OnlyNamesThatWorkBecomeGlobals) {
    const struct {
        const char* name;
        const char* type;
    } cases[] = {
        {"testGlobal", "function"},
        {"testEntityMethod", "function"},
        {"getTranslation", "function"},
        {"removeChildAt", "function"},
        {"setInheritTransform", "function"},
        {"createTransformGroup", "function"},
        {"IKChain", "table"},
        {"Network", "table"},
        {"Upnp", "table"},
        {"ClassIds", "table"},
        {"FileAccess", "table"},
        // Methods of table-object classes are fields of their tables only.
        {"getJointCount", "nil"},
        {"finalize", "nil"},
        // Classes whose objects nothing creates yet, and methods of unknown classes.
        {"createCamera", "nil"},
        {"createStream", "nil"},
        {"JointConstructor", "nil"},
        {"testOrphanMethod", "nil"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(eval(std::string("type(") + c.name + ")"), c.type) << c.name;
    EXPECT_EQ(eval("type(IKChain.getJointCount)"), "function");
    EXPECT_EQ(host->getHiddenGlobals().count("IKChain"), 1u);
    EXPECT_EQ(host->getHiddenGlobals().count("ClassIds"), 1u);
}

TEST_F(ScriptApiTest, ConstructorsCreateEntitiesOfTheirClass) {
    const std::string id = eval("createTransformGroup('group')");
    ASSERT_NE(id, "0");
    const Entity* const created = createdEntities.back().get();
    EXPECT_EQ(id, std::to_string(created->getId()));
    EXPECT_STREQ(created->getName(), "group");
    EXPECT_EQ(created->getScriptClassId(), 27u);
    EXPECT_EQ(eval("select(2, getTranslation(createTransformGroup('g'))) > 0"), "true");
    EXPECT_EQ(eval("createTransformGroup(5)"), "0"); // the create function refused
    EXPECT_EQ(takeLog(), "");
}

TEST_F(ScriptApiTest, TableObjectsAreDeletedOnceWhenCollected) {
    TestChain::deleted = 0;
    ASSERT_TRUE(run("a = IKChain:new(3) b = IKChain:new(4)"));
    EXPECT_EQ(eval("a ~= b"), "true");
    EXPECT_EQ(eval("a:getJointCount() .. ',' .. b:getJointCount()"), "3,4");
    EXPECT_EQ(eval("select('#', IKChain:new('x'))"), "0");
    EXPECT_EQ(eval("select('#', IKChain.getJointCount(5))"), "0");
    EXPECT_EQ(takeLog(), "Lua: No meta table\n");
    // A foreign userdata in the class metatable holds nothing to delete.
    ASSERT_TRUE(run("debug.setmetatable(newproxy(), debug.getmetatable(a))"));
    run("a = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(TestChain::deleted, 1);
    EXPECT_EQ(eval("b:getJointCount()"), "4");
    run("b = nil");
    lua_gc(state(), LUA_GCCOLLECT, 0);
    lua_gc(state(), LUA_GCCOLLECT, 0);
    EXPECT_EQ(TestChain::deleted, 2);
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
