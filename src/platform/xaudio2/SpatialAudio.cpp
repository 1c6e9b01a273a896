/*
 * Turns the positions and velocities of a listener and an emitter into a distance, a level, a
 * Doppler factor and an output matrix. calculate reads the level off the curve, takes the factor
 * from the velocities and pans over the first two outputs, then scales the pan by the level.
 * Between calls only the constructor's two values are kept.
 */
#include "platform/xaudio2/SpatialAudio.h"

#include "base/util/VectorMath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr u32 MonoMask = 0x4;

f32 length(const Vector3& v) {
    return std::sqrt(dotProduct(v, v));
}

Vector3 unit(const Vector3& v) {
    const f32 size = length(v);
    // A zero vector stays zero instead of dividing by zero: an emitter at the listener's position
    // is panned to the middle.
    return size > 0.0f ? v * (1.0f / size) : Vector3{0.0f, 0.0f, 0.0f};
}

} // namespace

SpatialAudio::SpatialAudio(u32 channelMask, f32 speedOfSound)
    : channelMask(channelMask), speedOfSound(speedOfSound) {}

f32 SpatialAudio::curveLevel(std::span<const CurvePoint> curve, f32 distance) {
    if (curve.empty()) return 1.0f;
    if (distance <= curve.front().distance) return curve.front().level;
    for (size_t i = 1; i < curve.size(); ++i) {
        const CurvePoint& a = curve[i - 1];
        const CurvePoint& b = curve[i];
        // Needs points in ascending distance. With (10, 1) and (30, 0), distance 15 gives 1 - 5/20
        // = 0.75.
        if (distance > b.distance) continue;
        const f32 span = b.distance - a.distance;
        return span > 0.0f ? a.level + (b.level - a.level) * ((distance - a.distance) / span)
                           : b.level;
    }
    return curve.back().level;
}

f32 SpatialAudio::dopplerFactor(const SpatialListener& listener,
                                const SpatialEmitter& emitter) const {
    const Vector3 towardsListener = unit(listener.position - emitter.position);
    const f32 listenerSpeed = std::min(dotProduct(towardsListener, listener.velocity), speedOfSound);
    const f32 emitterSpeed = std::min(dotProduct(towardsListener, emitter.velocity), speedOfSound);
    // With c = 340, a still listener and an emitter approaching at 170, the factor is 340 / 170 =
    // 2.
    const f32 denominator = speedOfSound - emitterSpeed;
    return denominator > 0.0f ? (speedOfSound - listenerSpeed) / denominator : FLT_MAX;
}

SpatialResult SpatialAudio::calculate(const SpatialListener& listener,
                                      const SpatialEmitter& emitter,
                                      std::span<const CurvePoint> curve,
                                      u32 outputChannels) const {
    SpatialResult result;
    const Vector3 offset = emitter.position - listener.position;
    result.distance = length(offset);
    result.curveLevel = curveLevel(curve, result.distance);
    result.dopplerFactor = dopplerFactor(listener, emitter);
    // Constant power between the sides by how far right of the listener the emitter is.
    const Vector3 right = unit(crossProduct(listener.forward, listener.up));
    const f32 side = std::clamp(dotProduct(unit(offset), right), -1.0f, 1.0f);
    f32 speakers[VoiceMaxOutputChannels] = {};
    if (outputChannels == 1 || channelMask == MonoMask) {
        speakers[0] = 1.0f;
    } else {
        // Side 0 gives both about 0.707, side 1 gives 0 and 1; the squares add up to 1.
        speakers[0] = std::sqrt((1.0f - side) * 0.5f);
        speakers[1] = std::sqrt((1.0f + side) * 0.5f);
    }
    // The clamped count is also the matrix's stride; a channel count of 0 is laid out as mono.
    const u32 sources = std::clamp(emitter.channelCount, 1u, VoiceMaxSourceChannels);
    for (u32 d = 0; d < std::min(outputChannels, VoiceMaxOutputChannels); ++d)
        for (u32 s = 0; s < sources; ++s)
            result.matrix[d * sources + s] = speakers[d] * result.curveLevel;
    return result;
}
