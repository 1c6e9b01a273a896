#include "base/app/EngineManager.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/animals/AnimalHusbandry.h"
#include "base/animals/IAnimalRaycaster.h"
#include "base/app/AchievementStore.h"
#include "base/app/DeviceFactory.h"
#include "base/app/ScriptApiHooks.h"
#include "base/app/StatsOverlayList.h"
#include "base/app/ViewportRenderer.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/SampleChunk.h"
#include "base/core/DomXMLFile.h"
#include "base/core/EntityManager.h"
#include "base/core/FileLogSink.h"
#include "base/core/Log.h"
#include "base/core/MessageBoxes.h"
#include "base/core/PropertyValues.h"
#include "base/core/ResourceLoader.h"
#include "base/core/ResourceManager.h"
#include "base/core/StdOutLogSink.h"
#include "base/core/StreamManager.h"
#include "base/io/ArchiveFileLoader.h"
#include "base/io/FileSystem.h"
#include "base/physics/PhysicsStats.h"
#include "base/physics/PhysicsSystem.h"
#include "base/physics/ScenegraphPhysicsContext.h"
#include "base/render/MaterialManager.h"
#include "base/render/Overlay.h"
#include "base/render/ShaderBuilder.h"
#include "base/render/TextureFont.h"
#include "base/render/TextureLoader.h"
#include "base/scene/Camera.h"
#include "base/scene/PhysicsObject.h"
#include "base/scene/TransformGroup.h"
#include "base/loader/Y3DStreamingManager.h"
#include "base/script/LuaScriptSystem.h"
#include "base/script/Script.h"
#include "base/script/ScriptDesc.h"
#include "base/terrain/DensityMap.h"
#include "base/terrain/DensityMapDesc.h"

#include "platform/crypto/OsRandomGenerator.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sched.h>
#include <unistd.h>

namespace {

constexpr u32 AllObjectMaskBits = 0xFFFFFFFF;
constexpr u32 AllProcessors = 0xFFFFFFFF;

// The processors the program was started on (taskset, a cpuset): read once, before the
// first mask is applied, so that a restart keeps within them too.
const cpu_set_t& processorsGiven() {
    static const cpu_set_t given = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) != 0)
            for (u32 cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
        return set;
    }();
    return given;
}

void warnOfMask(u32 mask, const char* why) {
    Log::getInstance()
        .writeText("Warning: Thread affinity mask ")
        .writeUInt(mask)
        .writeText(why);
}

// The mask is taken within the processors the program was given: all bits set means all
// of those, and a mask that names none of them keeps them all.
void applyThreadAffinity(u32 mask) {
    const cpu_set_t& given = processorsGiven();
    cpu_set_t set = given;
    if (mask != AllProcessors) {
        cpu_set_t asked;
        CPU_ZERO(&asked);
        for (u32 cpu = 0; cpu < 32; ++cpu)
            if ((mask & (1u << cpu)) != 0) CPU_SET(cpu, &asked);
        CPU_AND(&set, &asked, &given);
        if (CPU_COUNT(&set) == 0) {
            warnOfMask(mask, " names none of the processors the program was given; it keeps them\n");
            set = given;
        }
    }
    if (sched_setaffinity(0, sizeof(set), &set) != 0) warnOfMask(mask, " could not be applied\n");
}

void copyIfGiven(std::string& field, const char* text) {
    if (text != nullptr) field = text;
}

u32 idOf(Node* node) {
    return node != nullptr ? node->getId() : 0;
}

// Whether the node of that id is still the one given: neither deleted nor being deleted.
bool isLive(const Node* node, u32 id) {
    return node != nullptr && EntityManager::getInstance().getEntity(id) == node;
}

u32 physicsFlagsOf(Node* node) {
    const RawTransformGroup* const group = RawTransformGroup::asTransformGroup(node);
    return group != nullptr ? group->getPhysicsObject()->flags : 0;
}

