#pragma once

#include "base/util/MathTypes.h"

class IAudioDevice;

// Moves the audio device's listener with the active camera: every 100 ms of frame time or
// more, its position, its orientation (forward is the negative z axis, up the y axis) and
// its velocity, the displacement since the last feed in units per second.
class AudioListenerFeed {
public:
    // dt in milliseconds; cameraWorld null when there is no camera (the time still counts).
    void update(IAudioDevice& device, const Matrix4* cameraWorld, f32 dt);
    // The next velocity is measured from the origin.
    void reset();

private:
    Vector3 lastPosition = {0.0f, 0.0f, 0.0f};
    f32 elapsed = 0.0f;
};
