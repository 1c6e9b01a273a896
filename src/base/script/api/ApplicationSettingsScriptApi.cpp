// The application's script functions for its settings in "game.xml": display
// settings and screen modes, the GPU performance class, the frame limiter, the
// gamepad switches and the master volume. Every setter saves the document at
// once.

#include "base/3d/IRenderDevice.h"
#include "base/3d/IRenderWindow.h"
#include "base/app/EngineManager.h"
#include "base/app/SDLInputDevice.h"
#include "base/audio/IAudioDevice.h"
#include "base/core/DomXMLFile.h"
#include "base/core/PropertyValues.h"
#include "base/script/api/ScriptApi.h"
#include "base/script/api/ScriptArguments.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace {

// Reads and writes single keys of the engine's settings document as text, with small helpers that
// convert to and from numbers and booleans. Plain settings share template bodies chosen by key;
// those with a live effect or a rule of their own have separate ones. A setter with a live effect
// first tells the device, if there is one, and then writes the key and saves. The screen size
// works as a small protocol over five keys: setScreenMode stores a size,
// promptUserConfirmScreenMode asks whether it is still open, and setUserConfirmScreenMode keeps or
// reverts it.
constexpr char WidthKey[] = "game.graphic.display.width";
constexpr char HeightKey[] = "game.graphic.display.height";
constexpr char PreviousWidthKey[] = "game.graphic.display.previousWidth";
constexpr char PreviousHeightKey[] = "game.graphic.display.previousHeight";
constexpr char UserConfirmedKey[] = "game.graphic.display.userConfirmed";
constexpr char StartModeKey[] = "game.startMode";
constexpr char FullscreenKey[] = "game.graphic.display.fullscreen";
constexpr char VsyncKey[] = "game.graphic.display.vsync";
constexpr char GammaKey[] = "game.graphic.display.gamma";
constexpr char TrilinearKey[] = "game.graphic.display.filter.trilinear";
constexpr char AnisotropyKey[] = "game.graphic.display.filter.anisotropy";
constexpr char MsaaKey[] = "game.graphic.display.filter.msaa";
constexpr char GpuClassKey[] = "game.graphic.scalability.gpuPerformanceClass";
constexpr char GamepadEnableKey[] = "game.input.joystick#enable";
constexpr char GamepadVibrationKey[] = "game.input.joystick#vibration";
constexpr char GamepadDeadzoneKey[] = "game.input.joystick#deadzone";
constexpr char VolumeKey[] = "game.audio#volume";

// Answered only when the setting is missing; a stored 0 stays 0.
constexpr f32 DefaultGamepadDeadzone = 0.1f;

EngineManager& engine() {
    return EngineManager::getInstance();
}

// The settings document; null in programs that run without one.
DomXMLFile* settings() {
    return engine().config;
}

// A missing key and a text without a leading number both give 0, so callers cannot tell them from
// a stored 0. The screen mode functions use this and take 0 as "no size stored".
i32 readInt(const char* key) {
    const char* const text = getPropertyValue(settings(), key);
    return text != nullptr ? std::atoi(text) : 0;
}

// The given default stands in only for a missing key. With a text present the result starts from 0
// and is whatever parseFloat stores.
f32 readFloat(const char* key, f32 absent) {
    const char* const text = getPropertyValue(settings(), key);
    if (text == nullptr) return absent;
    f32 value = 0.0f;
    parseFloat(text, value);
    return value;
}

// Kept apart from the write helpers so that a function changing several keys writes them all and
// saves once.
void save() {
    if (settings() != nullptr) settings()->save();
}

void writeText(const char* key, const char* text) {
    if (settings() != nullptr) settings()->setValue(key, text);
}

void writeInt(const char* key, i32 value) {
    // Room enough for the longest value, -2147483648, which takes 12 bytes with its terminator.
    char text[16];
    std::snprintf(text, sizeof(text), "%d", value);
    writeText(key, text);
}

void writeFloat(const char* key, f32 value) {
    // "%f" writes six decimals, so 0.1 is stored as "0.100000" and finer differences are lost. The
    // largest float has 39 digits before the point and still fits.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<f64>(value));
    writeText(key, text);
}

void writeBool(const char* key, bool value) {
    // promptUserConfirmScreenMode compares with this same "true", so the spelling has to stay in
    // step with it.
    writeText(key, value ? "true" : "false");
}