f32 lengthOf(const Vector3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// "log.txt" of process 1234 becomes "log-1234.txt"; a name without an extension ends with
// the number.
std::string instanceFileName(const std::string& path, pid_t process) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::size_t at = hasExtension ? dot : path.size();
    return path.substr(0, at) + "-" + std::to_string(process) + path.substr(at);
}

// What a husbandry made by a script takes from the engine.
AnimalHusbandry::Services animalServices() {
    static PhysicsAnimalRaycaster physicsRaycaster;
    AnimalHusbandry::Services services;
    ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer();
    services.viewportRoot = renderer != nullptr ? renderer->getRootNode(0) : nullptr;
    services.requestAsset = [](const char* fileName, IStreamingCallback* callback) {
        EngineManager::getInstance().getStreamingManager()->enqueue(fileName, false, false, false,
                                                                    callback);
    };
    services.cameraPosition = [](Vector3& position) {
        ViewportRenderer* const renderer = EngineManager::getInstance().getViewportRenderer();
        Viewport* const viewport = renderer != nullptr ? renderer->getViewport(0) : nullptr;
        if (viewport == nullptr || viewport->camera == nullptr) return false;
        const Matrix4& world = viewport->camera->getWorldTransform();
        position = {world[12], world[13], world[14]};
        return true;
    };
    services.raycaster = &physicsRaycaster;
    return services;
}

} // namespace

// Only the process-wide engine gives the subsystems below it their settings and services;
// tests make engines of their own.
EngineManager& EngineManager::getInstance() {
    static EngineManager instance;
    [[maybe_unused]] static const bool registered = (instance.registerAsCurrent(), true);
    return instance;
}

// The stream manager and the physics system are made first so that they outlive the engine
// manager: a streaming manager that shutdown did not end takes its jobs back from it when it
// goes, and a physics context that shutdown did not delete (an exit in mid-run) releases its
// actors into a physics SDK that still holds their meshes.
EngineManager::EngineManager() {
    StreamManager::getInstance();
    getPhysicsSystem();
}

void EngineManager::registerAsCurrent() {
    RenderSettings::setCurrent(this);
    VideoSettings::setCurrent(this);
    TerrainSettings::setCurrent(this);
    NetworkSettings::setCurrent(this);
    LoaderSettings::setCurrent(this);
    IPhysicsContextProvider::setCurrent(this);
    AnimalHusbandry::setEngineServices(animalServices);
    registeredAsCurrent = true;
}

EngineManager::~EngineManager() {
    streamingManager.reset();
    clearCallbacks();
    closeFileLog();
    if (!registeredAsCurrent) return;
    AnimalHusbandry::setEngineServices(nullptr);
    IPhysicsContextProvider::setCurrent(nullptr);
    LoaderSettings::setCurrent(nullptr);
    NetworkSettings::setCurrent(nullptr);
    TerrainSettings::setCurrent(nullptr);
    VideoSettings::setCurrent(nullptr);
    RenderSettings::setCurrent(nullptr);
}

void EngineManager::closeFileLog() {
    if (fileLogOnStdOut) StdOutLogSink::release();
    fileLogOnStdOut = false;
    if (!fileLogSink) return;
    Log::getInstance().removeSink(fileLogSink.get());
    fileLogSink.reset();
}

