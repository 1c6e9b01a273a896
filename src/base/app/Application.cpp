/*
 * Starts and stops the engine around one Application object and supplies its console commands and
 * news download. Start-up runs from the engine manager through the data-file check to input, audio
 * and display, and then initializes the engine on those devices. The Application creates the
 * devices, while the EngineManager singleton holds plain pointers to them, so the destructor
 * deletes each one and clears the singleton's copy. A server goes through the same steps with
 * input and audio switched off and a console render device.
 */
#include "base/app/Application.h"

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/3d/RenderWindowDesc.h"
#include "base/app/ConsoleCommand.h"
#include "base/app/DataFileCheck.h"
#include "base/app/DeviceFactory.h"
#include "base/app/DeviceSettings.h"
#include "base/app/EngineManager.h"
#include "base/app/Language.h"
#include "base/app/NotificationManager.h"
#include "base/app/SDLInputDevice.h"
#include "base/audio/IAudioDevice.h"
#include "base/audio/OpenALAudioDevice.h"
#include "base/core/DomXMLFile.h"
#include "base/core/Entity.h"
#include "base/core/EntityManager.h"
#include "base/core/Log.h"
#include "base/core/MessageBoxes.h"
#include "base/core/PropertyValues.h"
#include "base/core/Resource.h"
#include "base/core/ResourceManager.h"
#include "base/core/Streamable.h"
#include "base/script/ScriptClass.h"
#include "base/script/ScriptClassRegistry.h"
#include "base/util/StringUtil.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

void listResources(const std::vector<std::string>&, std::string& output) {
    output = "Resource List\n";
    ResourceManager& manager = ResourceManager::getInstance();
    // The lock stays held until the text is complete, because the list holds bare pointers that
    // are read one by one.
    const std::lock_guard guard(manager.getLock());
    std::vector<Resource*> resources;
    manager.getResourceList(resources);
    for (const Resource* resource : resources) {
        output += resource->getName();
        output += " (";
        if (resource->isLoaded()) output += "loaded, ";
        if (resource->isStreamed()) output += "active, ";
        output += ' ';
        output += std::to_string(resource->getRefCount());
        output += " refs)\n";
    }
}

void listEntities(const std::vector<std::string>& tokens, std::string& output) {
    output = "Registered Entity List\n\n";
    std::vector<Entity*> entities;
    EntityManager::getInstance().getEntityList(entities);
    for (const Entity* entity : entities) {
        const ScriptClass* scriptClass =
            ScriptClassRegistry::getInstance().findClassById(entity->getScriptClassId());
        // An entity whose class id is not registered counts as "Unknown", which also works as the
        // filter word.
        const std::string className = scriptClass ? scriptClass->getName() : "Unknown";
        if (tokens.size() == 2 && className != tokens[1]) continue;
        output += std::string(entity->getName()) + " (class=" + className + ")\n";
    }
}

// Both limiter commands report the value they leave; text they cannot read changes nothing.
// The switch takes the words the console's boolean variables take ("true", "1", any case),
// so "TRUE" does not turn the limiter off.
void setFramerateLimitEnabled(const std::vector<std::string>& tokens, std::string& output) {
    EngineManager& engine = EngineManager::getInstance();
    if (tokens.size() >= 2) {
        bool enabled = false;
        if (!ConsoleCommand::readBoolean(tokens[1], enabled)) {
            output = ConsoleCommand::argumentError(tokens[0], "true or false", tokens[1]);
            return;
        }
        // The current limit goes back in, so only the switch changes.
        engine.setFramerateLimiter(enabled, engine.framerateLimitFPS);
    }
    output = tokens[0] + " = " + (engine.frameLimiterEnabled ? "true" : "false");
}

