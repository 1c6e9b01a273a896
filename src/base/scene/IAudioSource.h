#pragma once

#include "base/util/MathTypes.h"

// A sound source on the audio device.
class IAudioSource {
public:
    virtual ~IAudioSource() = default;
    // offset in seconds from the start of the sound.
    virtual void play(f32 gain, f32 pitch, bool loop, f32 offset) = 0;
    virtual void stop() = 0;
    virtual void setPosition(const Vector3& position) = 0;
    virtual void setVelocity(const Vector3& velocity) = 0;
    virtual void setRange(f32 innerRange, f32 range) = 0;
};
