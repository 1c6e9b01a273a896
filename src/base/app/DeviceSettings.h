#pragma once

#include "base/util/Types.h"

#include <optional>
#include <string>

class Properties;
struct RenderWindowDesc;

// The device settings of "game.xml". "true" is compared without regard to case, integers
// are read with atoi and floats with parseFloat; a missing document reads as all keys absent.

struct InputSettings {
    u32 flags = 0; // InputDeviceFlags
    f32 deadzone = 0.1f;
};
// All flags off and the deadzone 0.1 when enable is false. Vibration and deadzone are read
// only when the game controllers are enabled.
InputSettings readInputSettings(Properties* config, bool enable);

struct AudioSettings {
    u32 deviceType = 0; // AudioDeviceType
    f32 masterGain = 0.0f;
};
// The default device when enable is set and "game.audio#enable" is true, else the null
// device; the gain clamped to 0..1, 0 when absent. A volume that is not a number gives a
// warning naming the setting, the settings file sourceName and the gain used.
AudioSettings readAudioSettings(Properties* config, bool enable,
                                const std::string& sourceName = {});

// The performance class that "game.graphic.scalability.gpuPerformanceClass" forces, or none
// when it is absent or "auto" (any case) and the adapter decides. Text that names no level
// forces class 1 with a warning naming the setting, the file sourceName and the level used.
std::optional<u32> readForcedGpuPerformanceClass(Properties* config,
                                                 const std::string& sourceName);

// Fills the window description: size and depth with their defaults for absent or 0 values,
// a framed window, fullscreen, multisampling, vsync, gamma and stereo from the settings.
// A width or height that is no number reads as 0 (the default) with a warning; a negative
// one, or one above MaxWindowSize, is false, with problem naming the setting, the settings
// file sourceName and why. A depth other than 16, 24 or 32 bits reads as 32, a switch other
// than "true" or "false" as off; each with a warning naming the setting, the file and the
// value used.
bool readRenderWindowSettings(Properties* config, const char* caption, RenderWindowDesc& desc,
                              const std::string& sourceName = {}, std::string* problem = nullptr);

constexpr i32 MaxWindowSize = 16384;