void setFramerateLimitFPS(const std::vector<std::string>& tokens, std::string& output) {
    EngineManager& engine = EngineManager::getInstance();
    if (tokens.size() >= 2) {
        f32 limit = 0.0f;
        if (!ConsoleCommand::readNumber(tokens[1], limit)) {
            output = ConsoleCommand::argumentError(tokens[0], "a number", tokens[1]);
            return;
        }
        // The limit is raised to at least 1: 0 and -5 both become 1, while 30 stays.
        engine.setFramerateLimiter(engine.frameLimiterEnabled, std::max(limit, 1.0f));
    }
    // A stream prints 60 as "60", where std::to_string would give "60.000000".
    std::ostringstream text;
    text << tokens[0] << " = " << engine.framerateLimitFPS;
    output = text.str();
}

} // namespace

Application::Application(const ApplicationSettings& settings)
    : config(settings.config), applicationName(settings.applicationName) {
    startNewsRequest(config, settings.enableNotification);
    addApplicationConsoleCommands(console, quit, showFps);
    // Attached before the engine manager starts, so the console also receives what start-up logs
    // from here on.
    Log::getInstance().addSink(&console);
    initEngineManager(settings);
    // The question appears only when the check fails; yes goes on with the files as they are, no
    // ends the process with code 1.
    if (!checkDataFiles(settings.basePath) &&
        !askYesNo(applicationName.c_str(), getLocalizedText(TextDataFilesChanged))) {
        std::exit(1);
    }
    EngineManager::getInstance().setFramerateLimiter(settings.enableFramerateLimiter,
                                                     settings.framerateLimitFPS);
    // The devices start the SDL subsystems they need.
    SDL_Init(0);
    initInput(!settings.isServer);
    initAudio(!settings.isServer);
    initDisplay(settings.isServer ? RenderDeviceConsole : RenderDeviceOpenGL);
    // Needs the render device and window from initDisplay, so it follows the device steps.
    if (!EngineManager::getInstance().initEngine(renderDevice, renderWindow)) {
        fail("Error: Engine initialization failed\n");
    }
    EngineManager& engine = EngineManager::getInstance();
    // Resources finish loading on these devices and this script host.
    setStreamTargets({renderDevice, engine.audioDevice, engine.getScriptSystem()});
    // Reached only when no step has failed, since a failure ends the process inside the
    // constructor.
    initialized = true;
}

Application::~Application() {
    // Detached first, so that text logged during the shutdown no longer reaches a console being
    // emptied.
    Log::getInstance().removeSink(&console);
    console.removeAllCommands();
    // The background must go while the render device still exists.
    console.releaseRenderObjects();
    setStreamTargets({});
    EngineManager& engine = EngineManager::getInstance();
    // The engine shuts down before the devices it was given are deleted.
    engine.shutdown();
    delete renderWindow;
    renderWindow = nullptr;
    deleteRenderDevice();
    renderDevice = nullptr;
    // The singleton can outlive this object, so its pointers are cleared along with the devices.
    engine.renderDevice = nullptr;
    engine.renderWindow = nullptr;
    delete inputDevice;
    inputDevice = nullptr;
    engine.inputDevice = nullptr;
    deleteAudioDevice();
    engine.audioDevice = nullptr;
    // Last, because the devices deleted above started the SDL subsystems.
    SDL_Quit();
}

std::string Application::configFileName() const {
    return config != nullptr ? config->getFileName() : "";
}

void Application::fail(const char* text) const {
    showErrorMessage(applicationName.c_str(), text);
    std::exit(1);
}

// The commands are given the addresses of quit and showFps, so both must exist until the commands
// are removed; the Application destructor empties the console before its members go.
void addApplicationConsoleCommands(Console& console, bool& quit, bool& showFps) {
    // One object for each name, as the console owns each command and frees it on its own.
    for (const char* name : {"exit", "quit", "q"}) {
        console.addCommand(new ConsoleCommand(name, "Quits application", &quit, true));
    }
    console.addCommand(
        new ConsoleCommand("listResources", "Print detailed resource list", listResources));
    console.addCommand(
        new ConsoleCommand("listEntities", "Print detailed entity list", listEntities));
    console.addCommand(new ConsoleCommand("showFps", "Show frames per second", &showFps, false));
    console.addCommand(new ConsoleCommand("enableFramerateLimit",
                                          "Enable/disable frames per second limiter",
                                          setFramerateLimitEnabled));
    console.addCommand(new ConsoleCommand("framerateLimitFPS", "Frames per second limit attribute",
                                          setFramerateLimitFPS));
}