// Bodies that only read or only store one key, by the key in the function
// table.
template <const char* Key>
void getIntSetting(void*, ScriptCallFrame* frame) {
    frame->results[0].setInt(readInt(Key));
}
// The key is a template argument, which cannot be a string literal; that is why the keys are named
// arrays at file level.
template <const char* Key>
void setIntSetting(void*, ScriptCallFrame* frame) {
    writeInt(Key, intArgument(frame->args[0]));
    save();
}
// Whether a stored text counts as true is left to isPropertyTrue.
template <const char* Key>
void getBoolSetting(void*, ScriptCallFrame* frame) {
    frame->results[0].setBool(isPropertyTrue(settings(), Key));
}
template <const char* Key>
void setBoolSetting(void*, ScriptCallFrame* frame) {
    writeBool(Key, boolArgument(frame->args[0]));
    save();
}
// A missing key gives 0. A setting that needs another default has to have its own body, as
// getGamepadDefaultDeadzone does.
template <const char* Key>
void getFloatSetting(void*, ScriptCallFrame* frame) {
    frame->results[0].setFloat(readFloat(Key, 0.0f));
}
// The value is stored without a range check, and nothing but the document is changed.
template <const char* Key>
void setFloatSetting(void*, ScriptCallFrame* frame) {
    writeFloat(Key, floatArgument(frame->args[0]));
    save();
}

void getNumOfScreenModes(void*, ScriptCallFrame* frame) {
    IRenderDevice* const device = engine().renderDevice;
    frame->results[0].setInt(device != nullptr ? static_cast<i32>(device->getNumDisplayModes())
                                               : 0);
}

// False, with 0 x 0, for an index that names no mode of the device.
bool getDisplayMode(i32 index, u32& width, u32& height) {
    width = height = 0;
    IRenderDevice* const device = engine().renderDevice;
    // The index is tested for being negative before the cast, so the unsigned comparison only
    // meets real indices. With 10 modes, 0 to 9 pass and 10 is refused.
    if (device == nullptr || index < 0 || static_cast<u32>(index) >= device->getNumDisplayModes())
        return false;
    device->getDisplayMode(static_cast<u32>(index), width, height);
    return true;
}

void getScreenModeInfo(void*, ScriptCallFrame* frame) {
    u32 width = 0;
    u32 height = 0;
    // The result is not needed: a refused index has already set both sizes to 0, and that is what
    // the script sees.
    getDisplayMode(intArgument(frame->args[0]), width, height);
    frame->results[0].setInt(static_cast<i32>(width));
    frame->results[1].setInt(static_cast<i32>(height));
}

// Searches the device's modes for the size the window has now, not for the size in the settings.
// The two can differ after setScreenMode, which does not touch the window.
void getScreenMode(void*, ScriptCallFrame* frame) {
    IRenderDevice* const device = engine().renderDevice;
    const IRenderWindow* const window = engine().renderWindow;
    // Index 0 is also the answer when no mode has the window's size or there is no device or
    // window.
    i32 found = 0;
    if (device != nullptr && window != nullptr) {
        const u32 count = device->getNumDisplayModes();
        for (u32 i = 0; i < count; ++i) {
            u32 width = 0;
            u32 height = 0;
            device->getDisplayMode(i, width, height);
            if (width == window->getWidth() && height == window->getHeight()) {
                found = static_cast<i32>(i);
                // Of several modes with the same size, the lowest index is reported.
                break;
            }
        }
    }
    frame->results[0].setInt(found);
}

// A new size stays on probation (userConfirmed "false") until the scripts
// confirm it; the size before it is kept for a revert.
void setScreenMode(void*, ScriptCallFrame* frame) {
    const i32 width = readInt(WidthKey);
    const i32 height = readInt(HeightKey);
    // The old size has to be saved before the new one overwrites it. Going from 1920 x 1080 to
    // 1280 x 720 leaves 1920 x 1080 under the previous keys and 1280 x 720 under the current ones.
    // A size with a 0 in it is not worth reverting to and leaves the previous keys alone.
    if (width != 0 && height != 0) {
        writeInt(PreviousWidthKey, width);
        writeInt(PreviousHeightKey, height);
    }
    u32 newWidth = 0;
    u32 newHeight = 0;
    // An index that names no mode leaves the size as it is.
    const bool known = getDisplayMode(intArgument(frame->args[0]), newWidth, newHeight);
    // Choosing the size already stored starts no new probation and leaves userConfirmed as it was.
    if (known && (static_cast<i32>(newWidth) != width || static_cast<i32>(newHeight) != height)) {
        writeInt(WidthKey, static_cast<i32>(newWidth));
        writeInt(HeightKey, static_cast<i32>(newHeight));
        writeBool(UserConfirmedKey, false);
    }
    save();
}

