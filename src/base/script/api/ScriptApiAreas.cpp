/*
 * Supplies the two inputs of the script registration: the table of script classes and the list of
 * areas that fill them with functions, methods and create functions. The registration code walks
 * both in the order written here, so that order has an effect. Rows and areas are linked only by
 * class name strings, which must be spelled the same on both sides.
 */
#include "base/script/api/ScriptApi.h"

// The gathering place. An area's file defines its Method tables and bodies and a function
// returning them, e.g. `ScriptApiArea getTimerScriptApi()`, declared and listed below.
ScriptApiArea getTimerScriptApi();
ScriptApiArea getEntityScriptApi();
ScriptApiArea getXmlScriptApi();
ScriptApiArea getNodeScriptApi();
ScriptApiArea getSceneScriptApi();

// The order of these declarations has no effect; the list in getScriptApiAreas decides the order
// of registration. An area that is declared but not listed there still compiles, yet none of its
// names reach scripts.
ScriptApiArea getUtilityScriptApi();
ScriptApiArea getStreamScriptApi();
ScriptApiArea getBitVectorMapScriptApi();
ScriptApiArea getApplicationSettingsScriptApi();
ScriptApiArea getApplicationInputScriptApi();
ScriptApiArea getApplicationScriptApi();
ScriptApiArea getApplicationTextScriptApi();
ScriptApiArea getApplicationFileScriptApi();
ScriptApiArea getMasterServerScriptApi();
ScriptApiArea getAudioScriptApi();
ScriptApiArea getPhysicsScriptApi();
ScriptApiArea getVehicleScriptApi();
ScriptApiArea getFileScriptApi();
ScriptApiArea getLanguageScriptApi();
ScriptApiArea getTextFilterScriptApi();
ScriptApiArea getAchievementScriptApi();
ScriptApiArea getNotificationScriptApi();
ScriptApiArea getNetworkScriptApi();
ScriptApiArea getOverlayScriptApi();
ScriptApiArea getVideoScriptApi();
ScriptApiArea getAnimationScriptApi();
ScriptApiArea getIKChainScriptApi();
ScriptApiArea getJointConstructorScriptApi();
ScriptApiArea getNavigationScriptApi();
ScriptApiArea getRenderingScriptApi();
ScriptApiArea getTerrainScriptApi();
ScriptApiArea getTerrainDetailScriptApi();
ScriptApiArea getParticleSystemScriptApi();
ScriptApiArea getAnimalHusbandryScriptApi();
ScriptApiArea getFoliageScriptApi();

// The class table, in registration order (parents first). Class id 15 belongs to no class;
// the two table-object classes share id 0.
static const ScriptClassDesc classTable[] = {
    {"Entity", 1, nullptr, nullptr, false},
    {"Properties", 3, "Entity", nullptr, false},
    {"XMLConfigFile", 4, "Properties", nullptr, false},
    {"File", 30, "Entity", "createFile", false},
    {"Node", 23, "Entity", nullptr, false},
    {"ScenegraphNode", 24, "Node", nullptr, false},
    {"TransformGroup", 27, "ScenegraphNode", "createTransformGroup", false},
    {"Light", 21, "TransformGroup", nullptr, false},
    {"Camera", 20, "TransformGroup", "createCamera", false},
    {"Shape", 25, "TransformGroup", nullptr, false},
    {"DestructionShape", 26, "Shape", nullptr, false},
    {"AudioSource", 19, "TransformGroup", "createAudioSource", false},
    {"TerrainDetailTransformGroup", 16, "TransformGroup", nullptr, false},
    {"FoliageTransformGroup", 14, "TerrainDetailTransformGroup", nullptr, false},
    {"TerrainDetailUpdater", 17, "Entity", "createTerrainDetailUpdater", false},
    {"SkiSlopesCondition", 28, "Entity", nullptr, false},
    {"TerrainTransformGroup", 18, "TransformGroup", nullptr, false},
    {"CharacterSet", 9, "Entity", nullptr, false},
    {"Overlay", 5, "Entity", nullptr, false},
    {"ImageOverlay", 6, "Overlay", "createImageOverlay", false},
    {"VideoOverlay", 7, "Overlay", "createVideoOverlay", false},
    {"FoliageStateOverlay", 32, "Overlay", "createFoliageStateOverlay", false},
    {"StreamedSample", 11, "Entity", "createStreamedSample", false},
    {"Sample", 10, "Entity", "createSample", false},
    {"ParticleSystem", 12, "Entity", nullptr, false},
    {"Precipitation", 13, "Entity", nullptr, false},
    {"Stream", 2, "Entity", "createStream", false},
    {"IKChain", 0, nullptr, nullptr, true},
    {"JointConstructor", 0, nullptr, nullptr, true},
    {"NavigationPath", 8, "Entity", "createNavPath", false},
    {"NavigationMesh", 22, "TransformGroup", nullptr, false},
    {"AnimalHusbandry", 29, "Entity", "createAnimalHusbandry", false},
    {"BitVectorMap", 31, "Entity", "createBitVectorMap", false},
};

