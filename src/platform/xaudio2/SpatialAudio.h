#pragma once

#include "platform/xaudio2/SpatialTypes.h"

#include <span>

// Places emitters for a listener: the level by a piecewise linear distance curve over the
// world distance, the Doppler factor from both velocities, and an output matrix that
// pans by the emitter's direction in the listener's frame (right = forward × up).
class SpatialAudio {
public:
    // channelMask: the output's speakers (0x4 front centre alone is mono, else the front
    // pair 0x1 and 0x2 takes the sound); speedOfSound in units per second.
    SpatialAudio(u32 channelMask, f32 speedOfSound);

    // Without curve points the level is 1.
    SpatialResult calculate(const SpatialListener& listener, const SpatialEmitter& emitter,
                            std::span<const CurvePoint> curve, u32 outputChannels) const;
    // The level at a distance: linear between the points, held flat beyond the ends.
    static f32 curveLevel(std::span<const CurvePoint> curve, f32 distance);
    // (c − vL) / (c − vE): vL and vE are the listener's and the emitter's velocities along
    // the direction from the emitter to the listener, each at most c; the largest float
    // when the emitter moves towards the listener at the speed of sound.
    f32 dopplerFactor(const SpatialListener& listener, const SpatialEmitter& emitter) const;

private:
    u32 channelMask;
    f32 speedOfSound;
};