void promptUserConfirmScreenMode(void*, ScriptCallFrame* frame) {
    const char* const confirmed = getPropertyValue(settings(), UserConfirmedKey);
    // A missing key means that no size was ever put on probation, so there is nothing to ask. Any
    // stored text other than "true", in upper or lower case, asks for the prompt.
    frame->results[0].setBool(confirmed != nullptr && strcasecmp(confirmed, "true") != 0);
}

void setUserConfirmScreenMode(void*, ScriptCallFrame* frame) {
    // A refusal copies the previous size back: with 1280 x 720 on probation and 1920 x 1080 before
    // it, 1920 x 1080 becomes current again. Without a complete previous size, the current one
    // stays.
    if (!boolArgument(frame->args[0])) {
        const i32 width = readInt(PreviousWidthKey);
        const i32 height = readInt(PreviousHeightKey);
        if (width != 0 && height != 0) {
            writeInt(WidthKey, width);
            writeInt(HeightKey, height);
        }
    }
    // Set after a refusal too, since the restored size needs no confirmation; otherwise
    // promptUserConfirmScreenMode would go on asking.
    writeBool(UserConfirmedKey, true);
    save();
}

void getGPUPerformanceClass(void*, ScriptCallFrame* frame) {
    const char* const text = getPropertyValue(settings(), GpuClassKey);
    // With no stored class the result is left unset, which a script can tell from an empty text.
    if (text != nullptr) frame->results[0].setString(text);
}

void setGPUPerformanceClass(void*, ScriptCallFrame* frame) {
    const char* const text = stringArgument(frame->args[0]);
    // A missing argument stores an empty text; the key is not removed.
    writeText(GpuClassKey, text != nullptr ? text : "");
    save();
}

void getAutoGPUPerformanceClass(void*, ScriptCallFrame* frame) {
    // The order has to follow the numbering of detectedPerformanceClass: 2 gives "High", and 4 or
    // more gives the empty text.
    static const char* const names[] = {"Low", "Medium", "High", "Very High"};
    const u32 performanceClass = engine().detectedPerformanceClass;
    frame->results[0].setString(performanceClass < std::size(names) ? names[performanceClass] : "");
}

void setFramerateLimiter(void*, ScriptCallFrame* frame) {
    // Acts on the engine directly; no key is written and nothing is saved here.
    engine().setFramerateLimiter(boolArgument(frame->args[0]), floatArgument(frame->args[1]));
}

void getGamepadDefaultDeadzone(void*, ScriptCallFrame* frame) {
    // Reads the setting, not the device, so the answer is the value as it was given, before any
    // clamping.
    frame->results[0].setFloat(readFloat(GamepadDeadzoneKey, DefaultGamepadDeadzone));
}

SDLInputDevice* inputDevice() {
    return engine().inputDevice;
}

void setGamepadEnabled(void*, ScriptCallFrame* frame) {
    const bool enabled = boolArgument(frame->args[0]);
    // Without an input device the choice is still stored below.
    if (inputDevice() != nullptr) inputDevice()->setGameControllersEnabled(enabled);
    writeBool(GamepadEnableKey, enabled);
    save();
}

void setGamepadVibrationEnabled(void*, ScriptCallFrame* frame) {
    const bool enabled = boolArgument(frame->args[0]);
    // The device changes at once, while the stored value is what getGamepadVibrationEnabled reads
    // back.
    if (inputDevice() != nullptr) inputDevice()->setForceFeedbackEnabled(enabled);
    writeBool(GamepadVibrationKey, enabled);
    save();
}

