// Feeds arbitrary bytes to the game program as its settings file "game.xml": loaded from the
// profile folder as the program loads it (text that is not UTF-8 converted from Latin-1, a
// load error left to the caller, who must be told why), then read as the start-up reads it:
// input, audio, window, GPU performance class, anisotropy and the news server. The harness
// checks what the readers promise: disabled devices read no settings, the vibration flag
// comes only with the game controllers, the master gain lies within 0..1, an accepted window
// has a size of 1 to MaxWindowSize pixels and a refused one says why, the class is 0 to 3.
// Then the settings that the scripts change are written as they write them and saved: the
// saved file must load again and give back every setting as it stood before the save.
#include "FuzzFile.h"
#include "XmlTreeMutator.h"

#include "base/3d/RenderWindowDesc.h"
#include "base/app/Application.h"
#include "base/app/DeviceFactory.h"
#include "base/app/DeviceSettings.h"
#include "base/app/GpuPerformanceClass.h"
#include "base/app/SDLInputDevice.h"
#include "base/core/DomXMLFile.h"
#include "base/core/PropertyValues.h"
#include "base/io/NativeFileLoader.h"
#include "base/io/OwnedFolders.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Every key that the start-up reads, and those that the scripts write besides.
constexpr const char* SettingKeys[] = {
    "game.input.keyboard#enable",
    "game.input.mouse#enable",
    "game.input.joystick#enable",
    "game.input.joystick#vibration",
    "game.input.joystick#deadzone",
    "game.audio#enable",
    "game.audio#volume",
    "game.graphic.display.width",
    "game.graphic.display.height",
    "game.graphic.display.previousWidth",
    "game.graphic.display.bpp",
    "game.graphic.display.fullscreen",
    "game.graphic.display.vsync",
    "game.graphic.display.gamma",
    "game.graphic.display.quadBuffer",
    "game.graphic.display.filter.msaa",
    "game.graphic.display.filter.anisotropy",
    "game.graphic.scalability.gpuPerformanceClass",
    "game.graphic.scalability.terrain.perPixelLighting",
    "game.development.controls",
    "game.logging.file#enable",
    "game.logging.file#filename",
    "game.notification#server",
    "game.startMode",
};

// What the settings functions of the scripts write, in their number formats.
constexpr const char* ScriptWrites[][2] = {
    {"game.graphic.display.previousWidth", "1024"},
    {"game.graphic.display.width", "1280"},
    {"game.graphic.display.fullscreen", "true"},
    {"game.graphic.scalability.gpuPerformanceClass", "very high"},
    {"game.input.joystick#deadzone", "0.250000"},
    {"game.audio#volume", "0.500000"},
    {"game.startMode", "1"},
};

// The profile file, in a folder the file layer may write to.
const std::string& settingsPath() {
    static const std::string& path = []() -> const std::string& {
        addOwnedFolder(fuzzScratchFolder());
        FileSystem::getInstance().addFileLoader(std::make_unique<NativeFileLoader>("/"));
        return fuzzFilePath(".xml");
    }();
    return path;
}

std::vector<std::string> readAll(DomXMLFile& config) {
    std::vector<std::string> values;
    for (const char* key : SettingKeys) {
        const char* const value = config.getValue(key);
        values.push_back(value != nullptr ? std::string("=") + value : "absent");
    }
    return values;
}

void checkInput(DomXMLFile& config) {
    const InputSettings disabled = readInputSettings(&config, false);
    if (disabled.flags != 0 || disabled.deadzone != 0.1f) std::abort();
    const InputSettings settings = readInputSettings(&config, true);
    if ((settings.flags & ~0xFu) != 0) std::abort();
    const bool controllers = (settings.flags & InputGameControllers) != 0;
    if ((settings.flags & InputForceFeedback) != 0 && !controllers) std::abort();
    if (!controllers && settings.deadzone != 0.1f) std::abort();
}

void checkAudio(DomXMLFile& config) {
    for (const bool enable : {false, true}) {
        const AudioSettings settings = readAudioSettings(&config, enable);
        if (!enable && settings.deviceType != AudioDeviceDisabled) std::abort();
        if (!(settings.masterGain >= 0.0f && settings.masterGain <= 1.0f)) std::abort();
    }
}

void checkWindow(DomXMLFile& config) {
    RenderWindowDesc desc;
    std::string problem;
    if (!readRenderWindowSettings(&config, "caption", desc, settingsPath(), &problem)) {
        if (problem.rfind("Error: ", 0) != 0) std::abort();
        return;
    }
    const auto fits = [](u32 size) { return size >= 1 && size <= MaxWindowSize; };
    if (!fits(desc.width) || !fits(desc.height) || desc.colorBits == 0) std::abort();
    // Without the setting, multisampling stays off with its 2 samples.
    const bool sampled = config.getValue("game.graphic.display.filter.msaa") != nullptr;
    if (desc.multisample != (sampled && desc.sampleCount > 1)) std::abort();
}

void checkStartup(DomXMLFile& config) {
    checkInput(config);
    checkAudio(config);
    checkWindow(config);
    const char* const forcedClass = config.getValue("game.graphic.scalability.gpuPerformanceClass");
    if (forcedClass != nullptr && parseGpuPerformanceClass(forcedClass) > 3) std::abort();
    const std::string address = getNewsRequestAddress(&config);
    if (!address.empty() && address.rfind("http://", 0) != 0) std::abort();
}

// The scripts' writes are saved at once; the saved file loads as the program loads it.
void checkSaved(DomXMLFile& config) {
    for (const auto& [key, value] : ScriptWrites)
        config.setValue(key, value);
    const std::vector<std::string> before = readAll(config);
    if (!config.save()) std::abort();
    DomXMLFile saved("ConfigFile", settingsPath().c_str(), true, true, false,
                     DomXMLFile::LoadErrors::LeftToCaller);
    if (!saved.isLoaded() || readAll(saved) != before) std::abort();
}

} // namespace

FUZZ_CUSTOM_MUTATOR(XmlTreeMutator(XmlTreeMutator::Form::Document))

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = settingsPath();
    writeFuzzFile(path, data, size);
    DomXMLFile config("ConfigFile", path.c_str(), true, true, false,
                      DomXMLFile::LoadErrors::LeftToCaller);
    if (!config.isLoaded()) {
        if (config.getLoadError().empty()) std::abort();
        return 0;
    }
    checkStartup(config);
    checkSaved(config);
    return 0;
}