bool EngineManager::init(const EngineStartupDesc& desc) {
    threadAffinityMask = desc.threadAffinityMask;
    applyThreadAffinity(threadAffinityMask);
    if (desc.basePath != nullptr)
        FileSystem::getInstance().addFileLoader(std::make_unique<ArchiveFileLoader>(
            desc.basePath, desc.archivePriority, desc.archiveConfinement));
    config = desc.config;
    copyIfGiven(exePath, desc.exePath);
    copyIfGiven(arguments, desc.arguments);
    copyIfGiven(applicationName, desc.applicationName);
    copyIfGiven(profilePath, desc.profilePath);
    openFileLog(desc);
    if (!desc.restart) writeBanner();
    if (desc.profileShared) warnOfSharedProfile();
    fontPath = desc.fontPath;
    if (startupValue == 0)
        OsRandomGenerator::getInstance().generate(&startupValue, sizeof(startupValue));

    if (startScriptSystem(&scriptSystem) == nullptr) return false;
    ResourceManager::getInstance().addLoader(
        std::make_unique<GenericResourceDescLoader<Script, ScriptDesc>>(Resource::ScriptType));
    ResourceManager::getInstance().addLoader(
        std::make_unique<GenericResourceLoader<SampleChunk>>(Resource::SampleChunkType));
    ResourceManager::getInstance().addLoader(std::make_unique<TextureLoader>());
    ResourceManager::getInstance().addLoader(
        std::make_unique<GenericResourceDescLoader<DensityMap, DensityMapDesc>>(
            Resource::DensityMapType));
    // The class registry is process-wide: a second start-up keeps the classes it has.
    static std::once_flag classesRegistered;
    const ScriptApiHooks& scriptApi = ScriptApiHooks::current();
    if (scriptApi.registerClasses != nullptr)
        std::call_once(classesRegistered, scriptApi.registerClasses);
    if (scriptApi.registerFunctions != nullptr) scriptApi.registerFunctions(*scriptSystem);
    DebuggerManager& debugger = DebuggerManager::getInstance();
    debugger.setScriptHost(scriptSystem);
    debugger.setStopListener(this);

    gpuPerformanceClassAuto = desc.gpuPerformanceClassAuto;
    gpuPerformanceClass = desc.gpuPerformanceClass;
    readAnisotropySetting();
    if (!initPhysicsSystem()) return false;
    if (desc.autoConnectDebugger) debugger.connect();
    return true;
}

// A restarted program continues the log of the run before it, so it says nothing new.
void EngineManager::writeBanner() const {
    Log::getInstance()
        .writeText("Brennick Engine runtime\n")
        .writeText("  Application: ")
        .writeText(applicationName.c_str())
        .writeText("\n");
}

// Instances sharing a profile folder also share "game.xml", the shader cache and the
// savegames, each of which is replaced whole when saved; only the log is kept apart.
void EngineManager::warnOfSharedProfile() const {
    std::string text = "Warning: Another instance of the program is using the profile folder '" +
                       profilePath + "'.";
    if (fileLogSink) text += " This instance logs to '" + fileLogSink->getFileName() + "'.";
    text += " Give each instance a folder of its own with -profile <folder> or -name <name>.\n";
    logOnTerminal(text.c_str());
}

void EngineManager::readAnisotropySetting() {
    const char* const text = getPropertyValue(config, "game.graphic.display.filter.anisotropy");
    anisotropy = text != nullptr ? static_cast<u32>(std::atoi(text)) : 0;
}

void EngineManager::openFileLog(const EngineStartupDesc& desc) {
    closeFileLog();
    const char* const fileName = getPropertyValue(config, "game.logging.file#filename");
    if (fileName == nullptr || !isPropertyTrue(config, "game.logging.file#enable")) return;
    std::string path = profilePath + fileName;
    if (desc.profileShared) path = instanceFileName(path, getpid());
    auto sink = std::make_unique<FileLogSink>(path.c_str(), !desc.restart);
    if (!sink->create()) {
        // The log is not lost with its file: it goes to standard output instead.
        const std::string text = "Error: Can't write the log file '" + path +
                                 "': " + std::strerror(errno) +
                                 "; the log goes to standard output\n";
        StdOutLogSink::hold();
        fileLogOnStdOut = true;
        logOnTerminal(text.c_str());
        return;
    }
    if (!Log::getInstance().addSink(sink.get())) {
        Log::getInstance().writeText("Error: No room for the log file sink\n");
        return;
    }
    fileLogSink = std::move(sink);
}