// These names go through the same duplicate check as the methods of the areas. If an area later
// adds a method of one of these names to an entity class, the global is still bound only once, but
// the entry here no longer fits its purpose and should go.
static const char* const methodNamesWithoutMethod[] = {"removeChildAt", "setInheritTransform"};

// The rows are read once to build the classes and again to bind names and constructors. A new row
// must stand below its parent: FoliageTransformGroup needs TerrainDetailTransformGroup above it,
// which needs TransformGroup, and so on up to Entity. A parent name that is not yet registered is
// looked up without success.
std::span<const ScriptClassDesc> getScriptClassTable() {
    // The span takes its length from the array, so a new row needs no count to be changed. It
    // points to static storage and stays valid for the whole run.
    return classTable;
}

std::span<const char* const> getMethodNamesWithoutMethod() {
    return methodNamesWithoutMethod;
}

// Returns the same list on each call, which matters because registerScriptClasses and
// registerScriptFunctions must work with the same areas and both use this list by default.
const std::vector<ScriptApiArea>& getScriptApiAreas() {
    // Built on the first call, which runs each area's function once; later calls reuse the result.
    // The vector holds copies of the ScriptApiArea structs, but their spans still point to the
    // tables of the areas, so those tables must have static lifetime. List order is also the order
    // in which global functions are registered and registerGlobals callbacks run, and it decides
    // which create function is found first for a class.
    static const std::vector<ScriptApiArea> areas = {
        getUtilityScriptApi(),
        getStreamScriptApi(),
        getTimerScriptApi(),
        getEntityScriptApi(),
        getXmlScriptApi(),
        getNodeScriptApi(),
        getSceneScriptApi(),
        getBitVectorMapScriptApi(),
        getApplicationSettingsScriptApi(),
        getApplicationInputScriptApi(),
        getApplicationScriptApi(),
        getApplicationTextScriptApi(),
        getApplicationFileScriptApi(),
        getMasterServerScriptApi(),
        getAudioScriptApi(),
        getPhysicsScriptApi(),
        getVehicleScriptApi(),
        getFileScriptApi(),
        getLanguageScriptApi(),
        getTextFilterScriptApi(),
        getAchievementScriptApi(),
        getNotificationScriptApi(),
        getNetworkScriptApi(),
        getOverlayScriptApi(),
        getVideoScriptApi(),
        getAnimationScriptApi(),
        getIKChainScriptApi(),
        getJointConstructorScriptApi(),
        getNavigationScriptApi(),
        getRenderingScriptApi(),
        getTerrainScriptApi(),
        getTerrainDetailScriptApi(),
        getParticleSystemScriptApi(),
        getAnimalHusbandryScriptApi(),
        getFoliageScriptApi(),
    };
    return areas;
}