std::string getNewsRequestAddress(DomXMLFile* config) {
    const char* const server = getPropertyValue(config, "game.notification#server");
    // An unset and an empty server both give an empty address, which startNewsRequest takes as
    // nothing to download.
    if (server == nullptr || server[0] == '\0') return {};
    return std::string("http://") + server +
           "/notification/hf2013.php?language=" + languageCodes[getSystemLanguageIndex()] +
           "&platform=win";
}

void startNewsRequest(DomXMLFile* config, bool enable) {
    NotificationManager& news = NotificationManager::getInstance();
    news.setEnabled(enable);
    const std::string address = getNewsRequestAddress(config);
    if (enable && !address.empty()) news.startRequest(address.c_str());
}

void Application::initEngineManager(const ApplicationSettings& settings) {
    EngineStartupDesc desc;
    desc.config = config;
    desc.applicationName = settings.applicationName;
    desc.basePath = settings.basePath;
    desc.profilePath = settings.profilePath;
    desc.exePath = settings.exePath;
    desc.arguments = settings.arguments;
    desc.restart = settings.restart;
    desc.autoConnectDebugger = settings.autoConnectDebugger;
    desc.threadAffinityMask = settings.threadAffinityMask;
    desc.profileShared = settings.profileShared;
    desc.archiveConfinement = settings.fileConfinement;
    // A server fixes class 0 and does not look for a forced class in the settings. Otherwise a
    // class forced there turns the automatic choice off, and without one the defaults of desc
    // stand.
    if (settings.isServer) {
        desc.gpuPerformanceClassAuto = false;
        desc.gpuPerformanceClass = 0;
    } else if (const std::optional<u32> forced =
                   readForcedGpuPerformanceClass(config, configFileName())) {
        desc.gpuPerformanceClassAuto = false;
        desc.gpuPerformanceClass = *forced;
    }
    if (!EngineManager::getInstance().init(desc)) fail("Error: Engine initialization failed\n");
}

// The device is created even when enable is false; the flag only shapes the settings read here.
// The application registers itself as listener and keeps ownership, so the engine manager's
// pointer is only a copy.
void Application::initInput(bool enable) {
    const InputSettings settings = readInputSettings(config, enable);
    inputDevice = new SDLInputDevice(settings.flags, settings.deadzone);
    inputDevice->addEventListener(this);
    EngineManager::getInstance().inputDevice = inputDevice;
}

void Application::initAudio(bool enable) {
    const AudioSettings settings = readAudioSettings(config, enable, configFileName());
    // The maker is registered before createAudioDevice, which gets only a device type.
    setAudioDeviceMaker(makeOpenALAudioDevice);
    IAudioDevice* device = createAudioDevice(settings.deviceType);
    if (!device) fail("Error: Audio device initialization failed\n");
    EngineManager::getInstance().audioDevice = device;
    device->setMasterGain(settings.masterGain);
}

void Application::initDisplay(u32 renderDeviceType) {
    renderDevice = createRenderDevice(renderDeviceType);
    if (!renderDevice->init(true)) std::exit(1);
    RenderWindowDesc desc;
    std::string problem;
    // On failure problem holds the text to show. fail does not return, so the window is created
    // only from settings that were read.
    if (!readRenderWindowSettings(config, applicationName.c_str(), desc, configFileName(),
                                  &problem))
        fail(problem.c_str());
    renderWindow = renderDevice->createRenderWindow(desc);
    if (!renderWindow) fail(getLocalizedText(TextDisplayInitFailed));
}