bool EngineManager::initEngine(IRenderDevice* device, IRenderWindow* window) {
    achievements = std::make_unique<AchievementStore>();
    achievements->load(profilePath);
    renderDevice = device;
    renderWindow = window;
    defaultFont = loadTextureFont(fontPath, renderDevice);
    if (!defaultFont) std::exit(1); // the loader logged why
    if (renderWindow != nullptr) renderWindow->addEventListener(this);
    viewportRenderer = std::make_unique<ViewportRenderer>(renderDevice, defaultFont.get());
    createSceneRoot();
    setUpPhysicsContext();
    detectPerformanceClass(renderDevice != nullptr ? renderDevice->getRendererName() : nullptr);
    createShaderBuilder();
    // Device and physics start-up may have moved the main thread.
    applyThreadAffinity(threadAffinityMask);
    return true;
}

// Once the device and the hardware profile are known, on the main thread: the builder reads
// its sources (a missing one ends the program) and the shader cache of the profile folder.
void EngineManager::createShaderBuilder() {
    ShaderBuilder::createInstance(getShaderBuilderSetup());
}

ShaderBuilderSetup EngineManager::getShaderBuilderSetup() const {
    ShaderBuilderSetup setup = RenderSettings::getShaderBuilderSetup();
    setup.deviceType = getCurrentRenderDeviceType();
    setup.profileFolder = profilePath;
    return setup;
}

void EngineManager::createSceneRoot() {
    sceneRoot = new TransformGroup("RootNode");
    sceneRoot->setObjectMask(AllObjectMaskBits);
    viewportRenderer->setRootNode(0, sceneRoot);
}

void EngineManager::setUpPhysicsContext() {
    ScenegraphPhysicsContext* const context = getPhysicsContext();
    context->addTriggerReport(this);
    context->addContactReport(this);
    connectPhysicsToRenderer();
}

ScenegraphPhysicsContext* EngineManager::getPhysicsContext() {
    if (physicsContext) return physicsContext.get();
    physicsContext = std::make_unique<ScenegraphPhysicsContext>(physicsStatsOverlay());
    connectPhysicsToRenderer();
    return physicsContext.get();
}

// The physics debug output goes to the render state's debug drawer, is switched by the
// debug view's flag word (F5) and culled by the main pass's view; without viewports (before
// start-up, after shutdown) it has none of them.
void EngineManager::connectPhysicsToRenderer() {
    if (!physicsContext) return;
    DebugDraw* const draw =
        viewportRenderer ? &viewportRenderer->getRenderState().debugDraw : nullptr;
    physicsContext->debugDraw = draw;
    physicsContext->renderPassFlags = draw != nullptr ? &draw->categoryMask : nullptr;
    physicsContext->renderPass = viewportRenderer ? &viewportRenderer->getMainPass() : nullptr;
}

RenderState* EngineManager::getRenderState() const {
    return viewportRenderer ? &viewportRenderer->getRenderState() : nullptr;
}

// The overlay list owns the one physics overlay; a context made again after a shutdown
// takes the overlay already registered instead of adding a second one.
PhysicsStats* EngineManager::physicsStatsOverlay() {
    for (const std::unique_ptr<StatsOverlay>& overlay : getStatsOverlays()) {
        if (auto* const stats = dynamic_cast<PhysicsStats*>(overlay.get())) return stats;
    }
    auto* const stats = new PhysicsStats();
    registerStatsOverlay(stats);
    return stats;
}

Y3DStreamingManager* EngineManager::getStreamingManager() {
    if (!streamingManager) streamingManager = std::make_unique<Y3DStreamingManager>();
    return streamingManager.get();
}

void EngineManager::shutdown() {
    // Before the scene, physics and the script host: loads it drops hold nodes and
    // script callbacks.
    streamingManager.reset();
    if (physicsContext) physicsContext->fetchResults();
    // The device goes right after this: its program objects go first.
    if (ShaderBuilder* const builder = ShaderBuilder::findInstance())
        builder->releaseDeviceObjects();
    Overlay::releaseSharedResources();
    viewportRenderer.reset();
    connectPhysicsToRenderer();
    if (sceneRoot != nullptr) {
        if (RawTransformGroup::getSceneRoot() == sceneRoot)
            RawTransformGroup::setSceneRoot(nullptr);
        delete sceneRoot;
        sceneRoot = nullptr;
    }
    physicsContext.reset();
    shutdownPhysicsSystem();
    // Device objects go while the device still exists.
    MaterialManager::getInstance().releaseDeviceObjects();
    // The table references belong to the script state: released before it closes.
    clearCallbacks();
    if (ScriptApiHooks::current().removeActionListeners != nullptr)
        ScriptApiHooks::current().removeActionListeners();
    DebuggerManager::getInstance().setScriptHost(nullptr);
    delete scriptSystem;
    scriptSystem = nullptr;
    closeFileLog();
    defaultFont.reset();
    achievements.reset();
}