// The device clamps the dead zone; the setting keeps the value as given.
void setGamepadDefaultDeadzone(void*, ScriptCallFrame* frame) {
    const f32 deadzone = floatArgument(frame->args[0]);
    if (inputDevice() != nullptr) inputDevice()->setDefaultGamepadDeadzone(deadzone);
    writeFloat(GamepadDeadzoneKey, deadzone);
    save();
}

void setMasterVolume(void*, ScriptCallFrame* frame) {
    const f32 volume = floatArgument(frame->args[0]);
    // Only the gain handed to the device is limited to 0 to 1. A volume of 1.5 plays at 1.0 but is
    // stored as "1.500000", and getMasterVolume then answers 1.5.
    if (engine().audioDevice != nullptr)
        engine().audioDevice->setMasterGain(std::clamp(volume, 0.0f, 1.0f));
    // The value as given: the next start applies it again.
    writeFloat(VolumeKey, volume);
    save();
}

constexpr u32 Int = ScriptTypeInteger;
constexpr u32 Bool = ScriptTypeBoolean;
constexpr u32 Float = ScriptTypeFloat;
constexpr u32 Str = ScriptTypeString;

// A plain setting needs only a key array and two rows here, using the shared bodies. Getter and
// setter have to name the same key and use the same type, or a value would not read back as it was
// written.
const Method functions[] = {
    Method("getNumOfScreenModes", getNumOfScreenModes, {}, {Int}),
    Method("getScreenModeInfo", getScreenModeInfo, {Int}, {Int, Int}),
    Method("getScreenMode", getScreenMode, {}, {Int}),
    Method("setScreenMode", setScreenMode, {Int}),
    Method("promptUserConfirmScreenMode", promptUserConfirmScreenMode, {}, {Bool}),
    Method("setUserConfirmScreenMode", setUserConfirmScreenMode, {Bool}),
    Method("getStartMode", getIntSetting<StartModeKey>, {}, {Int}),
    Method("setStartMode", setIntSetting<StartModeKey>, {Int}),
    Method("getFullscreen", getBoolSetting<FullscreenKey>, {}, {Bool}),
    Method("setFullscreen", setBoolSetting<FullscreenKey>, {Bool}),
    Method("getVsync", getBoolSetting<VsyncKey>, {}, {Bool}),
    Method("setVsync", setBoolSetting<VsyncKey>, {Bool}),
    Method("getGamma", getFloatSetting<GammaKey>, {}, {Float}),
    Method("setGamma", setFloatSetting<GammaKey>, {Float}),
    Method("getFilterTrilinear", getBoolSetting<TrilinearKey>, {}, {Bool}),
    Method("setFilterTrilinear", setBoolSetting<TrilinearKey>, {Bool}),
    Method("getFilterAnisotropy", getIntSetting<AnisotropyKey>, {}, {Int}),
    Method("setFilterAnisotropy", setIntSetting<AnisotropyKey>, {Int}),
    Method("getMSAA", getIntSetting<MsaaKey>, {}, {Int}),
    Method("setMSAA", setIntSetting<MsaaKey>, {Int}),
    Method("getGPUPerformanceClass", getGPUPerformanceClass, {}, {Str}),
    Method("setGPUPerformanceClass", setGPUPerformanceClass, {Str}),
    Method("getAutoGPUPerformanceClass", getAutoGPUPerformanceClass, {}, {Str}),
    Method("setFramerateLimiter", setFramerateLimiter, {Bool, Float}),
    Method("getGamepadEnabled", getBoolSetting<GamepadEnableKey>, {}, {Bool}),
    Method("setGamepadEnabled", setGamepadEnabled, {Bool}),
    Method("getGamepadVibrationEnabled", getBoolSetting<GamepadVibrationKey>, {}, {Bool}),
    Method("setGamepadVibrationEnabled", setGamepadVibrationEnabled, {Bool}),
    Method("getGamepadDefaultDeadzone", getGamepadDefaultDeadzone, {}, {Float}),
    Method("setGamepadDefaultDeadzone", setGamepadDefaultDeadzone, {Float}),
    Method("getMasterVolume", getFloatSetting<VolumeKey>, {}, {Float}),
    Method("setMasterVolume", setMasterVolume, {Float}),
};

} // namespace

ScriptApiArea getApplicationSettingsScriptApi() {
    // The last entry is null because this area has no constant table to register, unlike the text
    // functions with their RenderText table.
    return {functions, {}, nullptr};
}
