/*
 * Holds the tracks of a clip and samples them all at one wrapped or clamped time. While all added
 * tracks have the same key times, addTrack also copies their decoded keys into groups of eight
 * lanes; the first track that breaks this empties the lanes for good.
 */
#include "base/scene/AnimationClip.h"

#include <cmath>

AnimationClip::AnimationClip(const char* name, f32 duration)
    : duration(duration), name(name != nullptr ? name : "") {}

void AnimationClip::addTrack(KeyframeTrack* track) {
    const bool keyed = track->getNumKeys() != 0;
    sharedKeyTimes =
        keyed && (tracks.empty() || (sharedKeyTimes && track->hasSameTimes(*tracks[0])));
    // Must run before the track is stored, because addKeyLanes takes getNumTracks() as the index
    // of the new track.
    if (sharedKeyTimes) {
        addKeyLanes(*track);
    } else {
        keyLanes.clear();
        partsLanes.clear();
    }
    tracks.emplace_back(track);
}

void AnimationClip::addKeyLanes(const KeyframeTrack& track) {
    const u32 lane = getNumTracks() % TrackLanes;
    numSharedKeys = track.getNumKeys();
    if (lane == 0) {
        keyLanes.resize(keyLanes.size() + numSharedKeys, KeyLanes{});
        partsLanes.resize(partsLanes.size() + TrackLanes, 0);
    }
    static constexpr f32 Vector3::*axes[3] = {&Vector3::x, &Vector3::y, &Vector3::z};
    // The group being filled is the last numSharedKeys entries: with 10 keys, track 9 fills lane 1
    // of entries 10 to 19.
    KeyLanes* const group = &keyLanes[keyLanes.size() - numSharedKeys];
    for (u32 k = 0; k < numSharedKeys; ++k) {
        const KeyframeTrack::DecodedKey& key = track.getDecodedKey(k);
        KeyLanes& lanes = group[k];
        for (u32 c = 0; c < 3; ++c) {
            lanes.translation[c][lane] = key.translation.*axes[c];
            lanes.scale[c][lane] = key.scale.*axes[c];
        }
        for (u32 c = 0; c < 4; ++c)
            lanes.rotation[c][lane] = key.rotation[c];
        lanes.mask[lane] = key.mask;
    }
    partsLanes[getNumTracks()] = track.getParts();
}

f32 AnimationClip::clipTime(f32 time, bool loop) const {
    // Written as a negation so that a NaN duration also ends here.
    if (!(duration > 0.0f)) return 0.0f; // nothing to wrap into
    if (time > duration) return loop ? std::fmod(time, duration) : duration;
    if (time < 0.0f) {
        if (!loop) return 0.0f;
        // fmod keeps the sign of time: with duration 2, a time of -0.5 stays -0.5 and is then
        // shifted to 1.5.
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