void EngineManager::requestExit(bool restartProgram, const std::string& restartWith,
                                int exitCode) {
    const std::lock_guard guard(requestLock);
    quit = true;
    restart = restartProgram;
    restartArguments = restartWith;
    requestedExitCode = exitCode >= 0 && exitCode <= 255 ? exitCode : 1;
}

int EngineManager::getRequestedExitCode() const {
    const std::lock_guard guard(requestLock);
    return requestedExitCode;
}

bool EngineManager::isQuitRequested() const {
    const std::lock_guard guard(requestLock);
    return quit;
}

bool EngineManager::isRestartRequested() const {
    const std::lock_guard guard(requestLock);
    return restart;
}

namespace {

// Options that the program reads from its command line.
constexpr const char* ProgramOptions[] = {
    "-server",
    "-profile",
    "-name",
    "-uninstall",
    "-restart",
    "-autoConnectDebugger",
    "-disableNotification",
    "-disableFramerateLimiter",
    "-threadAffinityMask",
    "-forceLanguage",
};

} // namespace

std::vector<std::string> buildRestartArguments(int argc, const char* const* argv,
                                               const std::string& restartText) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    arguments.push_back("-restart");
    if (restartText.empty()) return arguments;
    for (const char* option : ProgramOptions) {
        if (restartText == option) {
            Log::getInstance()
                .writeText("Error: Restart argument '")
                .writeText(restartText.c_str())
                .writeText("' is an option of the program; it is left out\n");
            return arguments;
        }
    }
    arguments.push_back(restartText);
    return arguments;
}

std::string EngineManager::getRestartArguments() const {
    const std::lock_guard guard(requestLock);
    return restartArguments;
}

void EngineManager::setFramerateLimiter(bool enabled, f32 framesPerSecond) {
    frameLimiterEnabled = enabled;
    framerateLimitFPS = framesPerSecond;
}

f64 EngineManager::getFramePeriodMilliseconds() const {
    // "> 0" is also false for NaN. A rate of 0 would make the period infinite and the
    // limiter wait forever.
    if (!(framerateLimitFPS > 0.0f)) return 0.0;
    return 1000.0 / static_cast<f64>(framerateLimitFPS);
}

f64 EngineManager::getFrameLimitMilliseconds() const {
    return frameLimiterEnabled ? getFramePeriodMilliseconds() : 0.0;
}

void EngineManager::addTriggerCallback(Node* node, const char* functionName, i32* tableReference) {
    if ((physicsFlagsOf(node) & PhysicsObjectTrigger) == 0) {
        Log::getInstance()
            .writeText("Physics: Add trigger callback failed, object ")
            .writeText(node != nullptr ? node->getName() : "")
            .writeText(" is not a physics trigger\n");
        releaseReference(tableReference);
        return;
    }
    const auto [it, inserted] = triggerCallbacks.try_emplace(
        node, ScriptCallback{functionName != nullptr ? functionName : "", tableReference});
    if (!inserted) releaseReference(tableReference);
}

void EngineManager::removeTriggerCallback(Node* node) {
    const auto it = triggerCallbacks.find(node);
    if (it == triggerCallbacks.end()) return;
    releaseReference(it->second.tableReference);
    triggerCallbacks.erase(it);
}

