#pragma once

#include "base/core/CurrentSettings.h"

class IAudioDevice;

// The audio device that videos play their sound on, read through current(); the render
// device comes from the render settings. The engine manager derives from it and registers
// itself.
class VideoSettings : public CurrentSettings<VideoSettings> {
public:
    IAudioDevice* audioDevice = nullptr; // not owned
};
