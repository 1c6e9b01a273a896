#include "base/scene/AnimationClip.h"

#include <cmath>

AnimationClip::AnimationClip(const char* name, f32 duration)
    : duration(duration), name(name != nullptr ? name : "") {}

void AnimationClip::addTrack(KeyframeTrack* track) {
    const bool keyed = track->getNumKeys() != 0;
    sharedKeyTimes =
        keyed && (tracks.empty() || (sharedKeyTimes && track->hasSameTimes(*tracks[0])));
    tracks.emplace_back(track);
}

f32 AnimationClip::clipTime(f32 time, bool loop) const {
    if (!(duration > 0.0f)) return 0.0f; // nothing to wrap into
    if (time > duration) return loop ? std::fmod(time, duration) : duration;
    if (time < 0.0f) {
        if (!loop) return 0.0f;
        const f32 t = std::fmod(time, duration);
        return t < 0.0f ? t + duration : t;
    }
    return time;
}

void AnimationClip::sample(f32 time, bool loop) {
    const f32 t = clipTime(time, loop);
    for (const auto& track : tracks)
        track->sample(t, loop, duration);
}

u16 AnimationClip::getParts() const {
    u16 parts = 0;
    for (const auto& track : tracks)
        parts |= track->getParts();
    return parts;
}