void EngineManager::addContactReportCallback(Node* node, f32 threshold, const char* functionName,
                                             i32* tableReference) {
    if ((physicsFlagsOf(node) & PhysicsObjectRigidBody) == 0) {
        Log::getInstance()
            .writeText("Physics: Add contact report callback failed, object ")
            .writeText(node != nullptr ? node->getName() : "")
            .writeText(" is not a physics object\n");
        releaseReference(tableReference);
        return;
    }
    getPhysicsContext()->enqueueContactReport(RawTransformGroup::asTransformGroup(node), true,
                                              threshold);
    const auto [it, inserted] = contactCallbacks.try_emplace(
        node, ScriptCallback{functionName != nullptr ? functionName : "", tableReference});
    if (inserted)
        node->addDeleteListener(&contactNodeWatch);
    else
        releaseReference(tableReference);
}

void EngineManager::ContactNodeWatch::onNodeDeleted(Node* node) {
    EngineManager& engine = getInstance();
    const auto it = engine.contactCallbacks.find(node);
    if (it == engine.contactCallbacks.end()) return;
    engine.releaseReference(it->second.tableReference);
    engine.contactCallbacks.erase(it);
}

void EngineManager::removeContactReportCallback(Node* node) {
    const auto it = contactCallbacks.find(node);
    if (it == contactCallbacks.end()) return;
    getPhysicsContext()->enqueueContactReport(RawTransformGroup::asTransformGroup(node), false,
                                              0.0f);
    node->removeDeleteListener(&contactNodeWatch);
    releaseReference(it->second.tableReference);
    contactCallbacks.erase(it);
}

void EngineManager::releaseReference(i32* tableReference) {
    if (tableReference == nullptr) return;
    if (scriptSystem != nullptr) {
        scriptSystem->releaseReference(tableReference);
        return;
    }
    delete tableReference; // the state that held it is gone
}

void EngineManager::clearCallbacks() {
    // The entries' nodes are alive: a deleted one took its entry along.
    for (auto& entry : contactCallbacks)
        entry.first->removeDeleteListener(&contactNodeWatch);
    for (auto* table : {&triggerCallbacks, &contactCallbacks}) {
        for (auto& entry : *table)
            releaseReference(entry.second.tableReference);
        table->clear();
    }
    for (auto& entry : jointBreakCallbacks)
        releaseReference(entry.second.tableReference);
    jointBreakCallbacks.clear();
}

bool EngineManager::callScript(const ScriptCallback& callback, ScriptCallFrame& frame, u32 numArgs,
                               u32 numResults) {
    if (scriptSystem == nullptr) return false;
    // The script may remove its own entry while it runs: call with copies.
    const std::string name = callback.functionName;
    i32 reference = 0;
    const i32* const table = callback.tableReference;
    if (table != nullptr) reference = *table;
    return scriptSystem->callFunction(name.c_str(), table != nullptr ? &reference : nullptr, &frame,
                                      numArgs, numResults);
}

bool EngineManager::onTrigger(Node* triggerNode, Node* otherNode, Node* otherShapeNode, u32 status,
                              i32 index) {
    const auto it = triggerCallbacks.find(triggerNode);
    if (it == triggerCallbacks.end()) return false;
    ScriptCallFrame frame;
    frame.args[0].setNumber(idOf(triggerNode));
    frame.args[1].setNumber(idOf(otherNode));
    frame.args[2].setBool((status & TriggerEnter) != 0);
    frame.args[3].setBool((status & TriggerLeave) != 0);
    frame.args[4].setBool((status & TriggerStay) != 0);
    frame.args[5].setNumber(idOf(otherShapeNode));
    frame.args[6].setInt(index);
    callScript(it->second, frame, 7, 0);
    return true;
}

