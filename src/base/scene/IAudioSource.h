#pragma once

// The scene plays its sounds through the audio device's sources.
#include "base/audio/IAudioSource.h"
