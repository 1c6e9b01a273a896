/*
 * Gathers frame time and, once more than 100 ms have passed, hands the camera's pose and speed to
 * the audio device. lastPosition carries the place of one feed over to the next velocity.
 */
#include "base/app/AudioListenerFeed.h"

#include "base/audio/IAudioDevice.h"

namespace {

constexpr f32 FeedInterval = 100.0f; // milliseconds

} // namespace

void AudioListenerFeed::update(IAudioDevice& device, const Matrix4* cameraWorld, f32 dt) {
    elapsed += dt;
    // Exactly 100 ms still waits for another frame.
    if (elapsed <= FeedInterval) return;
    if (cameraWorld != nullptr) {
        const Matrix4& world = *cameraWorld;
        const Vector3 position = {world[12], world[13], world[14]};
        const f32 orientation[6] = {-world[8], -world[9], -world[10], world[4], world[5], world[6]};
        // Frame time is milliseconds; the device takes units per second.
        const f32 perSecond = 1000.0f / elapsed;
        // Moving 0.5 units in 125 ms gives 1000 / 125 = 8 and so 4 units per second.
        const f32 velocity[3] = {(position.x - lastPosition.x) * perSecond,
                                 (position.y - lastPosition.y) * perSecond,
                                 (position.z - lastPosition.z) * perSecond};
        device.setListenerPosition(&position.x);
        device.setListenerOrientation(orientation);
        device.setListenerVelocity(velocity);
        lastPosition = position;
    }
    elapsed = 0.0f;
}

void AudioListenerFeed::reset() {
    lastPosition = {0.0f, 0.0f, 0.0f};
}