void EngineManager::onContact(Node* nodeA, Node* nodeB, u32 flags, const Vector3&,
                              const Vector3& normalForce, const Vector3& frictionForce) {
    const Node* const nodes[2] = {nodeA, nodeB};
    const u32 ids[2] = {idOf(nodeA), idOf(nodeB)};
    for (u32 side = 0; side < 2; ++side) {
        // The first call may have deleted either node: both are looked up again by id, and a
        // pair one of whose nodes is gone is not reported further.
        if (!isLive(nodes[0], ids[0]) || !isLive(nodes[1], ids[1])) return;
        const auto it = contactCallbacks.find(const_cast<Node*>(nodes[side]));
        if (it == contactCallbacks.end()) continue;
        ScriptCallFrame frame;
        frame.args[0].setNumber(ids[side]);
        frame.args[1].setNumber(ids[1 - side]);
        frame.args[2].setBool((flags & ContactStartTouch) != 0);
        frame.args[3].setFloat(lengthOf(normalForce));
        frame.args[4].setFloat(lengthOf(frictionForce));
        callScript(it->second, frame, 5, 0);
    }
}

bool EngineManager::onJointBreak(u32 jointIndex, f32 force) {
    const auto it = jointBreakCallbacks.find(jointIndex);
    if (it == jointBreakCallbacks.end()) return false;
    ScriptCallFrame frame;
    frame.args[0].setNumber(jointIndex);
    frame.args[1].setFloat(force);
    if (!callScript(it->second, frame, 2, 1)) return false;
    ScriptValue& result = frame.results[0];
    switch (result.type) {
    case ScriptTypeBoolean:
        return result.boolValue;
    case ScriptTypeString:
        delete[] result.string; // the host hands over a copy
        return true;
    case ScriptTypeNone:
        return false;
    default:
        return true; // any other Lua value is true
    }
}

void EngineManager::onActiveStateChanged(bool active) {
    if (audioDevice != nullptr) audioDevice->setMuted(!active);
}

void EngineManager::onCloseRequested() {
    requestExit(false, std::string());
}

void EngineManager::onStopDebugging() {
    requestExit(false, std::string());
}

void EngineManager::applyPerformanceClass(u32 performanceClass) {
    if (config != nullptr) readAnisotropySetting();
    const PerformanceClassSettings* const settings = getPerformanceClassSettings(performanceClass);
    if (settings == nullptr) return;
    performanceLevelName = settings->levelName;
    viewDistanceCoeff = settings->viewDistanceCoeff;
    lodDistanceCoeff = settings->lodDistanceCoeff;
    terrainLodDistanceCoeff = settings->terrainLodDistanceCoeff;
    foliageViewDistanceCoeff = settings->foliageViewDistanceCoeff;
    shadowQuality = settings->shadowQuality;
    skipMipmaps = settings->skipMipmaps;
    trilinearFiltering = settings->trilinearFiltering;
    if (!settings->keepAnisotropy) anisotropy = 0;
}

void EngineManager::detectPerformanceClass(const char* rendererName) {
    detectedPerformanceClass = detectGpuPerformanceClass(rendererName, detectedPerformanceClass);
    if (gpuPerformanceClassAuto) gpuPerformanceClass = detectedPerformanceClass;
    applyPerformanceClass(gpuPerformanceClass);
    logHardwareProfile();
}

void EngineManager::logHardwareProfile() const {
    Log& log = Log::getInstance();
    char number[64];
    const auto line = [&](const char* label, const char* format, auto value) {
        std::snprintf(number, sizeof(number), format, value);
        log.writeText(label).writeText(number).writeText("\n");
    };
    log.writeText("Hardware Profile\n");
    log.writeText("  Level: ")
        .writeText(performanceLevelName.c_str())
        .writeText(gpuPerformanceClassAuto ? " (auto)\n" : " (forced)\n");
    line("  View Distance Coeff: ", "%f", static_cast<f64>(viewDistanceCoeff));
    line("  Shadow Quality: ", "%f", static_cast<f64>(shadowQuality));
    line("  Skip Mipmaps: ", "%u", skipMipmaps);
    line("  LOD Distance Coeff: ", "%f", static_cast<f64>(lodDistanceCoeff));
    line("  Terrain LOD Distance Coeff: ", "%f", static_cast<f64>(terrainLodDistanceCoeff));
    line("  Foliage View Distance Coeff: ", "%f", static_cast<f64>(foliageViewDistanceCoeff));
}
