/*
 * Turns the settings document into the values that the input, audio and window devices are set up
 * with. The public readers fetch texts by key and put a default in place of absent ones. Text that
 * cannot be read mostly leads to a warning in the log and a usable value; only a window size out
 * of range makes a reader fail. Number parsing is lenient, so separate checks on the same text
 * decide whether to warn. The readers keep no state between calls and can run in any order.
 */
#include "base/app/DeviceSettings.h"

#include "base/3d/RenderWindowDesc.h"
#include "base/app/DeviceFactory.h"
#include "base/app/GpuPerformanceClass.h"
#include "base/app/SDLInputDevice.h"
#include "base/core/Properties.h"
#include "base/core/Log.h"
#include "base/core/PropertyValues.h"
#include "base/util/StringUtil.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <strings.h>

namespace {

// atoi reads the leading digits and drops the rest: "800px" gives 800, while "wide" gives 0 just
// like an absent key. Callers that must tell these apart check the text with isWholeNumber.
i32 readInt(Properties* config, const char* key) {
    const char* value = getPropertyValue(config, key);
    return value ? std::atoi(value) : 0;
}

// The absent value stands in only for a missing key; text that is present goes to the parser,
// whatever it holds.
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

// strtol leaves end at text when it finds no digits, which refuses "" and "wide"; for "800px" it
// stops at the 'p', which is not the end of the text.
bool isWholeNumber(const char* text) {
    char* end = nullptr;
    std::strtol(text, &end, 10);
    return end != text && *end == '\0';
}

// Reaching the end of the text is not enough, since an empty text does so at once; the parsed part
// must also hold a digit.
bool isNumber(const char* text) {
    f32 value = 0.0f;
    const char* const end = parseFloat(text, value);
    return *end == '\0' && std::any_of(text, end, [](char c) { return c >= '0' && c <= '9'; });
}

std::string describeSetting(const char* key, const std::string& source, const char* text) {
    return std::string(key) + " in '" + source + "' is '" + (text != nullptr ? text : "") + "'";
}

// One line for a setting whose text cannot be read: what it should be and what is used.
void warnUnreadable(const char* key, const std::string& source, const char* text,
                    const std::string& expected, const std::string& used) {
    Log::getInstance().writeText(
        ("Warning: " + describeSetting(key, source, text) + ", " + expected + ": " + used +
         " is used\n")
            .c_str());
}

// One window size setting (see readRenderWindowSettings).
bool readWindowSize(Properties* config, const char* key, u32 fallback, const std::string& source,
                    u32& size, std::string* problem) {
    const char* const text = getPropertyValue(config, key);
    const i32 value = readInt(config, key);
    // The range is checked before the fallback applies: -5 and 20000 are refused, while 0 passes
    // and becomes the fallback. On refusal size stays untouched.
    if (value < 0 || value > MaxWindowSize) {
        if (problem != nullptr)
            *problem = "Error: " + describeSetting(key, source, text) +
                       ": a window size is a number of pixels from 1 to " +
                       std::to_string(MaxWindowSize) + "\n";
        return false;
    }
    size = nonZeroOr(value, fallback);
    // "800px" gets here as 800, which is used with a warning; "wide" has become the fallback, and
    // the warning names that size.
    if (text != nullptr && !isWholeNumber(text))
        warnUnreadable(key, source, text, "not a number",
                       "the window size " + std::to_string(size));
    return true;
}

// A switch is on when its text is "true" (any case); text other than "true" or "false" reads
// as off, with a warning.
bool readSwitch(Properties* config, const char* key, const std::string& source) {
    // An absent key is null, which strcasecmp must not be given; it also draws no warning. A text
    // such as "yes" does.
    const char* const text = getPropertyValue(config, key);
    if (text != nullptr && strcasecmp(text, "true") != 0 && strcasecmp(text, "false") != 0)
        warnUnreadable(key, source, text, "not true or false", "false");
    return isPropertyTrue(config, key);
}

// The fullscreen colour depth: 16, 24 or 32 bits, 32 when absent or 0. Any other text reads as
// 32 with a warning.
u32 readColorBits(Properties* config, const std::string& source) {
    const char* const key = "game.graphic.display.bpp";
    const char* const text = getPropertyValue(config, key);
    const i32 bits = readInt(config, key);
    // Both tests are needed: "24bit" reads as 24 but is not a whole number, so it warns and gives
    // 32. A plain "0" is readable and becomes 32 silently.
    const bool readable = text == nullptr || (isWholeNumber(text) && (bits == 0 || bits == 16 ||
                                                                      bits == 24 || bits == 32));
    if (readable) return nonZeroOr(bits, 32);
    warnUnreadable(key, source, text, "not 16, 24 or 32 bits per pixel", "32");
    return 32;
}

// The stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
std::string formatNumber(f32 value) {
    std::ostringstream text;
    text << value;
    return text.str();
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

AudioSettings readAudioSettings(Properties* config, bool enable, const std::string& sourceName) {
    AudioSettings settings;
    settings.deviceType = enable && isPropertyTrue(config, "game.audio#enable")
                              ? AudioDeviceDefault
                              : AudioDeviceDisabled;
    // The number parser makes NaN of some texts ("0e99" is 0 times infinity): no gain.
    const char* const key = "game.audio#volume";
    const f32 volume = readFloat(config, key, 0.0f);
    // Comparisons with NaN are false, so asking for volume > 0 sends NaN to 0 along with negative
    // values. A volume of 1.5 becomes 1.
    settings.masterGain = volume > 0.0f ? std::min(volume, 1.0f) : 0.0f;
    const char* const text = getPropertyValue(config, key);
    if (text != nullptr && !isNumber(text))
        warnUnreadable(key, sourceName, text, "not a number",
                       "the volume " + formatNumber(settings.masterGain));
    return settings;
}

std::optional<u32> readForcedGpuPerformanceClass(Properties* config,
                                                 const std::string& sourceName) {
    const char* const key = "game.graphic.scalability.gpuPerformanceClass";
    const char* const text = getPropertyValue(config, key);
    if (text == nullptr || strcasecmp(text, "auto") == 0) return std::nullopt;
    // The parser gives a class for unknown text too, so the name of the resulting level is
    // compared with the text: a difference means the text named no level. "HIGH" still matches, as
    // case is ignored.
    const u32 performanceClass = parseGpuPerformanceClass(text);
    const char* const level = getPerformanceClassSettings(performanceClass)->levelName;
    if (strcasecmp(text, level) != 0)
        warnUnreadable(key, sourceName, text, "not low, medium, high, very high or auto",
                       std::string("the level ") + level);
    return performanceClass;
}

bool readRenderWindowSettings(Properties* config, const char* caption, RenderWindowDesc& desc,
                              const std::string& sourceName, std::string* problem) {
    // The width is stored before the height is checked, so after a false result desc can hold a
    // new width while its other fields are as the caller passed them.
    if (!readWindowSize(config, "game.graphic.display.width", 800, sourceName, desc.width,
                        problem) ||
        !readWindowSize(config, "game.graphic.display.height", 600, sourceName, desc.height,
                        problem))
        return false;
    desc.colorBits = readColorBits(config, sourceName);
    desc.depthFormat = DepthFormatDefault;
    desc.windowStyle = WindowStyleFixed;
    desc.fullscreen = readSwitch(config, "game.graphic.display.fullscreen", sourceName);
    // Without this key sampleCount and multisample keep what the caller put in desc. A value of 4
    // asks for four samples with multisampling on; 1 or 0 switches it off.
    if (getPropertyValue(config, "game.graphic.display.filter.msaa")) {
        desc.sampleCount = static_cast<u32>(readInt(config, "game.graphic.display.filter.msaa"));
        desc.multisample = desc.sampleCount > 1;
    }
    desc.vsync = readSwitch(config, "game.graphic.display.vsync", sourceName);
    const f32 gamma = readFloat(config, "game.graphic.display.gamma", 0.0f);
    desc.gammaRed = desc.gammaGreen = desc.gammaBlue = gamma;
    desc.caption = caption;
    desc.stereo = readSwitch(config, "game.graphic.display.quadBuffer", sourceName);
    return true;
}
