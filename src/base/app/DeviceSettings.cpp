#include "base/app/DeviceSettings.h"

#include "base/3d/RenderWindowDesc.h"
#include "base/app/DeviceFactory.h"
#include "base/app/SDLInputDevice.h"
#include "base/core/Properties.h"
#include "base/core/Log.h"
#include "base/core/PropertyValues.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

i32 readInt(Properties* config, const char* key) {
    const char* value = getPropertyValue(config, key);
    return value ? std::atoi(value) : 0;
}

f32 readFloat(Properties* config, const char* key, f32 absent) {
    const char* value = getPropertyValue(config, key);
    if (!value) return absent;
    f32 result = 0.0f;
    parseFloat(value, result);
    return result;
}

u32 nonZeroOr(i32 value, u32 fallback) {
    return value != 0 ? static_cast<u32>(value) : fallback;
}

bool isWholeNumber(const char* text) {
    char* end = nullptr;
    std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

// One window size setting (see readRenderWindowSettings).
bool readWindowSize(Properties* config, const char* key, u32 fallback, const std::string& source,
                    u32& size, std::string* problem) {
    const char* const text = getPropertyValue(config, key);
    const i32 value = readInt(config, key);
    const std::string setting = std::string(key) + " in '" + source + "' is '" +
                                (text != nullptr ? text : "") + "'";
    if (value < 0 || value > MaxWindowSize) {
        if (problem != nullptr)
            *problem = "Error: " + setting + ": a window size is a number of pixels from 1 to " +
                       std::to_string(MaxWindowSize) + "\n";
        return false;
    }
    size = nonZeroOr(value, fallback);
    if (text != nullptr && !isWholeNumber(text)) {
        Log::getInstance().writeText(("Warning: " + setting + ", not a number: the window size " +
                                      std::to_string(size) + " is used\n")
                                         .c_str());
    }
    return true;
}

} // namespace

InputSettings readInputSettings(Properties* config, bool enable) {
    InputSettings settings;
    if (!enable) return settings;
    if (isPropertyTrue(config, "game.input.keyboard#enable")) settings.flags |= InputKeyboard;
    if (isPropertyTrue(config, "game.input.mouse#enable")) settings.flags |= InputMouse;
    if (isPropertyTrue(config, "game.input.joystick#enable")) {
        settings.flags |= InputGameControllers;
        if (isPropertyTrue(config, "game.input.joystick#vibration"))
            settings.flags |= InputForceFeedback;
        settings.deadzone = readFloat(config, "game.input.joystick#deadzone", 0.1f);
    }
    return settings;
}

AudioSettings readAudioSettings(Properties* config, bool enable) {
    AudioSettings settings;
    settings.deviceType = enable && isPropertyTrue(config, "game.audio#enable")
                              ? AudioDeviceDefault
                              : AudioDeviceDisabled;
    // The number parser makes NaN of some texts ("0e99" is 0 times infinity): no gain.
    const f32 volume = readFloat(config, "game.audio#volume", 0.0f);
    settings.masterGain = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f;
    return settings;
}

bool readRenderWindowSettings(Properties* config, const char* caption, RenderWindowDesc& desc,
                              const std::string& sourceName, std::string* problem) {
    if (!readWindowSize(config, "game.graphic.display.width", 800, sourceName, desc.width,
                        problem) ||
        !readWindowSize(config, "game.graphic.display.height", 600, sourceName, desc.height,
                        problem))
        return false;
    desc.colorBits = nonZeroOr(readInt(config, "game.graphic.display.bpp"), 32);
    desc.depthFormat = DepthFormatDefault;
    desc.windowStyle = WindowStyleFixed;
    desc.fullscreen = isPropertyTrue(config, "game.graphic.display.fullscreen");
    if (getPropertyValue(config, "game.graphic.display.filter.msaa")) {
        desc.sampleCount = static_cast<u32>(readInt(config, "game.graphic.display.filter.msaa"));
        desc.multisample = desc.sampleCount > 1;
    }
    desc.vsync = isPropertyTrue(config, "game.graphic.display.vsync");
    const f32 gamma = readFloat(config, "game.graphic.display.gamma", 0.0f);
    desc.gammaRed = desc.gammaGreen = desc.gammaBlue = gamma;
    desc.caption = caption;
    desc.stereo = isPropertyTrue(config, "game.graphic.display.quadBuffer");
    return true;
}
